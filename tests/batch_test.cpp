// Many files at once (-o DIR), --no-clobber, and the options that size and
// time the output (--width, --height, --fps), on files ffmpeg makes here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using tool_test::read_file;
using tool_test::write_file;

class BatchTest : public tool_test::ToolTest {
protected:
    // "WIDTHxHEIGHT FRAMES DURATION" of a file, as ffprobe reads it.
    std::string probe(const std::string &file)
    {
        std::string line = ffprobe(file, "stream=width,height,nb_read_frames",
                                   "-count_frames -show_entries format=duration");
        std::replace(line.begin(), line.end(), '\n', ' ');
        return line;
    }

    void make_inputs()
    {
        make("-f lavfi -i testsrc2=size=64x48 -frames:v 1 a.jpg");
        make("-f lavfi -i testsrc2=size=64x48 -frames:v 1 b.png");
        make("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 5 -c:v libx264 -pix_fmt yuv420p "
             "c.mp4");
        make("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 3 -f yuv4mpegpipe d.y4m");
        write_file(path("bad.txt"), {'n', 'o', 't', '\n'});
    }
};

TEST_F(BatchTest, OneBadFileAmongGoodOnes)
{
    make_inputs();
    const tool_test::RunResult run = tool("a.jpg b.png bad.txt c.mp4 d.y4m -o out");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(folder("out"), (std::vector<std::string>{"a.png", "b.png", "c.gif", "d.gif"}));
    // One line for the bad file, one summary.
    EXPECT_EQ(run.err, "tessapint: bad.txt: not a picture or video this tool reads (it reads "
                       "PNG, JPEG, WebP, GIF, APNG, BMP, TIFF, AVIF and other still images; MP4, "
                       "MOV, MKV, WebM, AVI, MPEG-TS, Ogg and Y4M videos)\n"
                       "tessapint: 4 of 5 files dithered into out, 1 failed\n");
    EXPECT_EQ(probe("out/c.gif"), "64 48 5 0.500000 ");
    EXPECT_EQ(probe("out/d.gif"), "64 48 3 0.300000 ");

    // Each output is what the single-file form writes, whatever the jobs.
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const tool_test::RunResult again =
            tool(std::string("--jobs ") + jobs + " a.jpg b.png c.mp4 d.y4m -o again --quiet");
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        for (const auto &[input, output] :
             std::vector<std::pair<std::string, std::string>>{
                 {"a.jpg", "a.png"}, {"b.png", "b.png"}, {"c.mp4", "c.gif"}, {"d.y4m", "d.gif"}}) {
            ASSERT_EQ(tool(input + " single." + output.substr(2)).status, 0);
            EXPECT_EQ(read_file(path("again/" + output)), read_file(path("single." + output.substr(2))))
                << output;
        }
        std::filesystem::remove_all(path("again"));
    }
}

TEST_F(BatchTest, NamesFormatsAndNoClobber)
{
    make_inputs();
    make("-f lavfi -i testsrc2=size=64x48 -frames:v 1 a.webp");
    // Inputs whose names would clash keep their extension; --format sets
    // every output's.
    tool_test::RunResult run = tool("a.jpg a.webp c.mp4 --format gif -o out");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder("out"), (std::vector<std::string>{"a.jpg.gif", "a.webp.gif", "c.gif"}));
    EXPECT_EQ(run.err, "tessapint: 3 of 3 files dithered into out\n");

    write_file(path("out/c.gif"), {'o', 'l', 'd'});
    std::filesystem::remove(path("out/a.jpg.gif"));
    run = tool("-n a.jpg a.webp c.mp4 --format gif -o out");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(path("out/c.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(std::filesystem::exists(path("out/a.jpg.gif")));
    EXPECT_NE(run.err.find("tessapint: out/c.gif exists; left as it is (--no-clobber)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 of 3 files dithered into out, 2 left as they were (--no-clobber)"),
              std::string::npos)
        << run.err;

    // The single-file form too.
    write_file(path("one.png"), {'o', 'l', 'd'});
    run = tool("--no-clobber a.jpg one.png");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "tessapint: one.png exists; left as it is (--no-clobber)\n");
    EXPECT_EQ(read_file(path("one.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    // A video asked to be PNG fails on its own; the pictures go on.
    run = tool("a.jpg c.mp4 --format png -o pngs");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(folder("pngs"), std::vector<std::string>{"a.png"});
}

TEST_F(BatchTest, WidthHeightAndFps)
{
    make("-f lavfi -i testsrc2=size=96x64 -frames:v 1 photo.jpg");
    make("-f lavfi -i testsrc2=size=96x64 -frames:v 1 photo.png");
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 20 -c:v libx264 -pix_fmt yuv420p "
         "clip.mp4");
    make("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 20 -f yuv4mpegpipe clip.y4m");
    make("-f lavfi -i testsrc2=size=32x32:rate=100 -frames:v 20 -c:v libx264 -pix_fmt yuv420p "
         "fast.mp4");
    const struct {
        const char *arguments, *output, *probed;
    } cases[] = {
        {"photo.jpg --width 48", "w.png", "48 32 1 N/A "},
        {"photo.jpg --height 16", "h.png", "24 16 1 N/A "},
        {"photo.png --width 48", "pw.png", "48 32 1 N/A "},
        {"photo.jpg --width 30 --height 50", "wh.gif", "30 50 1 0.100000 "},
        {"clip.mp4 --width 48", "clip.gif", "48 32 20 2.000000 "},
        // Half the frames, each shown twice as long.
        {"clip.mp4 --fps 5", "five.gif", "96 64 10 2.000000 "},
        {"clip.mp4 --fps 5", "five.y4m", "96 64 10 2.000000 "},
        {"clip.y4m --fps 5", "y5.gif", "96 64 10 2.000000 "},
        {"clip.y4m --fps 5", "y5.y4m", "96 64 10 2.000000 "},
        {"clip.y4m --width 48", "yw.gif", "48 32 20 2.000000 "},
        // A rate at or over the source's keeps every frame.
        {"clip.mp4 --fps 30", "thirty.gif", "96 64 20 2.000000 "},
        // GIF shows at most 50 fps: half of a 100 fps clip.
        {"fast.mp4", "fast.gif", "32 32 10 0.200000 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const tool_test::RunResult run = tool(std::string(c.arguments) + " " + c.output);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(probe(c.output), c.probed);
        // Frames dropped for GIF's sake, not asked for, are told.
        EXPECT_EQ(run.err, std::string(c.output) == "fast.gif"
                               ? "tessapint: a GIF plays at most 50 fps: 10 of the 20 frames "
                                 "were dropped evenly\n"
                               : "");
    }
    EXPECT_EQ(tool("clip.mp4 --fps 0 x.gif").status, 2);
    EXPECT_EQ(tool("clip.mp4 --width 0 x.gif").status, 2);
    EXPECT_EQ(tool("clip.mp4 --height 20000 x.gif").status, 2);
}

} // namespace

namespace {

// A batch stays stoppable after its first output is in place: the signal is
// not held for the rest of the run, as it is after a single output.
TEST_F(BatchTest, StoppableAfterTheFirstOutput)
{
    ASSERT_EQ(tool("--demo a.png --quiet").status, 0);
    // The second input never comes: the tool waits on it once a.png is done.
    ASSERT_EQ(mkfifo(path("b.y4m").c_str(), 0600), 0);
    const pid_t pid = start_tool({"--jobs", "1", path("a.png"), path("b.y4m"), "-o", path("out")});
    for (int tries = 0; tries < 1000 && !std::filesystem::exists(path("out/a.png")); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(path("out/a.png")));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    bool exited = false;
    for (int tries = 0; tries < 500 && !exited; ++tries) {
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        exited = info.si_pid == pid;
        if (!exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited)
        kill(pid, SIGKILL);
    const tool_test::Finished end = finish_tool(pid);
    EXPECT_TRUE(exited) << "SIGTERM was held after the first output";
    EXPECT_EQ(end.status, 128 + SIGTERM) << end.err;
    EXPECT_NE(end.err.find("stopped by SIGTERM"), std::string::npos) << end.err;
}

} // namespace
