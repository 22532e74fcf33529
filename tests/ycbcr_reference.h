// The conversion the colour tables approximate, in double precision: 8-bit
// Y'CbCr to R'G'B' by the matrix's definition from its luma weights of red
// and blue, each chroma sample taken for every pixel it covers, clamped to
// 0..255 and not rounded.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/ycbcr.h"

namespace colour_test {

// How far a table's channel may lie from the exact value, in 8-bit steps:
// half a step for its final rounding, and what it rounds before that. Each
// sample goes to the editor's 12-bit scale rounded to half of 1/4096 of its
// range (0.031 of a step for Y', up to 1.86 times that through the chroma
// coefficients), and each coefficient is rounded in Q16 (under 0.01 of a
// step at the largest chroma): under 0.1 together.
constexpr double table_bound = 0.6;

// The same for the samples made of an RGB colour: half a step for their
// final rounding, and under 0.04 for the editor's 12-bit scale between.
constexpr double sample_bound = 0.55;

struct Weights {
    double red, blue;
};

inline Weights weights_of(tessapint::Matrix matrix)
{
    switch (matrix) {
    case tessapint::Matrix::bt601: return {0.299, 0.114};
    case tessapint::Matrix::bt709: return {0.2126, 0.0722};
    case tessapint::Matrix::bt2020: return {0.2627, 0.0593};
    case tessapint::Matrix::fcc: return {0.30, 0.11};
    case tessapint::Matrix::smpte240m: return {0.212, 0.087};
    }
    return {0, 0};
}

// One pixel: Y' = Kr R + Kg G + Kb B, Pb = (B - Y') / (2 - 2 Kb), Pr = (R - Y')
// / (2 - 2 Kr), solved for R, G and B.
inline std::array<double, 3> exact_rgb(tessapint::Matrix matrix, bool full_range, int y, int cb,
                                       int cr)
{
    const Weights k = weights_of(matrix);
    const double luma = full_range ? y / 255.0 : (y - 16) / 219.0;
    const double pb = (cb - 128) / (full_range ? 255.0 : 224.0);
    const double pr = (cr - 128) / (full_range ? 255.0 : 224.0);
    const double r = luma + (2 - 2 * k.red) * pr;
    const double b = luma + (2 - 2 * k.blue) * pb;
    const double g = (luma - k.red * r - k.blue * b) / (1 - k.red - k.blue);
    std::array<double, 3> rgb{r, g, b};
    for (double &c : rgb)
        c = std::clamp(c * 255, 0.0, 255.0);
    return rgb;
}

// One colour's Y', Cb and Cr: Y' = Kr R + Kg G + Kb B, Pb = (B - Y') / (2 -
// 2 Kb), Pr = (R - Y') / (2 - 2 Kr), on the range's scale, clamped.
inline std::array<double, 3> exact_samples(tessapint::Matrix matrix, bool full_range, int red,
                                           int green, int blue)
{
    const Weights k = weights_of(matrix);
    const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    const double luma = k.red * r + (1 - k.red - k.blue) * g + k.blue * b;
    const double pb = (b - luma) / (2 - 2 * k.blue), pr = (r - luma) / (2 - 2 * k.red);
    const double chroma_span = full_range ? 255 : 224;
    std::array<double, 3> samples{full_range ? 255 * luma : 16 + 219 * luma,
                                  128 + chroma_span * pb, 128 + chroma_span * pr};
    for (double &s : samples)
        s = std::clamp(s, 0.0, 255.0);
    return samples;
}

// The largest distance of any channel of `rgb` (packed, red first) from the
// exact conversion of `planes`, the frame of `layout`'s planes packed one
// after another.
inline double largest_distance(const tessapint::YcbcrLayout &layout, const uint8_t *planes,
                               const uint8_t *rgb)
{
    const size_t w = static_cast<size_t>(layout.width), h = static_cast<size_t>(layout.height);
    const size_t cw = layout.chroma_width();
    const int xs = layout.chroma == tessapint::Chroma::c444 ? 0 : 1;
    const int ys = layout.chroma == tessapint::Chroma::c420 ? 1 : 0;
    const uint8_t *cb = planes + w * h;
    const uint8_t *cr = cb + cw * layout.chroma_height();
    double largest = 0;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t c = (y >> ys) * cw + (x >> xs);
            const std::array<double, 3> exact =
                exact_rgb(layout.matrix, layout.full_range, planes[y * w + x], cb[c], cr[c]);
            for (size_t i = 0; i < 3; ++i)
                largest = std::max(largest, std::abs(rgb[(y * w + x) * 3 + i] - exact[i]));
        }
    return largest;
}

} // namespace colour_test
