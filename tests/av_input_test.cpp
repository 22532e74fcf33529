// Pictures and videos read through FFmpeg's libraries, on real files that
// ffmpeg encodes here: each must decode to the frames ffmpeg itself decodes,
// and the tool must write what the plug-in makes of those frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/av_input.h"
#include "formats/failure.h"
#include "formats/png_io.h"
#include "tool_fixture.h"

namespace {

using tessapint::AvInput;
using tessapint::FrameTime;
using tessapint::Image;
using tool_test::read_file;

struct Decoded {
    std::vector<Image> frames;
    std::vector<FrameTime> times;
    bool animated = false;
    int rotation = 0;
};

Decoded decode(const std::string &path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    AvInput input(file.get(), {}, true, path, 3);
    Decoded decoded;
    decoded.animated = input.animated();
    decoded.rotation = input.rotation();
    Image frame;
    FrameTime time;
    while (input.read(frame, time)) {
        decoded.frames.push_back(frame);
        decoded.times.push_back(time);
    }
    return decoded;
}

// The largest difference of any sample between our frames (RGB, then alpha
// when `alpha`) and ffmpeg's raw RGB24 / RGBA frames.
int largest_difference(const Decoded &ours, const std::vector<uint8_t> &theirs, bool alpha)
{
    int largest = 0;
    size_t at = 0;
    for (const Image &frame : ours.frames) {
        const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
        for (size_t i = 0; i < pixels; ++i)
            for (size_t c = 0; c < (alpha ? 4u : 3u); ++c) {
                if (at >= theirs.size())
                    return 1000; // ffmpeg gave fewer frames
                const int mine = c < 3 ? frame.rgb[i * 3 + c]
                                       : (frame.has_alpha ? frame.alpha[i] : 255);
                largest = std::max(largest, std::abs(mine - theirs[at++]));
            }
    }
    return at == theirs.size() ? largest : 1000; // ffmpeg gave more frames
}

class AvInputTest : public tool_test::ToolTest {
protected:
    // ffmpeg's own frames, converted by the same scaler with the same
    // filter and the stream's tagged matrix and range, as raw RGB(A).
    // `after` are filters applied to the RGB frames.
    std::vector<uint8_t> ffmpeg_frames(const std::string &input, bool alpha,
                                       const std::string &matrix = "auto",
                                       const std::string &after = "")
    {
        const std::string format = alpha ? "rgba" : "rgb24";
        return ffmpeg_raw(input, format,
                          "scale=flags=bicubic+accurate_rnd+full_chroma_int:in_color_matrix=" +
                              matrix + ":out_range=full,format=" + format + after);
    }
};

// Each source kind, decoded as ffmpeg decodes it. Where both go through
// libswscale with the same settings the result is exact.
TEST_F(AvInputTest, DecodesAsFfmpegDoes)
{
    const struct {
        const char *name, *encode, *file;
        int frames;
        bool animated, alpha;
    } cases[] = {
        {"JPEG (full-range BT.601)", "-frames:v 1 -q:v 3", "photo.jpg", 1, false, false},
        {"grey JPEG", "-frames:v 1 -pix_fmt gray", "grey.jpg", 1, false, false},
        {"WebP (limited-range BT.601)", "-frames:v 1 -c:v libwebp", "photo.webp", 1, false,
         false},
        {"WebP with alpha",
         "-frames:v 1 -vf format=rgba,colorchannelmixer=aa=0.5 -c:v libwebp -pix_fmt yuva420p",
         "alpha.webp", 1, false, true},
        {"H.264 4:2:0 BT.709 limited range",
         "-frames:v 4 -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
         "-color_trc bt709 -color_range tv",
         "clip.mp4", 4, true, false},
        {"10-bit HEVC", "-frames:v 3 -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none",
         "ten_bit.mp4", 3, true, false},
        {"10-bit VP9 BT.2020", "-frames:v 3 -c:v libvpx-vp9 -pix_fmt yuv420p10le -colorspace bt2020nc",
         "ten_bit.webm", 3, true, false},
        {"animated GIF", "-frames:v 3", "anim.gif", 3, true, true},
        {"BMP", "-frames:v 1", "photo.bmp", 1, false, false},
        {"TIFF", "-frames:v 1", "photo.tiff", 1, false, false},
        {"AVIF", "-frames:v 1 -c:v libaom-av1 -still-picture 1", "photo.avif", 1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make(std::string("-f lavfi -i testsrc2=size=96x64:rate=10 ") + c.encode + " " + c.file);
        const Decoded ours = decode(path(c.file));
        EXPECT_EQ(ours.animated, c.animated);
        ASSERT_EQ(static_cast<int>(ours.frames.size()), c.frames);
        EXPECT_EQ(ours.frames[0].width, 96);
        EXPECT_EQ(ours.frames[0].height, 64);
        EXPECT_EQ(ours.frames[0].has_alpha, c.alpha);
        EXPECT_EQ(largest_difference(ours, ffmpeg_frames(c.file, c.alpha), c.alpha), 0);
    }
}

// The matrix really comes from the tag: the BT.709 clip read as BT.601
// differs by far more than any rounding.
TEST_F(AvInputTest, MatrixFollowsTheTag)
{
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 1 -c:v libx264 -pix_fmt yuv420p "
         "-colorspace bt709 -color_range tv clip.mp4");
    const Decoded ours = decode(path("clip.mp4"));
    EXPECT_EQ(largest_difference(ours, ffmpeg_frames("clip.mp4", false, "bt709"), false), 0);
    EXPECT_GT(largest_difference(ours, ffmpeg_frames("clip.mp4", false, "bt601"), false), 10);
}

// A phone video's display matrix turns the frames as ffmpeg's own
// autorotation does. ffmpeg turns the Y'CbCr frame before converting it,
// this tool the RGB frame after, so chroma is interpolated along the other
// axis: exact against the frames converted first and then turned, within
// that interpolation's difference against ffmpeg's autorotation.
TEST_F(AvInputTest, DisplayRotationIsApplied)
{
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 2 -c:v libx264 -pix_fmt yuv420p "
         "upright.mp4");
    const struct {
        int angle;
        const char *turn;
    } cases[] = {
        // ffmpeg 5.1's mov muxer stores rotate=90 as a matrix turning the
        // picture counter-clockwise.
        {90, ",transpose=cclock"},
        {180, ",hflip,vflip"},
        {270, ",transpose=clock"},
    };
    for (const auto &[angle, turn] : cases) {
        SCOPED_TRACE(angle);
        make("-i upright.mp4 -c copy -metadata:s:v:0 rotate=" + std::to_string(angle) +
             " turned.mp4");
        const Decoded ours = decode(path("turned.mp4"));
        ASSERT_EQ(ours.frames.size(), 2u);
        const bool sideways = angle != 180;
        EXPECT_EQ(ours.frames[0].width, sideways ? 64 : 96);
        EXPECT_EQ(ours.frames[0].height, sideways ? 96 : 64);
        EXPECT_EQ(largest_difference(ours, ffmpeg_frames("-noautorotate -i turned.mp4", false,
                                                         "auto", turn),
                                     false),
                  0);
        EXPECT_LE(largest_difference(ours, ffmpeg_frames("turned.mp4", false), false), 12);
    }
}

// Frame times come from the stream's timestamps, including an animated
// GIF's own delays.
TEST_F(AvInputTest, FrameTimesFollowTheTimestamps)
{
    make("-f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv420p "
         "clip.mp4");
    const Decoded clip = decode(path("clip.mp4"));
    ASSERT_EQ(clip.times.size(), 5u);
    for (size_t i = 0; i < clip.times.size(); ++i) {
        EXPECT_NEAR(clip.times[i].start_seconds(), 0.04 * i, 1e-9);
        EXPECT_NEAR(clip.times[i].end_seconds(), 0.04 * (i + 1), 1e-9);
    }
    make("-f lavfi -i testsrc2=size=32x32:rate=4 -frames:v 3 slow.gif");
    const Decoded gif = decode(path("slow.gif"));
    ASSERT_EQ(gif.times.size(), 3u);
    EXPECT_NEAR(gif.times[2].start_seconds(), 0.5, 1e-9);
    EXPECT_NEAR(gif.times[2].end_seconds(), 0.75, 1e-9);
}

// Whatever the source and the output format, the tool writes what the
// plug-in makes of each frame the reader gives.
TEST_F(AvInputTest, ToolWritesThePluginsWorkOnTheReadersFrames)
{
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 1 -c:v libwebp photo.webp");
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 4 -c:v libx264 -pix_fmt yuv420p "
         "clip.mp4");
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 3 -c:v libvpx-vp9 "
         "-pix_fmt yuv420p10le clip.webm");
    const struct {
        const char *input, *output;
        int frames;
    } cases[] = {
        {"photo.webp", "photo.png", 1}, {"photo.webp", "photo.gif", 1},
        {"clip.mp4", "clip.gif", 4},   {"clip.webm", "clip.gif", 3},
        {"clip.mp4", "clip.y4m", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const tool_test::RunResult run = tool(std::string(c.input) + " " + c.output);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<uint8_t> expected;
        const Decoded read = decode(path(c.input));
        ASSERT_EQ(static_cast<int>(read.frames.size()), c.frames);
        for (const Image &frame : read.frames) {
            const Image dithered = tool_test::plugin_result(frame);
            expected.insert(expected.end(), dithered.rgb.begin(), dithered.rgb.end());
        }
        const std::string output = c.output;
        std::vector<uint8_t> written;
        if (output.ends_with(".png")) {
            const Image png = tessapint::read_png(read_file(path(c.output)));
            written.assign(png.rgb.begin(), png.rgb.end());
        } else if (output.ends_with(".gif")) {
            for (const Image &frame : tool_test::read_gif(read_file(path(c.output))).frames)
                written.insert(written.end(), frame.rgb.begin(), frame.rgb.end());
        } else {
            // Y4M holds the palette colours through BT.601 limited range: a
            // reader's conversion back lands within a step of rounding of
            // the colour.
            written = ffmpeg_raw(c.output, "rgb24");
            int off_palette = 0;
            for (uint8_t &value : written) {
                const int level = (value + 25) / 51 * 51;
                off_palette = std::max(off_palette, std::abs(value - level));
                value = static_cast<uint8_t>(level);
            }
            EXPECT_LE(off_palette, 3);
        }
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the output is not the plug-in's pixels";
    }
}

// The stream-level problems a user meets say what is wrong in one line.
TEST_F(AvInputTest, UnreadableInputsSayWhatWorks)
{
    make("-f lavfi -i sine=duration=0.2 tone.wav");
    const tool_test::RunResult run = tool("tone.wav out.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tone.wav: not a picture or video this tool reads (it reads PNG, JPEG"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(tool_test::ToolTest::folder() == std::vector<std::string>{"tone.wav"});
}

} // namespace
