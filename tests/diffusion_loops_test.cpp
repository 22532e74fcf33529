// The SIMD diffusion loop against the portable one: the same bytes on every
// layout, width and content, and nothing touched outside the colour bytes of
// the region. (The direct-path test holds the SIMD loop to func_proc too.)
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rgb_core/rgb_diffuser.h"
#include "rgb_core/rgb_diffuser_testing.h"

namespace {

using tessapint::CheckValues;
using tessapint::PixelSize;

unsigned next_random(unsigned &state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

enum class Content {
    random_bytes,
    // Gradients with grain, as in a photograph.
    photographic,
    // Only values where the quantization flips (errors of +25 and -25) or
    // where a share clamps at 0 or 255.
    edge_values,
};

const char *name(Content content)
{
    switch (content) {
    case Content::random_bytes:
        return "random";
    case Content::photographic:
        return "photographic";
    case Content::edge_values:
        return "edge values";
    }
    return "?";
}

struct Layout {
    const char *name;
    PixelSize size;
    int pixel_bytes;
    int first_colour; // byte of the pixel where the colour bytes start
};

const Layout layouts[] = {
    {"RGB", PixelSize::three_bytes, 3, 0},
    {"RGBA", PixelSize::four_bytes, 4, 0},
    {"ARGB", PixelSize::four_bytes, 4, 1},
};

// A frame of `height` rows of `stride` bytes; every byte is filled, the
// padding and the fourth bytes of pixels too, so that a stray write shows.
std::vector<uint8_t> make_frame(Content content, int width, int height, size_t stride,
                                const Layout &layout, unsigned seed)
{
    std::vector<uint8_t> frame(stride * static_cast<size_t>(height));
    unsigned state = seed;
    for (uint8_t &v : frame)
        v = static_cast<uint8_t>(next_random(state));
    if (content == Content::random_bytes)
        return frame;
    static const uint8_t edges[] = {0, 1, 2, 24, 25, 26, 27, 50, 51, 76, 77, 229, 230, 253, 254, 255};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = frame.data() + static_cast<size_t>(y) * stride +
                             static_cast<size_t>(x * layout.pixel_bytes + layout.first_colour);
            const int grain = static_cast<int>(next_random(state) % 21) - 10;
            const int gradient[3] = {x * 255 / std::max(width, 1), y * 255 / std::max(height, 1),
                                     200 - (x + y) % 150};
            for (int c = 0; c < 3; ++c)
                pixel[c] = content == Content::edge_values
                               ? edges[next_random(state) % std::size(edges)]
                               : static_cast<uint8_t>(std::clamp(gradient[c] + grain, 0, 255));
        }
    }
    return frame;
}

struct Case {
    Content content;
    int width, height;
    int padding; // bytes past the last pixel of a row
    const Layout *layout;
    CheckValues checks;
};

void expect_same_bytes(const Case &c, unsigned seed)
{
    const Layout &layout = *c.layout;
    const size_t stride = static_cast<size_t>(c.width * layout.pixel_bytes + c.padding);
    const std::vector<uint8_t> original =
        make_frame(c.content, c.width, c.height, stride, layout, seed);
    std::vector<uint8_t> simd = original, portable = original;
    tessapint::diffuse_colour_bytes(simd.data() + layout.first_colour, c.width, c.height, stride,
                                    layout.size, c.checks);
    tessapint::diffuse_colour_bytes_portable(portable.data() + layout.first_colour, c.width,
                                             c.height, stride, layout.size, c.checks);
    const auto differ = std::mismatch(simd.begin(), simd.end(), portable.begin());
    if (differ.first == simd.end())
        return;
    const size_t at = static_cast<size_t>(differ.first - simd.begin());
    FAIL() << name(c.content) << " " << layout.name << " " << c.width << "x" << c.height
           << " padding " << c.padding << " checks " << c.checks.light << " "
           << c.checks.left_half << ": row " << at / stride << ", byte " << at % stride << " is "
           << int{*differ.first} << ", not " << int{*differ.second} << " (was "
           << int{original[at]} << ")";
}

TEST(DiffusionLoops, BuiltWithTheSimdLoop)
{
    // Otherwise the tests below compare the portable loop with itself.
    ASSERT_TRUE(tessapint::has_simd_diffusion())
        << "this build has no SIMD diffusion loop, so there is nothing to compare";
}

// Every width from 0 to 64 (the edges of a row meet in the middle of narrow
// ones), short frames where the rows below run out.
TEST(DiffusionLoops, SameBytesOnNarrowFrames)
{
    unsigned seed = 1;
    for (Content content : {Content::random_bytes, Content::photographic, Content::edge_values})
        for (const Layout &layout : layouts)
            for (int width = 0; width <= 64; ++width)
                for (int height : {1, 2, 3, 4, 7})
                    for (int padding : {0, 5})
                        for (CheckValues checks : {CheckValues{0, 0}, CheckValues{0, 1},
                                                   CheckValues{1, 0}, CheckValues{2, -1}})
                            ASSERT_NO_FATAL_FAILURE(expect_same_bytes(
                                {content, width, height, padding, &layout, checks}, ++seed));
}

TEST(DiffusionLoops, SameBytesOnLargerFrames)
{
    const int sizes[][2] = {{1920, 6}, {333, 41}, {97, 128}, {1, 300}};
    unsigned seed = 9000;
    for (Content content : {Content::random_bytes, Content::photographic, Content::edge_values})
        for (const Layout &layout : layouts)
            for (const auto &size : sizes)
                for (CheckValues checks : {CheckValues{0, 0}, CheckValues{0, 1}})
                    ASSERT_NO_FATAL_FAILURE(expect_same_bytes(
                        {content, size[0], size[1], 3, &layout, checks}, ++seed));
}

// Memory that ends where a page that cannot be read begins: a frame at its
// end has nothing readable after its last byte.
class FrameBeforeGuardPage {
public:
    explicit FrameBeforeGuardPage(size_t bytes)
        : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          mapped_((bytes + page_ - 1) / page_ * page_ + page_)
    {
        void *memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t *>(memory);
        if (mprotect(base_ + mapped_ - page_, page_, PROT_NONE) != 0)
            return;
        frame_ = base_ + mapped_ - page_ - bytes;
    }
    ~FrameBeforeGuardPage()
    {
        if (base_ != nullptr)
            munmap(base_, mapped_);
    }
    FrameBeforeGuardPage(const FrameBeforeGuardPage &) = delete;
    FrameBeforeGuardPage &operator=(const FrameBeforeGuardPage &) = delete;

    uint8_t *frame() const { return frame_; }

private:
    size_t page_, mapped_;
    uint8_t *base_ = nullptr, *frame_ = nullptr;
};

// Away from the end of a row the SIMD loop loads a pixel's three colour
// bytes with the byte after them. Here the readable memory ends with the
// last colour byte of the frame, so reading past it, in either direction of
// the scan and in any layout, stops this test with a fault.
TEST(DiffusionLoops, ReadsNothingPastTheLastColourByte)
{
    unsigned seed = 500;
    for (const Layout &layout : layouts)
        for (int width = 1; width <= 40; ++width)
            for (int height : {1, 2, 3, 4})
                for (CheckValues checks : {CheckValues{0, 0}, CheckValues{1, 0}}) {
                    const size_t stride = static_cast<size_t>(width * layout.pixel_bytes);
                    const std::vector<uint8_t> original =
                        make_frame(Content::photographic, width, height, stride, layout, ++seed);
                    std::vector<uint8_t> portable = original;
                    const auto first = static_cast<std::ptrdiff_t>(layout.first_colour);
                    tessapint::diffuse_colour_bytes_portable(portable.data() + first, width,
                                                             height, stride, layout.size, checks);
                    // From the first colour byte to the last.
                    const size_t span = stride * static_cast<size_t>(height - 1) +
                                        static_cast<size_t>((width - 1) * layout.pixel_bytes + 3);
                    FrameBeforeGuardPage guarded(span);
                    ASSERT_NE(guarded.frame(), nullptr) << "cannot map a frame before a guard page";
                    std::memcpy(guarded.frame(), original.data() + first, span);
                    tessapint::diffuse_colour_bytes(guarded.frame(), width, height, stride,
                                                    layout.size, checks);
                    ASSERT_TRUE(std::equal(guarded.frame(), guarded.frame() + span,
                                           portable.begin() + first))
                        << layout.name << " " << width << "x" << height << " light "
                        << checks.light;
                }
}

} // namespace
