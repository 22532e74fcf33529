// Which frames a video keeps and how long a GIF shows each, seen through the
// tool: the same clip read by the tool's own Y4M reader and through FFmpeg's
// libraries (--width at the clip's own size, or another container) must come
// out the same.
#include <gif_lib.h>

#include <string>
#include <vector>

#include "tests/tool_fixture.h"

namespace {

using tool_test::read_file;
using tool_test::RunResult;

// A grey 4x2 4:4:4 Y4M clip.
std::string grey_clip(const std::string &rate, int frames)
{
    std::string video = "YUV4MPEG2 W4 H2 C444 F" + rate + "\n";
    for (int i = 0; i < frames; ++i)
        video += "FRAME\n" + std::string(4 * 2 * 3, static_cast<char>(0x80 + i));
    return video;
}

// Each frame's delay in hundredths; empty when the file is no GIF.
std::vector<int> gif_delays(const std::string &file)
{
    int error = 0;
    GifFileType *gif = DGifOpenFileName(file.c_str(), &error);
    if (gif == nullptr)
        return {};
    std::vector<int> delays;
    if (DGifSlurp(gif) == GIF_OK) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            GraphicsControlBlock control;
            DGifSavedExtensionToGCB(gif, i, &control);
            delays.push_back(control.DelayTime);
        }
    }
    DGifCloseFile(gif, &error);
    return delays;
}

// The frame count and the F tag of a Y4M file.
std::pair<long long, std::string> y4m_frames(const std::string &file)
{
    const std::vector<uint8_t> bytes = read_file(file);
    const std::string text(bytes.begin(), bytes.end());
    const size_t rate = text.find(" F");
    const std::string tag =
        rate == std::string::npos ? "" : text.substr(rate + 2, text.find_first_of(" \n", rate + 1) - rate - 2);
    long long frames = 0;
    for (size_t at = text.find("FRAME\n"); at != std::string::npos; at = text.find("FRAME\n", at + 1))
        ++frames;
    return {frames, tag};
}

class VideoTiming : public tool_test::ToolTest {
protected:
    void write_clip(const std::string &name, const std::string &rate, int frames)
    {
        const std::string video = grey_clip(rate, frames);
        tool_test::write_file(path(name), std::vector<uint8_t>(video.begin(), video.end()));
    }
};

// Both readers: the tool's own, and FFmpeg's (a scale to the same size
// sends a Y4M through it).
const char *const both_paths[] = {"", "--width 4 "};

// --fps keeps the first frame however short the frames are.
TEST_F(VideoTiming, FpsAlwaysKeepsTheFirstFrame)
{
    write_clip("quick.y4m", "1000000:1", 3);
    for (const char *via : both_paths) {
        SCOPED_TRACE(via);
        const RunResult gif = tool(std::string(via) + "--fps 0.01 quick.y4m quick.gif");
        ASSERT_EQ(gif.status, 0) << gif.err;
        EXPECT_EQ(gif_delays(path("quick.gif")), std::vector<int>{10000});
        const RunResult y4m = tool(std::string(via) + "--fps 0.01 quick.y4m quick-out.y4m");
        ASSERT_EQ(y4m.status, 0) << y4m.err;
        EXPECT_EQ(y4m_frames(path("quick-out.y4m")), std::make_pair(1LL, std::string("1:100")));
    }
}

// A frame longer than a GIF delay holds (655.35 s) is refused on every path,
// never written with a delay that wrapped around.
TEST_F(VideoTiming, FramesTooSlowForAGifAreRefusedOnEveryPath)
{
    write_clip("slow.y4m", "1:700", 2);
    make("-i slow.y4m -c:v ffv1 slow.mkv");
    for (const std::string input : {"slow.y4m", "--width 4 slow.y4m", "slow.mkv"}) {
        SCOPED_TRACE(input);
        const RunResult run = tool(input + " slow.gif");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("at most 655.35 s"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path("slow.gif")));
        // Y4M holds any rate.
        EXPECT_EQ(tool(input + " slow-out.y4m").status, 0);
    }
}

// The same 59.94 fps clip from Y4M and from Matroska (whose timestamps are
// whole milliseconds) keeps the same frames for the same time, and --quiet
// silences the notice of frames dropped for GIF's 50 fps on both.
TEST_F(VideoTiming, EveryReaderGivesTheSameGif)
{
    write_clip("fast.y4m", "60000:1001", 30);
    make("-i fast.y4m -c:v ffv1 fast.mkv");
    // 30 frames at 59.94 fps last 0.5005 s: 26 steps of 2 hundredths begin
    // within it, and the last shows until 0.52 s.
    const std::vector<int> expected(26, 2);
    for (const std::string input : {"fast.y4m", "--width 4 fast.y4m", "fast.mkv"}) {
        SCOPED_TRACE(input);
        const RunResult told = tool(input + " fast.gif");
        ASSERT_EQ(told.status, 0) << told.err;
        EXPECT_EQ(gif_delays(path("fast.gif")), expected);
        EXPECT_EQ(told.err,
                  "tessapint: a GIF plays at most 50 fps: 4 of the 30 frames were dropped evenly\n");
        const RunResult quiet = tool("--quiet " + input + " fast.gif");
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "");
    }
}

} // namespace
