// The output formats: palette PNG, still and animated GIF, chosen by the
// output's extension or --format. Every file is decoded by ffmpeg, a decoder
// independent of ours, and compared pixel for pixel with what the plug-in
// itself makes of the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/gif_io.h"
#include "formats/output_file.h"
#include "formats/png_io.h"
#include "colour/y4m_yc.h"
#include "formats/y4m.h"
#include "dither/dither.h"
#include "standin_host/standin_host.h"
#include "tests/tool_fixture.h"

using tessapint::Image;
using tool_test::plugin_result;
using tool_test::read_file;
using tool_test::rgba_of;
using tool_test::sample_image;
using tool_test::write_file;

namespace {

class OutputFormats : public tool_test::ToolTest {
protected:
    // A Y4M test pattern with ffmpeg.
    void make_video(const std::string &name, int frames, const std::string &size)
    {
        make("-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " + std::to_string(frames) +
             " -pix_fmt yuv420p -f yuv4mpegpipe " + name);
    }
};

// IHDR's bit depth and colour type.
std::pair<int, int> png_kind(const std::vector<uint8_t> &png)
{
    return png.size() > 26 ? std::pair{int{png[24]}, int{png[25]}} : std::pair{-1, -1};
}

TEST_F(OutputFormats, PalettePngDecodesToThePluginsPixels)
{
    const struct {
        const char *options;
        bool light, left_half, alpha;
        int colour_type;
    } cases[] = {
        {"", false, false, false, 3},
        {"--light", true, false, false, 3},
        {"--light", true, false, true, 3}, // alpha in tRNS
        // The untouched right half keeps far more than 256 colours.
        {"--left-half", false, true, false, 2},
    };
    for (const auto &c : cases) {
        Image input = sample_image(64, 48, c.alpha);
        for (uint8_t &a : input.alpha)
            a &= 0xC0; // four levels of alpha, so that the pairs fit a palette
        write_file(path("in.png"), tessapint::write_png(input));
        const tool_test::RunResult run = tool(std::string(c.options) + " in.png out.png");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> png = read_file(path("out.png"));
        EXPECT_EQ(png_kind(png), std::pair(8, c.colour_type)) << c.options;
        const Image expected = plugin_result(input, c.light, c.left_half);
        if (c.alpha)
            EXPECT_EQ(ffmpeg_raw("out.png", "rgba"), rgba_of(expected)) << c.options;
        else
            EXPECT_EQ(ffmpeg_raw("out.png", "rgb24"), expected.rgb) << c.options;
    }
}

TEST_F(OutputFormats, FewColoursTakeFewerBitsAPixel)
{
    // A flat palette grey dithers to itself: one colour, one bit a pixel.
    Image grey;
    grey.width = 33;
    grey.height = 7;
    grey.rgb.assign(33 * 7 * 3, 102);
    write_file(path("grey.png"), tessapint::write_png(grey));
    ASSERT_EQ(tool("grey.png out.png").status, 0);
    EXPECT_EQ(png_kind(read_file(path("out.png"))), std::pair(1, 3));
    EXPECT_EQ(ffmpeg_raw("out.png", "rgb24"), grey.rgb);
}

TEST_F(OutputFormats, StillGifDecodesToThePluginsPixels)
{
    Image input = sample_image(40, 30, true);
    for (uint8_t &a : input.alpha)
        a = a < 128 ? 0 : 255; // GIF holds only full transparency
    write_file(path("in.png"), tessapint::write_png(input));
    const tool_test::RunResult run = tool("--light in.png out.gif");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ffprobe("out.gif", "stream=codec_name"), "gif\n");
    // Transparent pixels decode with alpha 0 (their colour is the entry's).
    const std::vector<uint8_t> expected = rgba_of(plugin_result(input, true, false));
    const std::vector<uint8_t> decoded = ffmpeg_raw("out.gif", "rgba");
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t i = 0; i < input.alpha.size(); ++i) {
        if (input.alpha[i] == 0) {
            EXPECT_EQ(decoded[i * 4 + 3], 0) << i;
        } else {
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(decoded[i * 4 + c], expected[i * 4 + c]) << i;
        }
    }
}

// GIF holds only alpha 0 and 255: any other value, however close to opaque
// or to clear, is refused by name, with no output.
TEST_F(OutputFormats, PartialTransparencyHasNoGifForm)
{
    const struct {
        const char *name;
        int low, high; // the alpha values besides 0 and 255, low to high
        bool refused;
    } cases[] = {
        {"only 0 and 255", 0, 0, false},
        {"every value", 1, 254, true},
        {"nearly opaque, 128 to 254", 128, 254, true},
        {"only 254", 254, 254, true},
        {"nearly clear, 1 to 127", 1, 127, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Image input = sample_image(40, 30, true);
        for (size_t i = 0; i < input.alpha.size(); ++i) {
            // A third clear, a third opaque, a third partial when the case has some.
            const int third = static_cast<int>(i % 3);
            input.alpha[i] = third == 0 ? 0
                             : third == 1 || c.high == 0
                                 ? 255
                                 : static_cast<uint8_t>(c.low + static_cast<int>(i / 3) %
                                                                    (c.high - c.low + 1));
        }
        write_file(path("soft.png"), tessapint::write_png(input));
        std::filesystem::remove(path("soft.gif"));
        const tool_test::RunResult run = tool("soft.png soft.gif");
        if (!c.refused) {
            EXPECT_EQ(run.status, 0) << run.err;
            const tool_test::GifRead gif = tool_test::read_gif(read_file(path("soft.gif")));
            ASSERT_EQ(gif.frames.size(), 1u);
            EXPECT_EQ(gif.frames[0].alpha, input.alpha);
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("partial transparency"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path("soft.gif")));
    }
}

TEST_F(OutputFormats, AnimatedGifKeepsFramesTimingAndPixels)
{
    make_video("in.y4m", 60, "48x32");
    const tool_test::RunResult run = tool("--jobs 3 in.y4m out.gif");
    ASSERT_EQ(run.status, 0) << run.err;
    // Workers code the frames; the file does not depend on how many.
    for (const char *jobs : {"1", "4", "8"}) {
        ASSERT_EQ(tool(std::string("--jobs ") + jobs + " in.y4m jobs.gif").status, 0) << jobs;
        EXPECT_EQ(read_file(path("jobs.gif")), read_file(path("out.gif"))) << jobs;
    }
    // 60 frames at 25 fps: 2.40 s, however the hundredths are spread.
    EXPECT_EQ(ffprobe("out.gif", "format=duration"), "2.400000\n");
    EXPECT_EQ(ffprobe("out.gif", "stream=nb_frames"), "60\n");

    // Frame by frame, what func_proc makes of the frame, shown in RGB.
    std::FILE *in = std::fopen(path("in.y4m").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char signature[9];
    ASSERT_EQ(std::fread(signature, 1, 9, in), 9u);
    std::string line;
    const tessapint::Y4mHeader header = tessapint::read_y4m_header(in, line);
    const size_t pixels = static_cast<size_t>(header.width) * header.height;
    std::vector<uint8_t> expected, planes;
    for (long long index = 0; tessapint::read_y4m_frame(in, header, index, planes); ++index) {
        std::vector<PIXEL_YC> frame(pixels);
        tessapint::planes_to_host(header, planes.data(), frame.data());
        standin::FrameCall call(frame.data(), header.width, header.height, header.width);
        call.run(dither_proc);
        std::vector<uint8_t> rgb(pixels * 3);
        bt601_yc_to_rgb_image(frame.data(), pixels, rgb.data());
        expected.insert(expected.end(), rgb.begin(), rgb.end());
    }
    std::fclose(in);
    EXPECT_EQ(ffmpeg_raw("out.gif", "rgb24"), expected);

    // The untouched half of --left-half has colours the table lacks.
    const tool_test::RunResult half = tool("--left-half in.y4m half.gif");
    EXPECT_EQ(half.status, 1);
    EXPECT_NE(half.err.find("write Y4M instead"), std::string::npos) << half.err;
    EXPECT_FALSE(std::filesystem::exists(path("half.gif")));
}

TEST_F(OutputFormats, ChosenByExtensionOrFormatOption)
{
    write_file(path("in.png"), tessapint::write_png(sample_image(16, 12, false)));
    make_video("in.y4m", 2, "16x12");
    const struct {
        const char *args;
        int status;
        const char *message_or_codec;
    } cases[] = {
        {"in.png out.PNG", 0, "png"},
        {"in.png out.gif", 0, "gif"},
        {"in.png out.dat --format gif", 0, "gif"},
        {"in.y4m out.y4m", 0, "rawvideo"},
        {"in.y4m out.gif", 0, "gif"},
        {"in.png out.jpg", 2, "the output formats are png, gif or y4m"},
        {"in.png out", 2, "end it in .png, .gif or .y4m"},
        {"in.png out.png --format webp", 2, "unknown format 'webp'"},
        {"in.png out.y4m", 2, "an image cannot be written as Y4M"},
        {"in.y4m out.png", 2, "a video cannot be written as PNG"},
    };
    for (const auto &c : cases) {
        const tool_test::RunResult run = tool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message_or_codec), std::string::npos) << run.err;
            continue;
        }
        const std::string out = std::string(c.args).substr(7, std::string(c.args).find(' ', 7) - 7);
        const std::string codec = ffprobe(out, "stream=codec_name");
        EXPECT_EQ(codec, std::string(c.message_or_codec) + "\n") << c.args;
    }
    // Standard output keeps the input's format.
    ASSERT_EQ(tool("in.png - > piped").status, 0);
    EXPECT_TRUE(tessapint::looks_like_png(read_file(path("piped"))));
}

// An image of `colours` distinct colours, each once per row, two rows.
Image image_of_colours(int colours)
{
    Image image;
    image.width = colours;
    image.height = 2;
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < colours; ++i)
            image.rgb.insert(image.rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                               static_cast<uint8_t>(255 - i / 2)});
    return image;
}

// Still GIFs and palette PNGs at every table size that matters: each power
// of two exactly, one over, and the largest. Each takes the fewest bits an
// index that hold its colours, and decodes (giflib, libspng) to its pixels;
// ffmpeg decodes one of each as well. 257 colours have no GIF, and their PNG
// is RGB rather than palette.
TEST_F(OutputFormats, StillGifAndPalettePngAtEveryTableSize)
{
    const struct {
        int colours, png_depth, gif_bits;
    } cases[] = {
        {1, 1, 1},   {2, 1, 1},   {3, 2, 2},   {4, 2, 2},   {5, 4, 3},    {16, 4, 4},
        {17, 8, 5},  {128, 8, 7}, {129, 8, 8}, {255, 8, 8}, {256, 8, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours");
        const Image image = image_of_colours(c.colours);
        {
            tessapint::OutputFile out(path("colours.gif"));
            tessapint::write_gif_image(out, image);
            out.commit();
        }
        const tool_test::GifRead gif = tool_test::read_gif(read_file(path("colours.gif")));
        EXPECT_EQ(gif.colour_bits, c.gif_bits);
        ASSERT_EQ(gif.frames.size(), 1u);
        EXPECT_EQ(gif.frames[0].rgb, image.rgb);
        const std::vector<uint8_t> png = tessapint::write_png(image);
        EXPECT_EQ(png_kind(png), std::pair(c.png_depth, 3));
        EXPECT_EQ(tessapint::read_png(png).rgb, image.rgb);
        if (c.colours == 129) {
            EXPECT_EQ(ffmpeg_raw("colours.gif", "rgb24"), image.rgb);
        } else if (c.colours == 5) {
            // Four bits an index, the row's last byte half used.
            write_file(path("colours.png"), png);
            EXPECT_EQ(ffmpeg_raw("colours.png", "rgb24"), image.rgb);
        }
    }
    const Image too_many = image_of_colours(257);
    tessapint::OutputFile out(path("257.gif"));
    EXPECT_THROW(tessapint::write_gif_image(out, too_many), tessapint::Failure);
    const std::vector<uint8_t> png = tessapint::write_png(too_many);
    EXPECT_EQ(png_kind(png), std::pair(8, 2));
    EXPECT_EQ(tessapint::read_png(png).rgb, too_many.rgb);
}

// A colour table over 256 entries is refused by name, before giflib holds
// anything that could leak.
TEST_F(OutputFormats, GifWriterRefusesMoreThan256Entries)
{
    tessapint::OutputFile out(path("big.gif"));
    const std::vector<std::array<uint8_t, 3>> palette(257, std::array<uint8_t, 3>{1, 2, 3});
    try {
        tessapint::GifWriter gif(out, 4, 4, palette, false);
        ADD_FAILURE() << "257 entries accepted";
    } catch (const tessapint::Failure &failure) {
        EXPECT_EQ(failure.kind(), tessapint::FailureKind::output_cannot_hold);
        EXPECT_NE(failure.message().find("at most 256 colours"), std::string::npos)
            << failure.message();
    }
}

// The page writes the blocks around an animation's frames itself: they must
// be giflib's bytes, whatever the screen's size and the frames' delays.
TEST_F(OutputFormats, AnimationBlocksAreGiflibsBytes)
{
    const struct {
        int width, height;
        std::vector<int> delays;
    } cases[] = {
        {3, 2, {2}},
        {300, 1, {4, 255, 256, 65535}}, // widths and delays over a byte
        {1, 700, {10, 3}},
    };
    for (const auto &c : cases) {
        const std::string name = path("blocks.gif");
        std::vector<uint8_t> indices(static_cast<size_t>(c.width) * c.height);
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<uint8_t>(i * 7 % 216);
        {
            tessapint::OutputFile out(name);
            tessapint::GifWriter gif(out, c.width, c.height, tessapint::dither_palette(), true);
            for (int delay : c.delays)
                gif.add_frame(indices.data(), delay);
            gif.finish();
            out.commit();
        }
        std::vector<uint8_t> ours = tessapint::dither_animation_start(c.width, c.height);
        const std::vector<uint8_t> image = tessapint::encode_gif_image(indices.data(), c.width, c.height);
        for (int delay : c.delays) {
            const std::array<uint8_t, 8> control = tessapint::gif_frame_control(delay);
            ours.insert(ours.end(), control.begin(), control.end());
            ours.insert(ours.end(), image.begin(), image.end());
        }
        ours.push_back(0x3b);
        EXPECT_EQ(ours, read_file(name)) << c.width << "x" << c.height;
    }
}

// A Y4M video by hand: `frames` grey 4:4:4 frames after `header`.
std::string grey_video(const std::string &header, int width, int height, int frames)
{
    std::string video = "YUV4MPEG2 " + header + "\n";
    for (int i = 0; i < frames; ++i)
        video += "FRAME\n" + std::string(static_cast<size_t>(width) * height * 3, '\x80');
    return video;
}

void write_text(const std::string &file, const std::string &text)
{
    write_file(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// Over 50 fps a GIF keeps its duration and drops frames evenly, saying so;
// at 50 fps and below every frame stays.
TEST_F(OutputFormats, FastVideoBecomesA50FpsGif)
{
    const struct {
        const char *rate;
        int frames;
        const char *duration;
        const char *kept;
    } cases[] = {
        {"60:1", 6, "0.100000", "5"},
        {"60:1", 60, "1.000000", "50"},
        {"60000:1001", 120, "2.020000", "101"}, // 2.002 s, up to the next step
        {"100:1", 10, "0.100000", "5"},
        {"50:1", 10, "0.200000", "10"},
        {"30000:1001", 30, "1.000000", "30"}, // 1.001 s, rounded down
    };
    for (const auto &c : cases) {
        write_text(path("fast.y4m"),
                   grey_video(std::string("W4 H2 C444 F") + c.rate, 4, 2, c.frames));
        const tool_test::RunResult run = tool("fast.y4m fast.gif");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ffprobe("fast.gif", "format=duration"), std::string(c.duration) + "\n") << c.rate;
        EXPECT_EQ(ffprobe("fast.gif", "stream=nb_frames"), std::string(c.kept) + "\n") << c.rate;
        // One line when frames were dropped, nothing otherwise.
        const bool dropped = std::string(c.kept) != std::to_string(c.frames);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), dropped ? 1 : 0) << run.err;
        if (dropped) {
            EXPECT_NE(run.err.find("dropped evenly"), std::string::npos) << run.err;
        }
    }
}

// Rates and aspects that are not positive, or that a GIF cannot show, are
// refused by name with no output; unknown aspect 0:0 passes through.
TEST_F(OutputFormats, RatesOutOfRangeAreRefused)
{
    const struct {
        const char *header;
        const char *output;
        int status;
        const char *message;
    } cases[] = {
        {"W4 H2 C444 F1:100000000000000000", "out.gif", 1, "bad frame rate"},
        {"W4 H2 C444 F1:100000000000000000", "out.y4m", 1, "bad frame rate"},
        {"W4 H2 C444 F0:1", "out.y4m", 1, "bad frame rate '0:1'"},
        {"W4 H2 C444 F-25:1", "out.y4m", 1, "bad frame rate '-25:1'"},
        {"W4 H2 C444 F25:1 A-1:1", "out.y4m", 1, "bad aspect '-1:1'"},
        {"W4 H2 C444 F25:1 A1:0", "out.y4m", 1, "bad aspect '1:0'"},
        {"W4 H2 C444 F1:1000", "out.gif", 1, "at most 655.35 s"},
        {"W4 H2 C444 F1:1000", "out.y4m", 0, "F1:1000 Ip C444"},
        {"W4 H2 C444 F25:1 A0:0", "out.y4m", 0, "F25:1 Ip A0:0 C444"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(path(c.output));
        write_text(path("rate.y4m"), grey_video(c.header, 4, 2, 2));
        const tool_test::RunResult run = tool(std::string("rate.y4m ") + c.output);
        EXPECT_EQ(run.status, c.status) << c.header << ": " << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_FALSE(std::filesystem::exists(path(c.output))) << c.header;
        } else {
            const std::vector<uint8_t> out = read_file(path(c.output));
            EXPECT_NE(std::string(out.begin(), out.end()).find(c.message), std::string::npos)
                << c.header;
        }
    }
}

// A GIF cannot hold zero frames; a Y4M can (its header alone).
TEST_F(OutputFormats, VideoWithoutFramesIsNoGif)
{
    write_text(path("empty.y4m"), grey_video("W4 H2 C444 F25:1", 4, 2, 0));
    const tool_test::RunResult gif = tool("empty.y4m out.gif");
    EXPECT_EQ(gif.status, 1);
    EXPECT_NE(gif.err.find("no frames"), std::string::npos) << gif.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.gif")));
    EXPECT_EQ(tool("--format gif - out.dat < empty.y4m").status, 1);
    EXPECT_FALSE(std::filesystem::exists(path("out.dat")));

    ASSERT_EQ(tool("empty.y4m out.y4m").status, 0);
    EXPECT_EQ(read_file(path("out.y4m")).size(),
              std::string("YUV4MPEG2 W4 H2 F25:1 Ip C444 XYSCSS=444\n").size());
}

// One pixel wide, the half option leaves no region: the rows handed on are
// empty, in a fresh process whose buffers have never held a pixel.
TEST_F(OutputFormats, OnePixelWideVideoWithLeftHalf)
{
    write_text(path("thin.y4m"), grey_video("W1 H3 C444 F25:1", 1, 3, 2));
    for (const char *options : {"--left-half", "--left-half --through-plugin"}) {
        const tool_test::RunResult run = tool(std::string(options) + " thin.y4m thin-out.y4m");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> out = read_file(path("thin-out.y4m"));
        // Untouched: the same grey frames, 4:4:4 already.
        EXPECT_EQ(std::string(out.begin(), out.end()),
                  grey_video("W1 H3 F25:1 Ip C444 XYSCSS=444", 1, 3, 2))
            << options;
    }
}

} // namespace
