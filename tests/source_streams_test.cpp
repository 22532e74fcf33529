// What the tool takes from a source as a user hands it over: the picture
// stream of a file that also holds sound, a file on standard input or
// through a pipe, and the rate of a video whose frames come at uneven times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tool_fixture.h"

namespace {

using tool_test::read_file;

class SourceStreams : public tool_test::ToolTest {};

// A sound track beside the pictures, before or after them in the file,
// changes nothing in what is written.
TEST_F(SourceStreams, SoundTracksAreLeftOut)
{
    const struct {
        const char *name, *extension, *encode, *output;
    } cases[] = {
        {"MP4, sound first", "mp4", "-map 1:a -map 0:v -c:v libx264 -pix_fmt yuv420p -c:a aac",
         "out.gif"},
        {"MKV, sound first", "mkv", "-map 1:a -map 0:v -c:v libx264 -pix_fmt yuv420p -c:a aac",
         "out.y4m"},
        {"WebM, pictures first", "webm",
         "-map 0:v -map 1:a -c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus", "out.gif"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sound = std::string("sound.") + c.extension;
        const std::string silent = std::string("silent.") + c.extension;
        // Sound longer than the pictures, so packets of it come all along.
        make(std::string("-f lavfi -i testsrc2=size=96x64:rate=10:duration=0.6 -f lavfi -i "
                         "sine=duration=1 ") +
             c.encode + " " + sound);
        make("-i " + sound + " -map 0:v -c copy " + silent);
        const tool_test::RunResult with_sound = tool(sound + " " + c.output);
        ASSERT_EQ(with_sound.status, 0) << with_sound.err;
        EXPECT_EQ(with_sound.err, "");
        EXPECT_EQ(ffprobe(c.output, "stream=nb_read_frames", "-count_frames"), "6\n");
        const std::string silent_output = std::string("silent-") + c.output;
        const tool_test::RunResult without = tool(silent + " " + silent_output);
        ASSERT_EQ(without.status, 0) << without.err;
        EXPECT_EQ(read_file(path(c.output)), read_file(path(silent_output)));
    }
}

// A picture or a video on standard input, from a file or through a pipe,
// to a file or to standard output, gives the bytes its file's name gives.
TEST_F(SourceStreams, StandardInputAndPipesGiveWhatTheFileGives)
{
    make("-f lavfi -i testsrc2=size=96x64 -frames:v 1 -q:v 3 photo.jpg");
    make("-f lavfi -i testsrc2=size=96x64 -frames:v 1 -c:v libwebp photo.webp");
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 4 -c:v libx264 -pix_fmt yuv420p "
         "clip.mkv");
    const struct {
        const char *file;
        bool through_pipe; // else standard input is the file itself
        const char *arguments, *output;
    } cases[] = {
        {"photo.jpg", false, "- piped.png", "piped.png"},
        {"photo.jpg", false, "- - > piped.png", "piped.png"},
        {"photo.jpg", true, "- piped.png", "piped.png"},
        {"photo.jpg", true, "- - > piped.png", "piped.png"},
        {"photo.jpg", true, "--format gif - - > piped.gif", "piped.gif"},
        {"photo.webp", true, "- piped.png", "piped.png"},
        {"clip.mkv", true, "- piped.gif", "piped.gif"},
        {"clip.mkv", true, "--format y4m - - > piped.y4m", "piped.y4m"},
    };
    for (const auto &c : cases) {
        const std::string file = c.file, output = c.output;
        SCOPED_TRACE(file + (c.through_pipe ? " through a pipe: " : " on standard input: ") +
                     c.arguments);
        const std::string named = "named" + output.substr(output.find('.'));
        ASSERT_EQ(tool(file + " " + named).status, 0);
        const tool_test::RunResult run =
            c.through_pipe ? shell("cat " + file + " | '" + TESSAPINT_TOOL + "' " + c.arguments)
                           : tool(std::string(c.arguments) + " < " + file);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(path(output)), read_file(path(named)));
    }
}

// A video whose frames come at uneven times runs at its average rate:
// frames in pairs a hundredth of a second apart, a pair every tenth, are 20
// frames a second, not the 100 their closest pair suggests.
TEST_F(SourceStreams, UnevenFramesRunAtTheirAverageRate)
{
    make("-f lavfi -i testsrc2=size=32x32:rate=100 -frames:v 40 "
         "-vf select='lt(mod(n\\,10)\\,2)' -fps_mode vfr -c:v libx264 -pix_fmt yuv420p "
         "uneven.mp4");
    const std::string rates = ffprobe("uneven.mp4", "stream=r_frame_rate,avg_frame_rate");
    ASSERT_EQ(rates.substr(0, rates.find('\n')), "100/1") << "the closest pair's rate";
    std::string average = rates.substr(rates.find('\n') + 1);
    average = average.substr(0, average.find('\n'));
    ASSERT_NE(average, "100/1");
    const double average_fps = std::stod(average) / std::stod(average.substr(average.find('/') + 1));
    ASSERT_GT(average_fps, 19);
    ASSERT_LT(average_fps, 22);

    // Y4M tells the average rate.
    ASSERT_EQ(tool("uneven.mp4 out.y4m").status, 0);
    const std::vector<uint8_t> y4m = read_file(path("out.y4m"));
    std::string rate = "F" + average;
    rate[rate.find('/')] = ':';
    EXPECT_EQ(std::string(y4m.begin(), std::find(y4m.begin(), y4m.end(), '\n')),
              "YUV4MPEG2 W32 H32 " + rate + " Ip C444 XYSCSS=444");

    // A limit over the average keeps every frame, however close two come.
    for (const char *limit : {"--fps 30", "--fps 40"}) {
        SCOPED_TRACE(limit);
        const tool_test::RunResult run = tool(std::string(limit) + " uneven.mp4 out.gif");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(tool_test::read_gif(read_file(path("out.gif"))).frames.size(), 40u);
    }
}

} // namespace
