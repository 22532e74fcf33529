#include <gtest/gtest.h>

#include "standin_host/standin_host.h"

namespace {

TEST(Bt601Services, EveryRgbTripleSurvivesTheRoundTripWithinRange)
{
    // Each bound starts past its far end, so the first pixel sets both.
    int y_min = 1 << 20, y_max = -(1 << 20), c_min = 1 << 20, c_max = -(1 << 20);
    long long failures = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                // PIXEL is initialised in b, g, r order, so the loop variables go in reversed.
                const PIXEL in = {static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                                  static_cast<unsigned char>(r)};
                PIXEL_YC yc;
                PIXEL out;
                bt601_rgb2yc(&yc, &in, 1);
                bt601_yc2rgb(&out, &yc, 1);
                // Each pixel whose round trip changes any channel adds one.
                failures += out.r != in.r || out.g != in.g || out.b != in.b;
                y_min = std::min<int>(y_min, yc.y);
                y_max = std::max<int>(y_max, yc.y);
                c_min = std::min({c_min, int{yc.cb}, int{yc.cr}});
                c_max = std::max({c_max, int{yc.cb}, int{yc.cr}});
            }
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(y_min, 0);
    EXPECT_EQ(y_max, 4096);
    EXPECT_EQ(c_min, -2048);
    EXPECT_EQ(c_max, 2048);
}

TEST(Bt601Services, KnownColours)
{
    // Inputs are given in PIXEL's b, g, r order. Mid grey 102 is 102/255 = 0.4 of white, and 0.4 ×
    // 4096 = 1638.4, which gives Y 1638.
    const struct {
        PIXEL rgb;
        PIXEL_YC yc;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {4096, 0, 0}},
        {{0, 0, 255}, {1225, -691, 2048}},   // red
        {{255, 0, 0}, {467, 2048, -333}},    // blue
        {{102, 102, 102}, {1638, 0, 0}},
    };
    for (const auto &c : cases) {
        PIXEL_YC yc;
        bt601_rgb2yc(&yc, &c.rgb, 1);
        EXPECT_EQ(yc.y, c.yc.y);
        EXPECT_EQ(yc.cb, c.yc.cb);
        EXPECT_EQ(yc.cr, c.yc.cr);
    }
}

TEST(Bt601Services, OutOfRangeYcIsClamped)
{
    // The first two have Y above 4096 and below 0; the last two push Cb and Cr to both of their
    // limits.
    const PIXEL_YC in[] = {{5000, 0, 0}, {-300, 0, 0}, {2048, 2048, 2048}, {2048, -2048, -2048}};
    PIXEL out[4];
    bt601_yc2rgb(out, in, 4);
    EXPECT_EQ(out[0].r, 255);
    EXPECT_EQ(out[0].b, 255);
    EXPECT_EQ(out[1].g, 0);
    EXPECT_EQ(out[2].r, 255); // strong red and blue push green below zero
    EXPECT_EQ(out[2].g, 0);
    EXPECT_EQ(out[3].r, 0);
    EXPECT_EQ(out[3].g, 255);
}

TEST(Bt601Services, ConvertExactlyTheGivenCount)
{
    const PIXEL rgb[3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    PIXEL_YC yc[3] = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
    // A count of 2 must leave the third slot with its -1 marker.
    bt601_rgb2yc(yc, rgb, 2);
    EXPECT_NE(yc[1].y, -1);
    EXPECT_EQ(yc[2].y, -1);
    EXPECT_EQ(yc[2].cb, -1);

    PIXEL back[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    bt601_yc2rgb(back, yc, 2);
    EXPECT_EQ(back[1].g, 50);
    EXPECT_EQ(back[2].g, 1);

    // A count of zero writes nothing, so back[0] keeps the red value 30 from the round trip of
    // {10, 20, 30}.
    bt601_yc2rgb(back, yc, 0);
    EXPECT_EQ(back[0].r, 30);
}

} // namespace
