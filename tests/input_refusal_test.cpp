// Inputs read through FFmpeg's libraries that must be refused, and refused
// early: frames over the size limit before they are decoded, pictures and
// videos cut short, endless bytes on a pipe, memory running out; and
// animated PNGs, which must keep their frames.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/tool_fixture.h"

using tool_test::read_file;
using tool_test::write_file;

namespace {

class InputRefusal : public tool_test::ToolTest {
protected:
    // Frames in a file, as ffprobe decodes them.
    int frames_in(const std::string &file)
    {
        const tool_test::RunResult run =
            shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=nb_read_frames -of default=nw=1:nk=1 " +
                  file + " > frames.txt");
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> text = read_file(path("frames.txt"));
        return std::atoi(std::string(text.begin(), text.end()).c_str());
    }
};

uint32_t little_endian_32(const std::vector<uint8_t> &bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A lossless WebP's header says its size in two 14-bit fields after the
// signature byte 0x2f; the image data stays that of the small picture.
void claim_webp_size(std::vector<uint8_t> &webp, uint32_t width, uint32_t height)
{
    const size_t at = 21; // RIFF, size, WEBP, VP8L, chunk size, 0x2f
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    ASSERT_EQ(webp[20], 0x2f);
    uint32_t fields = little_endian_32(webp, at);
    fields = (fields & ~((1u << 28) - 1)) | (width - 1) | (height - 1) << 14;
    for (int i = 0; i < 4; ++i)
        webp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(fields >> (8 * i));
}

// Small files whose headers claim a frame far over the limit: refused with
// the limit message before the decoder allocates the frame, while probing
// the streams as well as when reading them.
TEST_F(InputRefusal, OversizeFramesAreRefusedBeforeTheyAreDecoded)
{
    make("-f lavfi -i testsrc2=s=32x32 -frames 1 -c:v libwebp -lossless 1 small.webp");
    const struct {
        const char *made_from, *file;
        std::function<void(std::vector<uint8_t> &)> claim;
        const char *size;
    } cases[] = {
        {"small.webp", "huge.webp", [](auto &bytes) { claim_webp_size(bytes, 16160, 16152); },
         "16160x16152"},
    };
#ifdef TESSAPINT_SANITIZED
    const long rss_limit_kib = 160 * 1024;
#else
    const long rss_limit_kib = 100 * 1024;
#endif
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = read_file(path(c.made_from));
        c.claim(bytes);
        write_file(path(c.file), bytes);
        const tool_test::Finished run = finish_tool(start_tool({path(c.file), path("out.png")}));
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_NE(run.err.find(std::string(c.file) + ": picture is " + c.size +
                               ", over the limit of 16384 pixels a side"),
                  std::string::npos)
            << c.file << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_LT(run.max_rss_kib, rss_limit_kib) << c.file;
    }
}

// A picture or video cut short is refused, from a file and from a pipe,
// rather than written with what was left (grey rows, one frame of five, a
// video become a still, half a video whose index at its start lists all of
// it).
TEST_F(InputRefusal, TruncatedInputsAreRefused)
{
    make("-f lavfi -i testsrc2=s=64x32 -frames 1 whole.jpg");
    make("-f lavfi -i testsrc2=s=64x48:r=10 -frames 5 whole.gif");
    make("-f lavfi -i testsrc2=s=64x48:r=10 -frames 5 -f apng whole.apng");
    make("-f lavfi -i testsrc2=s=64x48:r=10 -frames 3 -pix_fmt yuv420p whole.y4m");
    make("-f lavfi -i testsrc2=s=64x48:r=25 -frames 50 -c:v mpeg4 -q:v 2 -movflags +faststart "
         "whole.mp4");
    make("-f lavfi -i testsrc2=s=64x48:r=25 -frames 50 -c:v mpeg4 -q:v 2 -g 10 -cues_to_front 1 "
         "whole.mkv");
    const size_t y4m_frame_bytes = 64 * 48 * 3 / 2;
    const size_t y4m_header_bytes = read_file(path("whole.y4m")).size() - 3 * (6 + y4m_frame_bytes);
    const struct {
        const char *whole;
        std::function<size_t(size_t)> kept; // bytes kept of the whole file's
        const char *options, *output, *message;
    } cases[] = {
        {"whole.jpg", [](size_t n) { return n - 12; }, "", "out.png", "truncated JPEG"},
        {"whole.gif", [](size_t n) { return n * 89 / 100; }, "", "out.gif", "truncated GIF"},
        {"whole.gif", [](size_t n) { return n - 10; }, "", "out.gif", "truncated GIF"},
        {"whole.apng", [](size_t n) { return n - 40; }, "", "out.gif", ""},
        {"whole.y4m",
         [&](size_t) { return y4m_header_bytes + 6 + y4m_frame_bytes + 6 + y4m_frame_bytes / 2; },
         "--width 32 ", "out.y4m", "frame 2 is truncated"},
        {"whole.mp4", [](size_t n) { return n / 2; }, "", "out.gif", "truncated video"},
        {"whole.mp4", [](size_t n) { return n - 10; }, "", "out.gif", "truncated video"},
        {"whole.mkv", [](size_t n) { return n / 2; }, "", "out.gif", "truncated video"},
    };
    for (const auto &c : cases)
        for (const bool piped : {false, true}) {
            const std::vector<uint8_t> whole = read_file(path(c.whole));
            const std::vector<uint8_t> cut(whole.begin(),
                                           whole.begin() + static_cast<long>(c.kept(whole.size())));
            const std::string name = std::string("cut.") + (std::strchr(c.whole, '.') + 1);
            write_file(path(name), cut);
            const std::string what = name + (piped ? " through a pipe" : "");
            const std::string input = piped ? "-" : name;
            const std::string shown = piped ? "standard input" : name;
            const tool_test::RunResult run =
                tool(c.options + input + " " + c.output + (piped ? " < " + name : ""));
            EXPECT_EQ(run.status, 1) << what << ": " << run.err;
            EXPECT_TRUE(run.err.starts_with("tessapint: " + shown + ": ")) << what << ": " << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << what << ": " << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": " << run.err;
            EXPECT_FALSE(std::filesystem::exists(path(c.output))) << what;
        }
}

// An animated PNG is an animation: all its frames reach a GIF or a Y4M,
// from a file and from a pipe; a PNG of one frame stays a picture.
TEST_F(InputRefusal, AnimatedPngKeepsItsFrames)
{
    make("-f lavfi -i testsrc2=s=64x48:r=10 -frames 5 -f apng moving.png");
    // Pillow's APNGs send FFmpeg's reader back in the file, which a pipe
    // cannot do unless the tool holds it.
    ASSERT_EQ(shell("/usr/bin/python3 -c \"from PIL import Image\n"
                    "frames = [Image.new('RGB', (40, 30), (50 * i, 90, 200 - 40 * i)) for i in range(4)]\n"
                    "frames[0].save('pillow.png', save_all=True, append_images=frames[1:], duration=100)\"")
                  .status,
              0);
    const struct {
        const char *arguments, *output;
        int frames;
    } cases[] = {
        {"moving.png out.gif", "out.gif", 5},
        {"pillow.png out.gif", "out.gif", 4},
        {"- out.gif < pillow.png", "out.gif", 4},
        {"moving.png out.y4m", "out.y4m", 5},
        {"- out.gif < moving.png", "out.gif", 5},
        {"--width 32 - out.y4m < moving.png", "out.y4m", 5},
    };
    for (const auto &c : cases) {
        const tool_test::RunResult run = tool(std::string("--quiet ") + c.arguments);
        ASSERT_EQ(run.status, 0) << c.arguments << ": " << run.err;
        EXPECT_EQ(frames_in(c.output), c.frames) << c.arguments;
        std::filesystem::remove(path(c.output));
    }
    // The animation's first frame, dithered, is what the still of it gives.
    make("-i moving.png -frames 1 first.png");
    ASSERT_EQ(tool("--quiet first.png first_out.png").status, 0);
    ASSERT_EQ(tool("--quiet moving.png moving_out.gif").status, 0);
    make("-i first_out.png -f rawvideo -pix_fmt rgb24 still.rgb");
    make("-i moving_out.gif -frames 1 -f rawvideo -pix_fmt rgb24 animation.rgb");
    EXPECT_EQ(read_file(path("animation.rgb")), read_file(path("still.rgb")));
}

// Bytes that never end after a PNG on a pipe stop at the limit of what the
// tool reads for one picture; a JPEG's reader stops at the end of its
// picture and never reads them.
TEST_F(InputRefusal, EndlessBytesOnAPipeStopAtTheLimit)
{
    make("-f lavfi -i testsrc2=s=64x32 -frames 1 picture.png");
    // `timeout` ends a tool that would read for ever.
    const tool_test::RunResult run = shell("{ cat picture.png; cat /dev/zero; } | timeout 800 '" +
                                           std::string(TESSAPINT_TOOL) + "' - out.png");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("standard input: over 1 GiB"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.png")));
}

// A PNG signature followed by anything but the image header, or by
// metadata past the limits, is refused on the spot: not walked through (and
// from a pipe kept) up to the size limit. Behind the image data, the
// metadata keeps to the same limits and the file must end whole.
TEST_F(InputRefusal, PngFramingIsCheckedBeforeItIsWalked)
{
    make("-f lavfi -i testsrc2=s=64x32 -frames 1 picture.png");
    const std::vector<uint8_t> png = read_file(path("picture.png"));
    std::vector<uint8_t> zeros(png.begin(), png.begin() + 8);
    zeros.resize(10 << 20);
    write_file(path("zeros.png"), zeros);
    // A 9 MiB text chunk right after the header (33 bytes in), declared only.
    std::vector<uint8_t> big_text(33 + 8 + (9 << 20));
    std::copy(png.begin(), png.begin() + 33, big_text.begin());
    const uint8_t text_head[8] = {0x00, 0x90, 0x00, 0x00, 't', 'E', 'X', 't'};
    std::copy(std::begin(text_head), std::end(text_head), big_text.begin() + 33);
    write_file(path("big_text.png"), big_text);
    // What the image data leaves to check: the end, and chunks behind it.
    const std::vector<uint8_t> image_part(png.begin(), png.end() - 12); // all but IEND
    std::vector<uint8_t> cut_end = image_part;
    cut_end.insert(cut_end.end(), png.end() - 12, png.end() - 4); // IEND without its CRC
    write_file(path("cut_end.png"), cut_end);
    std::vector<uint8_t> text_after = image_part;
    text_after.resize(text_after.size() + 12 + (9 << 20));
    std::copy(std::begin(text_head), std::end(text_head), text_after.begin() + static_cast<long>(image_part.size()));
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, text_after.data() + image_part.size() + 4, static_cast<uInt>(4 + (9 << 20))));
    for (int i = 0; i < 4; ++i)
        text_after[text_after.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    text_after.insert(text_after.end(), png.end() - 12, png.end());
    write_file(path("text_after.png"), text_after);
    const struct {
        const char *arguments, *message;
    } cases[] = {
        {"zeros.png out.png", "the signature is not followed by the image header"},
        // `timeout` ends a tool that would read for ever.
        {"- out.png < /dev/zero", "not a picture"},
        {"big_text.png out.png", "8 MiB each"},
        {"text_after.png out.png", "8 MiB each"},
        {"- out.png < text_after.png", "8 MiB each"},
        {"cut_end.png out.png", "truncated PNG: it does not end in a whole IEND chunk"},
        {"--through-plugin cut_end.png out.png", "truncated PNG: it does not end in a whole IEND chunk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const tool_test::RunResult run = shell("timeout 60 '" + std::string(TESSAPINT_TOOL) + "' " + c.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
    const tool_test::RunResult endless =
        shell("{ head -c 8 picture.png; cat /dev/zero; } | timeout 60 '" + std::string(TESSAPINT_TOOL) +
              "' - out.png");
    EXPECT_EQ(endless.status, 1) << endless.err;
    EXPECT_NE(endless.err.find("the signature is not followed by the image header"), std::string::npos)
        << endless.err;
}

TEST_F(InputRefusal, JpegOnAPipeIsReadToItsEndOnly)
{
    make("-f lavfi -i testsrc2=s=64x32 -frames 1 picture.jpg");
    ASSERT_EQ(tool("picture.jpg alone.png").status, 0);
    const tool_test::RunResult run = shell("{ cat picture.jpg; cat /dev/zero; } | timeout 60 '" +
                                           std::string(TESSAPINT_TOOL) + "' - out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(path("out.png")), read_file(path("alone.png")));
}

#ifndef TESSAPINT_SANITIZED
// Memory refused under a limit on the address space is reported as such,
// naming the file, whichever allocation it was. (The sanitizers' shadow
// memory cannot live under such a limit.)
TEST_F(InputRefusal, AllocationFailureSaysOutOfMemory)
{
    make("-f lavfi -i testsrc2=s=64x32 -frames 1 small.jpg");
    make("-f lavfi -i testsrc2=s=8000x4000 -frames 1 -pix_fmt yuvj444p large.jpg");
    // Each limit leaves room for the tool, as the small picture shows; under
    // the lower one the decoded picture does not fit, under the higher one
    // the PNG's rows and compressors do not.
    for (const int limit_mib : {40, 130}) {
        const std::string limit = "ulimit -v " + std::to_string(limit_mib * 1024) + "; ";
        const tool_test::RunResult fits =
            shell(limit + "'" + TESSAPINT_TOOL + "' --jobs 1 small.jpg small.png");
        EXPECT_EQ(fits.status, 0) << limit_mib << " MiB: " << fits.err;
        const tool_test::RunResult run =
            shell(limit + "'" + TESSAPINT_TOOL + "' --jobs 1 large.jpg large.png");
        EXPECT_EQ(run.status, 1) << limit_mib << " MiB";
        EXPECT_TRUE(run.err.starts_with("tessapint: large.jpg: out of memory"))
            << limit_mib << " MiB: " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}
#endif

} // namespace
