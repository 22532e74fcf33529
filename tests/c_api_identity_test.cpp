// libtessapint.so against the RGB core the tool dithers with: for each pixel
// layout, at padded strides, the colour bytes come out as the core's bytes
// on the same picture in packed RGB.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rgb_core/rgb_diffuser.h"
#include "tessapint.h"

namespace {

// One pixel layout as byte offsets: which byte of a pixel holds red, green and blue, and how many
// bytes a pixel has. The name becomes the suffix of each instantiated test's name.
struct Layout {
    const char *name;
    unsigned bytes_per_pixel, red, green, blue;
};

// Three-byte layouts have no spare byte. In the four-byte ones the spare byte is either the last
// (offset 3) or the first (offset 0), so the colour triple starts at offset 0, 1 or 2.
constexpr Layout layouts[] = {{"RGB", 3, 0, 1, 2},  {"BGR", 3, 2, 1, 0},  {"RGBA", 4, 0, 1, 2},
                              {"BGRA", 4, 2, 1, 0}, {"ARGB", 4, 1, 2, 3}, {"ABGR", 4, 3, 2, 1}};

class SameBytesAsTheCore : public testing::TestWithParam<Layout> {};

TEST_P(SameBytesAsTheCore, ForEverySizeAndOption)
{
    const Layout layout = GetParam();
    struct Size {
        int width, height;
    };
    // The sizes cover a single pixel, a single row, a single column and an odd size.
    const Size sizes[] = {{1, 1}, {3, 2}, {64, 1}, {1, 40}, {101, 67}};
    // A fixed seed gives the same random picture on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (Size size : sizes) {
        const size_t pixels = size_t(size.width) * size_t(size.height);
        std::vector<uint8_t> rgb(pixels * 3);
        for (uint8_t &byte : rgb)
            byte = static_cast<uint8_t>(random());
        // The same options word goes to both sides. The core gets each of the TESSAPINT_LIGHT and
        // TESSAPINT_LEFT_HALF bits as a 0 or 1 flag.
        for (unsigned options = 0; options < 4; ++options) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " options "
                                            << options);
            // The expected bytes are a copy of the packed picture, dithered in place by the core
            // at stride width * 3, with no padding.
            auto expected = rgb;
            tessapint::diffuse_rgb(expected.data(), size.width, size.height,
                                   size_t(size.width) * 3,
                                   {(options & TESSAPINT_LIGHT) ? 1 : 0,
                                    (options & TESSAPINT_LEFT_HALF) ? 1 : 0});
            // Three extra bytes per row force padding between rows. For example, width 3 in RGBA
            // gives a stride of 12 + 3 = 15.
            const size_t stride = size_t(size.width) * layout.bytes_per_pixel + 3;
            // Padding and spare bytes are filled with 0x5a. Only the colour bytes are compared
            // afterwards.
            std::vector<uint8_t> image(stride * size_t(size.height), 0x5a);
            // Maps a pixel index to its first byte: row i / width, column i % width. With width 3,
            // RGBA and stride 15, pixel 4 is row 1, column 1, at byte 15 + 4 = 19.
            auto at = [&](size_t i) {
                return &image[i / size_t(size.width) * stride +
                              i % size_t(size.width) * layout.bytes_per_pixel];
            };
            for (size_t i = 0; i < pixels; ++i) {
                at(i)[layout.red] = rgb[i * 3];
                at(i)[layout.green] = rgb[i * 3 + 1];
                at(i)[layout.blue] = rgb[i * 3 + 2];
            }
            // The buffer size passed is the whole vector, including the last row's padding.
            ASSERT_EQ(tessapint_dither(image.data(), image.size(), size_t(size.width),
                                       size_t(size.height), stride, layout.bytes_per_pixel,
                                       layout.red, layout.green, layout.blue, options),
                      TESSAPINT_OK);
            // The colour bytes are read back into packed RGB order so they can be compared
            // directly with the core's output.
            std::vector<uint8_t> got(pixels * 3);
            for (size_t i = 0; i < pixels; ++i) {
                got[i * 3] = at(i)[layout.red];
                got[i * 3 + 1] = at(i)[layout.green];
                got[i * 3 + 2] = at(i)[layout.blue];
            }
            EXPECT_EQ(got, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SameBytesAsTheCore, testing::ValuesIn(layouts),
                         [](const testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
