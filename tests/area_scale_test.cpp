// The area scaler against the same mean worked out in doubles: each output
// sample the covered source samples weighted by the area covered, rounded
// to nearest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rgb_core/area_scale.h"

namespace {

// The mean of channel `ch` over output pixel (ox, oy), in doubles.
double reference_mean(const std::vector<uint8_t> &in, int in_w, int in_h, int out_w, int out_h,
                      int channels, int ox, int oy, int ch)
{
    const double sx = static_cast<double>(in_w) / out_w, sy = static_cast<double>(in_h) / out_h;
    const double x0 = ox * sx, x1 = x0 + sx, y0 = oy * sy, y1 = y0 + sy;
    double sum = 0;
    for (int y = static_cast<int>(std::floor(y0)); y < in_h && y < y1; ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(std::floor(x0)); x < in_w && x < x1; ++x) {
            const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            sum += wx * wy * in[(static_cast<size_t>(y) * in_w + x) * channels + ch];
        }
    }
    return sum / (sx * sy);
}

std::vector<uint8_t> noise(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (uint8_t &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

TEST(AreaScale, EqualsTheMeanOfTheCoveredAreaRoundedToNearest)
{
    const struct {
        int in_w, in_h, out_w, out_h, channels;
    } cases[] = {
        {8, 6, 4, 3, 1},    // halved
        {37, 23, 16, 10, 3}, // by no whole factor
        {37, 23, 36, 22, 3}, // one pixel less, every output pixel straddles two
        {19, 11, 5, 11, 4},  // across only
        {19, 11, 19, 4, 4},  // down only
        {5, 3, 12, 7, 3},    // enlarged
        {13, 9, 1, 1, 4},    // to one pixel
        {1, 9, 3, 2, 1},     // from one column
        {9, 9, 9, 9, 3},     // the same size
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h << " to " << c.out_w << "x" << c.out_h
                                        << ", " << c.channels << " channels");
        const std::vector<uint8_t> in = noise(static_cast<size_t>(c.in_w) * c.in_h * c.channels,
                                              static_cast<uint32_t>(c.in_w * 131 + c.out_w));
        std::vector<uint8_t> out(static_cast<size_t>(c.out_w) * c.out_h * c.channels, 0xee);
        tessapint::area_scale(in.data(), c.in_w, c.in_h, out.data(), c.out_w, c.out_h, c.channels);
        for (int y = 0; y < c.out_h; ++y)
            for (int x = 0; x < c.out_w; ++x)
                for (int ch = 0; ch < c.channels; ++ch) {
                    const double mean = reference_mean(in, c.in_w, c.in_h, c.out_w, c.out_h, c.channels, x, y, ch);
                    const int got = out[(static_cast<size_t>(y) * c.out_w + x) * c.channels + ch];
                    // A mean a hair from a half may round either way in doubles.
                    const double fraction = mean - std::floor(mean);
                    if (std::abs(fraction - 0.5) < 1e-9)
                        EXPECT_TRUE(got == std::floor(mean) || got == std::ceil(mean)) << x << "," << y;
                    else
                        ASSERT_EQ(got, std::floor(mean + 0.5)) << "pixel " << x << "," << y << " channel " << ch
                                                               << ": mean " << mean;
                }
    }
}

} // namespace
