// The tool's direct RGB path against the plug-in's func_proc: identical bytes
// for every kind of frame, geometry and check value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/frame_filter.h"
#include "rgb_core/rgb_diffuser.h"
#include "dither/dither.h"
#include "standin_host/standin_host.h"
#include "tests/tool_fixture.h"

namespace {

using tessapint::CheckValues;

unsigned next_random(unsigned &state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

enum class Content { random_rgb, photo, raw_yc };

// A frame of max_w x h in the editor's YC form.
std::vector<PIXEL_YC> make_frame(Content content, int h, int max_w, unsigned seed)
{
    std::vector<PIXEL_YC> frame(static_cast<size_t>(max_w) * static_cast<size_t>(h));
    unsigned state = seed;
    if (content == Content::raw_yc) {
        // Anything a Y4M stream or the editor could hold, much of it beyond
        // the ranges that RGB converts to.
        for (PIXEL_YC &p : frame) {
            p.y = static_cast<short>(static_cast<int>(next_random(state) % 9000) - 2500);
            p.cb = static_cast<short>(static_cast<int>(next_random(state) % 7000) - 3500);
            p.cr = static_cast<short>(static_cast<int>(next_random(state) % 7000) - 3500);
        }
        return frame;
    }
    const tessapint::Image photo = tool_test::sample_image(max_w, h, false);
    std::vector<uint8_t> rgb(photo.rgb.begin(), photo.rgb.end());
    if (content == Content::random_rgb)
        for (uint8_t &v : rgb)
            v = static_cast<uint8_t>(next_random(state));
    bt601_rgb_image_to_yc(rgb.data(), frame.size(), frame.data());
    return frame;
}

struct Geometry {
    int w, h, max_w;
};

TEST(DirectPath, SameBytesAsFuncProcOnYcFrames)
{
    const Geometry geometries[] = {{1, 1, 1},   {1, 7, 1},  {2, 5, 2},   {3, 4, 3},  {3, 3, 5},
                                   {5, 6, 9},   {17, 9, 17}, {33, 13, 40}, {64, 31, 64},
                                   {0, 4, 3},   {4, 0, 4},   {-3, 4, 2},  {5, -1, 5}};
    const int check_values[] = {0, 1, 2, -1};
    unsigned seed = 1;
    for (Content content : {Content::random_rgb, Content::photo, Content::raw_yc}) {
        for (const Geometry &g : geometries) {
            for (int light : check_values) {
                for (int half : check_values) {
                    const int rows = g.h > 0 ? g.h : 0;
                    const int stride = g.max_w > 0 ? g.max_w : 0;
                    const std::vector<PIXEL_YC> original =
                        make_frame(content, rows, stride, ++seed);
                    std::vector<PIXEL_YC> plugin = original, direct = original;
                    standin::FrameCall call(plugin.data(), g.w, g.h, g.max_w);
                    call.set_checks(light, half);
                    call.run(dither_proc);
                    tessapint::diffuse_yc(direct.data(), g.w, g.h, g.max_w, {light, half});
                    ASSERT_TRUE(plugin.empty() ||
                                std::memcmp(plugin.data(), direct.data(),
                                            plugin.size() * sizeof(PIXEL_YC)) == 0)
                        << "content " << static_cast<int>(content) << ", " << g.w << "x" << g.h
                        << " stride " << g.max_w << ", checks " << light << " " << half;
                }
            }
        }
    }
}

// RGB in, RGB out, as for PNG: the same as converting to YC, func_proc and
// converting back, also outside the region.
TEST(DirectPath, SameBytesAsFuncProcOnRgbImages)
{
    const Geometry geometries[] = {{1, 1, 1}, {2, 3, 2}, {3, 2, 3}, {7, 5, 7}, {45, 31, 45},
                                   {128, 72, 128}};
    for (const Geometry &g : geometries) {
        for (const CheckValues checks : {CheckValues{0, 0}, CheckValues{1, 0}, CheckValues{0, 1},
                                         CheckValues{1, 1}, CheckValues{2, -1}}) {
            const tessapint::Image photo = tool_test::sample_image(g.w, g.h, false);
            std::vector<uint8_t> plugin(photo.rgb.begin(), photo.rgb.end());
            standin::filter_rgb_image(dither_proc, plugin.data(), g.w, g.h, checks.light,
                                      checks.left_half);

            std::vector<uint8_t> direct(photo.rgb.begin(), photo.rgb.end());
            tessapint::diffuse_rgb(direct.data(), g.w, g.h, static_cast<size_t>(g.w) * 3, checks);
            EXPECT_EQ(direct, plugin) << g.w << "x" << g.h << ", checks " << checks.light << " "
                                      << checks.left_half;
        }
    }
}

// Y4M frames through both paths of the tool's frame filter, as packed
// 4:4:4 planes and as RGB, for every chroma layout, both ranges, and widths
// down to one pixel, where the half option leaves no region at all.
TEST(DirectPath, SameBytesAsThePluginPathOnY4mFrames)
{
    unsigned state = 77;
    for (const tessapint::Chroma chroma :
         {tessapint::Chroma::c444, tessapint::Chroma::c422, tessapint::Chroma::c420}) {
        for (const bool full_range : {false, true}) {
            for (const Geometry &g : {Geometry{1, 5, 1}, Geometry{2, 3, 2}, Geometry{3, 4, 3},
                                      Geometry{5, 7, 5}, Geometry{40, 23, 40}}) {
                tessapint::Y4mHeader header;
                header.width = g.w;
                header.height = g.h;
                header.chroma = chroma;
                header.full_range = full_range;
                std::vector<uint8_t> planes(header.frame_bytes());
                for (uint8_t &v : planes)
                    v = static_cast<uint8_t>(next_random(state));
                const size_t pixels = static_cast<size_t>(g.w) * static_cast<size_t>(g.h);
                for (const bool light : {false, true}) {
                    for (const bool left_half : {false, true}) {
                        tessapint::FilterOptions options{light, left_half, false};
                        const tessapint::FrameFilter direct(options);
                        options.through_plugin = true;
                        const tessapint::FrameFilter plugin(options);
                        std::vector<uint8_t> a(pixels * 3), b(pixels * 3);
                        direct.filter_planes(header, planes.data(), a.data());
                        plugin.filter_planes(header, planes.data(), b.data());
                        EXPECT_EQ(a, b) << g.w << "x" << g.h << " light " << light << " half "
                                        << left_half;
                        direct.filter_planes_to_rgb(header, planes.data(), a.data());
                        plugin.filter_planes_to_rgb(header, planes.data(), b.data());
                        EXPECT_EQ(a, b) << "as RGB, " << g.w << "x" << g.h;
                    }
                }
            }
        }
    }
}

// The plug-ins' layouts: three or four bytes a pixel, the colour bytes from
// the first or the second on, in either order, rows with padding. Each gives
// diffuse_rgb's bytes on the same picture and leaves every other byte as it
// was.
TEST(DirectPath, ColourBytesInEveryPackedLayoutGiveTheRgbBytes)
{
    struct Layout {
        const char *name;
        tessapint::PixelSize size;
        int pixel_bytes;
        int first_colour;  // byte of the pixel where the colour bytes start
        bool reversed;     // blue first
    };
    const Layout layouts[] = {
        {"RGB", tessapint::PixelSize::three_bytes, 3, 0, false},
        {"BGR", tessapint::PixelSize::three_bytes, 3, 0, true},
        {"RGBA", tessapint::PixelSize::four_bytes, 4, 0, false},
        {"BGRx", tessapint::PixelSize::four_bytes, 4, 0, true},
        {"ARGB", tessapint::PixelSize::four_bytes, 4, 1, false},
        {"xBGR", tessapint::PixelSize::four_bytes, 4, 1, true},
    };
    const Geometry geometries[] = {{1, 1, 1}, {2, 3, 2}, {7, 5, 9}, {45, 31, 47}, {128, 3, 130}};
    unsigned state = 5;
    for (const Layout &layout : layouts) {
        for (const Geometry &g : geometries) {
            for (const CheckValues checks : {CheckValues{0, 0}, CheckValues{1, 0},
                                             CheckValues{0, 1}, CheckValues{1, 1}}) {
                const tessapint::Image photo = tool_test::sample_image(g.w, g.h, false);
                std::vector<uint8_t> rgb(photo.rgb.begin(), photo.rgb.end());
                tessapint::diffuse_rgb(rgb.data(), g.w, g.h, static_cast<size_t>(g.w) * 3, checks);

                // max_w is the row in pixels; the bytes past the picture and
                // the fourth byte of each pixel are noise that must stay.
                const size_t stride = static_cast<size_t>(g.max_w * layout.pixel_bytes) + 1;
                std::vector<uint8_t> frame(stride * static_cast<size_t>(g.h));
                for (uint8_t &v : frame)
                    v = static_cast<uint8_t>(next_random(state));
                std::vector<uint8_t> expected = frame;
                for (int y = 0; y < g.h; ++y) {
                    for (int x = 0; x < g.w; ++x) {
                        const size_t at = static_cast<size_t>(y) * stride +
                                          static_cast<size_t>(x * layout.pixel_bytes + layout.first_colour);
                        const size_t from = (static_cast<size_t>(y) * static_cast<size_t>(g.w) +
                                             static_cast<size_t>(x)) * 3;
                        for (int c = 0; c < 3; ++c) {
                            const size_t channel = static_cast<size_t>(layout.reversed ? 2 - c : c);
                            frame[at + static_cast<size_t>(c)] = photo.rgb[from + channel];
                            expected[at + static_cast<size_t>(c)] = rgb[from + channel];
                        }
                    }
                }
                tessapint::diffuse_colour_bytes(frame.data() + layout.first_colour, g.w, g.h,
                                                stride, layout.size, checks);
                EXPECT_EQ(frame, expected) << layout.name << " " << g.w << "x" << g.h
                                           << " checks " << checks.light << " " << checks.left_half;
            }
        }
    }
}

} // namespace

// A picture that arrives a few rows at a time, dithered as it comes: each
// call sees only the rows it may reach (the rest hold garbage), and the
// pieces together must leave diffuse_rgb's bytes.
TEST(DirectPath, RowsAsTheyArriveGiveTheWholePicturesBytes)
{
    const int piece_patterns[][3] = {{1, 1, 1}, {2, 3, 1}, {5, 1, 7}, {64, 64, 64}};
    for (const int light : {0, 1}) {
        for (const int left_half : {0, 1}) {
            for (const Geometry g : {Geometry{1, 1, 1}, Geometry{7, 5, 7}, Geometry{33, 19, 33}}) {
                for (const auto &pieces : piece_patterns) {
                    SCOPED_TRACE("light " + std::to_string(light) + ", left half " +
                                 std::to_string(left_half) + ", " + std::to_string(g.w) + "x" +
                                 std::to_string(g.h) + ", pieces of " + std::to_string(pieces[0]) +
                                 "," + std::to_string(pieces[1]) + "," + std::to_string(pieces[2]));
                    const tessapint::Image photo = tool_test::sample_image(g.w, g.h, false);
                    const std::vector<uint8_t> source(photo.rgb.begin(), photo.rgb.end());
                    const size_t stride = static_cast<size_t>(g.w) * 3;
                    const CheckValues checks{light, left_half};
                    std::vector<uint8_t> whole = source;
                    tessapint::diffuse_rgb(whole.data(), g.w, g.h, stride, checks);

                    std::vector<uint8_t> arriving(source.size(), 0xa5);
                    int arrived = 0;
                    for (int row = 0, i = 0; row < g.h; ++i) {
                        const int end = std::min(g.h, row + pieces[i % 3]);
                        const int needed = std::min(g.h, end + tessapint::rows_reached_below);
                        std::memcpy(arriving.data() + arrived * stride, source.data() + arrived * stride,
                                    (needed - arrived) * stride);
                        arrived = needed;
                        tessapint::diffuse_rgb_rows(arriving.data(), g.w, g.h, stride, checks, row, end);
                        row = end;
                    }
                    EXPECT_EQ(arriving, whole);
                }
            }
        }
    }
}
