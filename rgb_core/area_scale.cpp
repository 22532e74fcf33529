#include "rgb_core/area_scale.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tessapint {
namespace {

// The source samples that output sample `o` covers, in units where a source
// sample is out_n wide and an output sample in_n wide: the overlaps are then
// whole numbers, and those of one output sample add up to in_n.
struct Taps {
    std::vector<int> first;          // by output sample
    std::vector<int> count;          // by output sample
    std::vector<uint32_t> weights;   // count[o] of them for each o, in order
};

Taps taps_for(int in_n, int out_n)
{
    Taps taps;
    taps.first.resize(static_cast<size_t>(out_n));
    taps.count.resize(static_cast<size_t>(out_n));
    for (int o = 0; o < out_n; ++o) {
        const long long lo = static_cast<long long>(o) * in_n, hi = lo + in_n;
        const int first = static_cast<int>(lo / out_n);
        int count = 0;
        for (long long i = first; i * out_n < hi; ++i, ++count) {
            const long long start = i * out_n, end = start + out_n;
            taps.weights.push_back(static_cast<uint32_t>((end < hi ? end : hi) - (start > lo ? start : lo)));
        }
        taps.first[static_cast<size_t>(o)] = first;
        taps.count[static_cast<size_t>(o)] = count;
    }
    return taps;
}

} // namespace

void area_scale(const uint8_t *in, int in_w, int in_h, uint8_t *out, int out_w, int out_h,
                int channels)
{
    const size_t c = static_cast<size_t>(channels);
    if (in_w == out_w && in_h == out_h) {
        std::memcpy(out, in, static_cast<size_t>(in_w) * static_cast<size_t>(in_h) * c);
        return;
    }
    const Taps across = taps_for(in_w, out_w), down = taps_for(in_h, out_h);
    const size_t out_row = static_cast<size_t>(out_w) * c, in_row = static_cast<size_t>(in_w) * c;
    // Each source row scaled across, as sums over in_w; then added down into
    // sums over in_w * in_h.
    std::vector<uint64_t> row(out_row), sums(out_row);
    const uint64_t whole = static_cast<uint64_t>(in_w) * static_cast<uint64_t>(in_h);
    size_t vertical_weight = 0;
    for (int y = 0; y < out_h; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int rows = down.count[static_cast<size_t>(y)];
        for (int k = 0; k < rows; ++k) {
            const uint8_t *source = in + static_cast<size_t>(down.first[static_cast<size_t>(y)] + k) * in_row;
            size_t weight_at = 0;
            for (size_t x = 0; x < static_cast<size_t>(out_w); ++x) {
                const uint8_t *from = source + static_cast<size_t>(across.first[x]) * c;
                for (size_t ch = 0; ch < c; ++ch)
                    row[x * c + ch] = 0;
                for (int j = 0; j < across.count[x]; ++j, from += c) {
                    const uint64_t weight = across.weights[weight_at + static_cast<size_t>(j)];
                    for (size_t ch = 0; ch < c; ++ch)
                        row[x * c + ch] += from[ch] * weight;
                }
                weight_at += static_cast<size_t>(across.count[x]);
            }
            const uint64_t weight = down.weights[vertical_weight + static_cast<size_t>(k)];
            for (size_t i = 0; i < out_row; ++i)
                sums[i] += row[i] * weight;
        }
        vertical_weight += static_cast<size_t>(rows);
        uint8_t *target = out + static_cast<size_t>(y) * out_row;
        for (size_t i = 0; i < out_row; ++i)
            target[i] = static_cast<uint8_t>((sums[i] + whole / 2) / whole);
    }
}

} // namespace tessapint
