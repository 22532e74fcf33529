// Pictures and videos read through FFmpeg's libraries, on real files that
// ffmpeg encodes here: each must decode to the frames ffmpeg itself decodes
// (8-bit Y'CbCr converted by the colour tables, within their rounding of
// the exact matrix; anything else as ffmpeg's scaler converts it), and the
// tool must write what the plug-in makes of those frames.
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
#include "tests/ycbcr_reference.h"
#include "tool_fixture.h"

namespace {

using tessapint::AvInput;
using tessapint::FrameTime;
using tessapint::Chroma;
using tessapint::Image;
using tessapint::Matrix;
using tessapint::YcbcrLayout;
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

// The largest distance of any channel of our frames from the exact
// conversion of ffmpeg's raw Y'CbCr frames `theirs`, of `layout`; 1000 when
// the frame counts differ.
double largest_distance(const Decoded &ours, const std::vector<uint8_t> &theirs,
                        const YcbcrLayout &layout)
{
    const size_t frame = layout.frame_bytes();
    if (theirs.size() != ours.frames.size() * frame)
        return 1000;
    double largest = 0;
    for (size_t i = 0; i < ours.frames.size(); ++i) {
        const Image &mine = ours.frames[i];
        if (mine.width != layout.width || mine.height != layout.height)
            return 1000;
        largest = std::max(largest, colour_test::largest_distance(
                                        layout, theirs.data() + i * frame, mine.rgb.data()));
    }
    return largest;
}


class AvInputTest : public tool_test::ToolTest {
protected:
    // ffmpeg's own frames, converted by its scaler with the same filter and
    // the stream's tagged matrix and range, as raw RGB(A). `after` are
    // filters applied to the RGB frames.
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

// 8-bit Y'CbCr in each chroma layout, matrix and range, decoded as ffmpeg
// decodes it and converted within the tables' rounding of the exact matrix
// the stream is tagged with (untagged: BT.601 limited range).
TEST_F(AvInputTest, DecodesYcbcrAsFfmpegDoesInTheTaggedMatrixAndRange)
{
    const struct {
        const char *name, *encode, *file, *raw;
        int frames;
        bool animated;
        Chroma chroma;
        bool full_range;
        Matrix matrix;
    } cases[] = {
        {"JPEG", "-frames:v 1 -q:v 3", "photo.jpg", "yuvj420p", 1, false, Chroma::c420, true,
         Matrix::bt601},
        {"JPEG 4:4:4", "-frames:v 1 -pix_fmt yuvj444p", "photo444.jpg", "yuvj444p", 1, false,
         Chroma::c444, true, Matrix::bt601},
        {"grey JPEG (4:4:4 to FFmpeg)", "-frames:v 1 -pix_fmt gray", "grey.jpg", "yuvj444p", 1,
         false, Chroma::c444, true, Matrix::bt601},
        {"TIFF", "-frames:v 1", "photo.tiff", "yuv420p", 1, false, Chroma::c420, false,
         Matrix::bt601},
        {"WebP", "-frames:v 1 -c:v libwebp", "photo.webp", "yuv420p", 1, false, Chroma::c420,
         false, Matrix::bt601},
        {"H.264 4:2:0 BT.709 limited range",
         "-frames:v 4 -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
         "-color_trc bt709 -color_range tv",
         "clip.mp4", "yuv420p", 4, true, Chroma::c420, false, Matrix::bt709},
        {"H.264 4:2:2 BT.601 full range",
         "-frames:v 3 -c:v libx264 -pix_fmt yuv422p -colorspace smpte170m -color_range pc",
         "clip422.mp4", "yuvj422p", 3, true, Chroma::c422, true, Matrix::bt601},
        {"H.264 4:4:4 untagged", "-frames:v 3 -c:v libx264 -pix_fmt yuv444p", "clip444.mkv",
         "yuv444p", 3, true, Chroma::c444, false, Matrix::bt601},
        {"H.264 4:2:0 BT.709 full range",
         "-frames:v 2 -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_range pc",
         "full709.mp4", "yuvj420p", 2, true, Chroma::c420, true, Matrix::bt709},
        {"H.264 4:2:0 BT.2020", "-frames:v 2 -c:v libx264 -pix_fmt yuv420p -colorspace bt2020nc",
         "clip2020.mp4", "yuv420p", 2, true, Chroma::c420, false, Matrix::bt2020},
        {"VP9 4:2:0 SMPTE 240M",
         "-frames:v 2 -c:v libvpx-vp9 -pix_fmt yuv420p -colorspace smpte240m", "clip240m.webm",
         "yuv420p", 2, true, Chroma::c420, false, Matrix::smpte240m},
        {"AVIF", "-frames:v 1 -c:v libaom-av1 -still-picture 1 -colorspace bt709",
         "photo.avif", "yuv420p", 1, false, Chroma::c420, false, Matrix::bt709},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make(std::string("-f lavfi -i testsrc2=size=96x64:rate=10 ") + c.encode + " " + c.file);
        const Decoded ours = decode(path(c.file));
        EXPECT_EQ(ours.animated, c.animated);
        ASSERT_EQ(static_cast<int>(ours.frames.size()), c.frames);
        EXPECT_FALSE(ours.frames[0].has_alpha);
        EXPECT_LE(largest_distance(ours, ffmpeg_raw(c.file, c.raw),
                                   YcbcrLayout{96, 64, c.chroma, c.full_range, c.matrix}),
                  colour_test::table_bound);
    }
}

// Every other source kind, decoded as ffmpeg decodes it: both go through
// libswscale with the same settings, so the result is exact.
TEST_F(AvInputTest, DecodesOtherLayoutsAsFfmpegDoes)
{
    const struct {
        const char *name, *encode, *file;
        int frames;
        bool animated, alpha;
    } cases[] = {
        {"grey TIFF", "-frames:v 1 -pix_fmt gray", "grey.tiff", 1, false, false},
        {"WebP with alpha",
         "-frames:v 1 -vf format=rgba,colorchannelmixer=aa=0.5 -c:v libwebp -pix_fmt yuva420p",
         "alpha.webp", 1, false, true},
        {"10-bit HEVC", "-frames:v 3 -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none",
         "ten_bit.mp4", 3, true, false},
        {"10-bit VP9 BT.2020", "-frames:v 3 -c:v libvpx-vp9 -pix_fmt yuv420p10le -colorspace bt2020nc",
         "ten_bit.webm", 3, true, false},
        {"animated GIF", "-frames:v 3", "anim.gif", 3, true, true},
        {"BMP", "-frames:v 1", "photo.bmp", 1, false, false},
        {"RGB TIFF", "-frames:v 1 -pix_fmt rgb24", "rgb.tiff", 1, false, false},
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
    const std::vector<uint8_t> planes = ffmpeg_raw("clip.mp4", "yuv420p");
    EXPECT_LE(largest_distance(ours, planes, YcbcrLayout{96, 64, Chroma::c420, false, Matrix::bt709}),
              colour_test::table_bound);
    EXPECT_GT(largest_distance(ours, planes, YcbcrLayout{96, 64, Chroma::c420, false, Matrix::bt601}),
              10);
}

// Scaled frames go through libswscale, which converts and scales at once,
// with the stream's matrix and range.
TEST_F(AvInputTest, ScaledFramesAreConvertedAsFfmpegScalesThem)
{
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 2 -c:v libx264 -pix_fmt yuv422p "
         "-colorspace bt709 -color_range pc clip.mp4");
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        std::fopen(path("clip.mp4").c_str(), "rb"), std::fclose);
    ASSERT_TRUE(file);
    AvInput input(file.get(), {}, true, "clip.mp4", 1);
    input.set_output_size(48, 32);
    Decoded ours;
    Image frame;
    FrameTime time;
    while (input.read(frame, time))
        ours.frames.push_back(frame);
    ASSERT_EQ(ours.frames.size(), 2u);
    EXPECT_EQ(largest_difference(
                  ours,
                  ffmpeg_raw("clip.mp4", "rgb24",
                             "scale=48:32:flags=lanczos+accurate_rnd+full_chroma_int:"
                             "in_color_matrix=bt709:in_range=full:out_range=full,format=rgb24"),
                  false),
              0);
}

// A stream whose frames change size part-way (decoded into buffers of the
// new size, larger or smaller) gives every frame at the first frame's size:
// those of the other size scaled as ffmpeg scales them.
TEST_F(AvInputTest, FramesThatChangeSizeAreScaledToTheFirstFramesSize)
{
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 3 -c:v libx264 -pix_fmt yuv420p "
         "large.ts");
    make("-f lavfi -i testsrc2=size=48x32:rate=10 -frames:v 3 -c:v libx264 -pix_fmt yuv420p "
         "small.ts");
    const struct {
        const char *first, *then;
        int width, height;
    } cases[] = {{"large.ts", "small.ts", 96, 64}, {"small.ts", "large.ts", 48, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.then);
        ASSERT_EQ(shell(std::string("cat ") + c.first + " " + c.then + " > both.ts").status, 0);
        const Decoded ours = decode(path("both.ts"));
        ASSERT_EQ(ours.frames.size(), 6u);
        Decoded first, then;
        first.frames.assign(ours.frames.begin(), ours.frames.begin() + 3);
        then.frames.assign(ours.frames.begin() + 3, ours.frames.end());
        EXPECT_LE(largest_distance(first, ffmpeg_raw(c.first, "yuv420p"),
                                   YcbcrLayout{c.width, c.height, Chroma::c420, false,
                                             Matrix::bt601}),
                  colour_test::table_bound);
        const std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
        EXPECT_EQ(largest_difference(then,
                                     ffmpeg_raw(c.then, "rgb24",
                                                "scale=" + size +
                                                    ":flags=lanczos+accurate_rnd+"
                                                    "full_chroma_int:out_range=full,format=rgb24"),
                                     false),
                  0);
    }
}

// A phone video's display matrix turns the frames as ffmpeg's own
// autorotation does. With each chroma sample taken for the pixels it covers,
// turning the planes before converting them is turning the RGB after: the
// frames are within the tables' rounding of the exact conversion of the
// planes turned by ffmpeg, by the filters named and by its autorotation.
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
        {90, "transpose=cclock"},
        {180, "hflip,vflip"},
        {270, "transpose=clock"},
    };
    for (const auto &[angle, turn] : cases) {
        SCOPED_TRACE(angle);
        make("-i upright.mp4 -c copy -metadata:s:v:0 rotate=" + std::to_string(angle) +
             " turned.mp4");
        const Decoded ours = decode(path("turned.mp4"));
        ASSERT_EQ(ours.frames.size(), 2u);
        const bool sideways = angle != 180;
        const int width = sideways ? 64 : 96, height = sideways ? 96 : 64;
        EXPECT_EQ(ours.frames[0].width, width);
        EXPECT_EQ(ours.frames[0].height, height);
        const YcbcrLayout turned = YcbcrLayout{width, height, Chroma::c420, false, Matrix::bt601};
        EXPECT_LE(largest_distance(ours, ffmpeg_raw("-noautorotate -i turned.mp4", "yuv420p", turn),
                                   turned),
                  colour_test::table_bound);
        EXPECT_LE(largest_distance(ours, ffmpeg_raw("turned.mp4", "yuv420p"), turned),
                  colour_test::table_bound);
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
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 2 -c:v libx264 -pix_fmt yuv420p "
         "-colorspace bt709 -color_range pc full709.mp4");
    // A Y4M's samples are in the stream's matrix and range; it tags the
    // range only, and ffmpeg is told the matrix.
    const struct {
        const char *input, *output;
        int frames;
        const char *range_tag, *read_back;
    } cases[] = {
        {"photo.webp", "photo.png", 1, "", ""},
        {"photo.webp", "photo.gif", 1, "", ""},
        {"clip.mp4", "clip.gif", 4, "", ""},
        {"clip.webm", "clip.gif", 3, "", ""},
        {"clip.mp4", "clip.y4m", 4, "", ""},
        {"full709.mp4", "full709.y4m", 2, " XCOLORRANGE=FULL", "scale=in_color_matrix=bt709"},
        {"clip.webm", "clip.y4m", 3, " XCOLORRANGE=LIMITED", ""},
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
            const std::vector<uint8_t> bytes = read_file(path(c.output));
            const std::string header(bytes.begin(),
                                     std::find(bytes.begin(), bytes.end(), '\n'));
            EXPECT_TRUE(header.ends_with(std::string(" C444 XYSCSS=444") + c.range_tag))
                << header;
            // A reader's conversion of the palette colours' samples back
            // lands within a step of rounding of the colour.
            written = ffmpeg_raw(c.output, "rgb24", c.read_back);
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

// One colour room: a BT.601 video gives the bytes its frames give as Y4M,
// read by the tool's own reader, in each chroma layout and range.
TEST_F(AvInputTest, VideoGivesTheBytesOfItsFramesAsY4m)
{
    const struct {
        const char *name, *encode;
        size_t width, height;
    } cases[] = {
        {"4:2:0 limited range", "-c:v libx264 -pix_fmt yuv420p", 96, 64},
        {"4:2:2 full range", "-c:v libx264 -pix_fmt yuv422p -color_range pc -colorspace bt470bg",
         96, 64},
        {"4:4:4 limited range",
         "-c:v libx264 -pix_fmt yuv444p -color_range tv -colorspace smpte170m", 96, 64},
        {"4:2:0 odd size", "-c:v ffv1 -vf format=rgb24,crop=95:63,format=yuv420p", 95, 63},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make(std::string("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 3 ") + c.encode +
             " clip.mkv");
        make("-i clip.mkv -f yuv4mpegpipe clip.y4m");
        for (const char *options : {"", "--light"}) {
            SCOPED_TRACE(options);
            for (const char *input : {"clip.mkv", "clip.y4m"}) {
                const tool_test::RunResult run =
                    tool(std::string(options) + " " + input + " " + input + ".out.y4m");
                ASSERT_EQ(run.status, 0) << run.err;
            }
            // The headers differ only in what Y4M passes on (the aspect).
            const auto frames = [this](const std::string &file) {
                const std::vector<uint8_t> bytes = read_file(path(file));
                const auto end = std::find(bytes.begin(), bytes.end(), '\n');
                return std::vector<uint8_t>(end, bytes.end());
            };
            const std::vector<uint8_t> from_video = frames("clip.mkv.out.y4m");
            EXPECT_EQ(from_video.size(), 1 + 3 * (6 + c.width * c.height * 3));
            EXPECT_TRUE(from_video == frames("clip.y4m.out.y4m"));
        }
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
