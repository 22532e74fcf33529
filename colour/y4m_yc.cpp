/*
 * Converts Y4M 8-bit Y'CbCr planes to the editor's 12-bit YC rows and back to 4:4:4 planes, in
 * limited or full range. Going in, each sample is looked up in a per-range table built once by
 * rounded integer division. Coming back, each value is scaled, shifted and clamped to a byte. The
 * whole-frame functions run the row functions over every row.
 */
#include "colour/y4m_yc.h"

#include <array>

#include "dither/clamp.h"

namespace tessapint {
namespace {

constexpr int floor_div(int a, int b)
{
    // C++ division truncates toward zero, so one is taken off when a remainder is left and the
    // signs differ: floor_div(-7, 2) is -3 - 1 = -4.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// a / b rounded to nearest, halves up; b > 0.
constexpr int round_div(int a, int b)
{
    // floor((2a + b) / 2b) is floor(a / b + 1/2). For limited-range luma sample 0 this gives
    // round_div(-65536, 219), so -299.25 rounds to -299.
    return floor_div(2 * a + b, 2 * b);
}

struct Scale {
    int luma_offset, luma_span, chroma_span;
};

// Limited range: luma 16..235, chroma 128 +- 112. Full range: 0..255 and
// 128 +- 127.5. The editor's scale: luma 0..4096, chroma +-2048.
constexpr Scale limited_scale = {16, 219, 224};
constexpr Scale full_scale = {0, 255, 255};

struct SampleTables {
    std::array<short, 256> luma{}, chroma{};
};

SampleTables make_tables(const Scale &s)
{
    SampleTables t;
    for (int v = 0; v < 256; ++v) {
        t.luma[v] = static_cast<short>(round_div((v - s.luma_offset) * 4096, s.luma_span));
        t.chroma[v] = static_cast<short>(round_div((v - 128) * 4096, s.chroma_span));
    }
    return t;
}

} // namespace

void planes_row_to_host(const YcbcrLayout &layout, const uint8_t *planes, int y, PIXEL_YC *row)
{
    static const SampleTables limited = make_tables(limited_scale);
    static const SampleTables full = make_tables(full_scale);
    const SampleTables &t = layout.full_range ? full : limited;

    const size_t w = static_cast<size_t>(layout.width);
    const size_t cw = layout.chroma_width();
    // 4:2:0 halves chroma both across and down, and the other subsampled layouts halve it only
    // across; in 4:2:0, pixel (5, 3) takes chroma sample (2, 1).
    const int x_shift = layout.chroma == Chroma::c444 ? 0 : 1;
    const int y_shift = layout.chroma == Chroma::c420 ? 1 : 0;
    const uint8_t *cb = planes + w * static_cast<size_t>(layout.height);
    const uint8_t *cr = cb + cw * layout.chroma_height();
    // Each chroma sample covers the pixels it was taken from.
    const uint8_t *luma_row = planes + static_cast<size_t>(y) * w;
    const uint8_t *cb_row = cb + static_cast<size_t>(y >> y_shift) * cw;
    const uint8_t *cr_row = cr + static_cast<size_t>(y >> y_shift) * cw;
    for (size_t x = 0; x < w; ++x) {
        row[x].y = t.luma[luma_row[x]];
        row[x].cb = t.chroma[cb_row[x >> x_shift]];
        row[x].cr = t.chroma[cr_row[x >> x_shift]];
    }
}

void host_row_to_planes_444(const YcbcrLayout &layout, const PIXEL_YC *row, int y, uint8_t *planes,
                            size_t first)
{
    const Scale &s = layout.full_range ? full_scale : limited_scale;
    const size_t w = static_cast<size_t>(layout.width);
    const size_t n = w * static_cast<size_t>(layout.height);
    uint8_t *luma = planes + static_cast<size_t>(y) * w;
    uint8_t *cb = luma + n;
    uint8_t *cr = luma + 2 * n;
    // Columns before `first` are left as they are. With limited range, y 4096 gives 16 + ((897024
    // + 2048) >> 12) = 235.
    for (size_t x = first; x < w; ++x) {
        // (v + 2048) >> 12 is v / 4096 rounded, halves up.
        luma[x] = clamp_byte(s.luma_offset + ((row[x].y * s.luma_span + 2048) >> 12));
        cb[x] = clamp_byte(128 + ((row[x].cb * s.chroma_span + 2048) >> 12));
        cr[x] = clamp_byte(128 + ((row[x].cr * s.chroma_span + 2048) >> 12));
    }
}

void planes_to_host(const YcbcrLayout &layout, const uint8_t *planes, PIXEL_YC *frame)
{
    for (int y = 0; y < layout.height; ++y)
        planes_row_to_host(layout, planes, y, frame + static_cast<size_t>(y) * layout.width);
}

void host_to_planes_444(const YcbcrLayout &layout, const PIXEL_YC *frame, uint8_t *planes)
{
    for (int y = 0; y < layout.height; ++y)
        host_row_to_planes_444(layout, frame + static_cast<size_t>(y) * layout.width, y, planes);
}

} // namespace tessapint
