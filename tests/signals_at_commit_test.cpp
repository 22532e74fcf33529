// Signals that come while an output is being put in place, on the tool's
// multi-threaded paths: FFmpeg's decoding threads, or the other worker of a
// batch, are running when the signal comes. strace holds the committing
// thread just after it has linked the finished file to a name, long enough
// for the signal to land in the middle of the commit every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool_fixture.h"

using tool_test::read_file;
using tool_test::write_file;

namespace {

const std::vector<uint8_t> old_output = {'o', 'l', 'd'};

// But the tool's captured standard error and its process number.
std::set<std::string> names_in(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    names.erase(".stderr");
    names.erase("tool.pid");
    return names;
}

class SignalsAtCommit : public tool_test::ToolTest {
protected:
    // Runs the tool with `args` under strace, which delays the return of
    // every linkat by half a second; sends `signal` as soon as a new name
    // shows in `out_folder`, which is then the output or its hidden
    // staging name, and returns how the tool ended.
    tool_test::Finished run_held_after_link(const std::vector<std::string> &args,
                                            const std::string &out_folder, int signal)
    {
        const std::string pid_file = path("tool.pid");
        std::vector<std::string> words = {
            STRACE, "-f", "-qq", "-o", "/dev/null", "--seccomp-bpf", "-e", "trace=linkat",
            "-e", "inject=linkat:delay_exit=500000", "--", "/bin/sh", "-c",
            // The shell becomes the tool, so its process number is the tool's.
            // The leak checker cannot run in a process that is traced.
            "echo $$ > \"$0\"; export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0; "
            "exec \"$@\"",
            pid_file, TESSAPINT_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        const std::set<std::string> before = names_in(out_folder);
        const pid_t tracer = start_program(words);
        bool linked = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!linked && std::chrono::steady_clock::now() < deadline) {
            linked = names_in(out_folder) != before;
            if (!linked)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(linked) << "nothing was linked into " << out_folder
                            << " (the test needs strace)";
        pid_t tool = -1;
        std::ifstream(pid_file) >> tool;
        EXPECT_GT(tool, 0);
        if (linked && tool > 0) {
            EXPECT_EQ(kill(tool, signal), 0);
        }
        const tool_test::Finished end = finish_tool(tracer);
        std::filesystem::remove(pid_file);
        return end;
    }
};

// One output: once it is in place the run has succeeded, whatever thread
// the signal reaches, and nothing is left beside it. A batch: the signal
// stops it, with the file being committed in place, the others complete or
// as they were, and no staging file anywhere.
TEST_F(SignalsAtCommit, OutputInPlaceAndNothingLeftBehind)
{
    make("-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10 -pix_fmt yuv420p -c:v libx264 "
         "in.mp4");
    make("-f lavfi -i testsrc2=size=16x16 -frames:v 1 a.jpg");
    make("-f lavfi -i testsrc2=size=1600x1200 -frames:v 1 b.jpg");
    ASSERT_EQ(tool("--quiet --jobs 4 in.mp4 reference.gif").status, 0);
    ASSERT_EQ(tool("--quiet --jobs 2 a.jpg b.jpg -o reference").status, 0);
    const std::vector<std::string> batch_outputs = {"a.png", "b.png"};

    const struct {
        bool batch;
        bool outputs_exist;
        int signal;
    } cases[] = {
        {false, false, SIGTERM}, {false, true, SIGINT},  {false, false, SIGUSR1},
        {false, true, SIGPIPE},  {true, false, SIGQUIT}, {true, true, SIGTERM},
        {true, true, SIGUSR1},
    };
    for (const auto &c : cases) {
        const std::string label = std::string(sigabbrev_np(c.signal)) +
                                  (c.batch ? " in a batch of JPEGs" : " in MP4 to GIF") +
                                  (c.outputs_exist ? ", over old outputs" : ", new outputs");
        if (!c.batch) {
            if (c.outputs_exist)
                write_file(path("out.gif"), old_output);
            const tool_test::Finished end = run_held_after_link(
                {"--quiet", "--jobs", "4", path("in.mp4"), path("out.gif")}, dir_.string(),
                c.signal);
            EXPECT_EQ(end.status, 0) << label << ": " << end.err;
            EXPECT_EQ(end.err.find("stopped"), std::string::npos) << label << ": " << end.err;
            EXPECT_EQ(read_file(path("out.gif")), read_file(path("reference.gif"))) << label;
            EXPECT_EQ(names_in(dir_.string()),
                      (std::set<std::string>{"a.jpg", "b.jpg", "in.mp4", "out.gif",
                                             "reference", "reference.gif"}))
                << label;
            std::filesystem::remove(path("out.gif"));
            continue;
        }
        std::filesystem::create_directory(path("out"));
        if (c.outputs_exist)
            for (const std::string &name : batch_outputs)
                write_file(path("out/" + name), old_output);
        // The small a.jpg is committed first, while the other worker is still
        // busy with b.jpg.
        const tool_test::Finished end = run_held_after_link(
            {"--quiet", "--jobs", "2", path("a.jpg"), path("b.jpg"), "-o", path("out")},
            path("out"), c.signal);
        EXPECT_EQ(end.status, 128 + c.signal) << label << ": " << end.err;
        EXPECT_FALSE(end.signalled) << label;
        EXPECT_NE(end.err.find(std::string("stopped by SIG") + sigabbrev_np(c.signal)),
                  std::string::npos)
            << label << ": " << end.err;
        const std::set<std::string> left = names_in(path("out"));
        for (const std::string &name : left)
            EXPECT_NE(std::count(batch_outputs.begin(), batch_outputs.end(), name), 0)
                << label << ": " << name << " left";
        EXPECT_EQ(read_file(path("out/a.png")), read_file(path("reference/a.png"))) << label;
        for (const std::string &name : batch_outputs) {
            if (!left.count(name)) {
                EXPECT_FALSE(c.outputs_exist) << label << ": " << name << " removed";
                continue;
            }
            const std::vector<uint8_t> bytes = read_file(path("out/" + name));
            EXPECT_TRUE(bytes == read_file(path("reference/" + name)) ||
                        (c.outputs_exist && bytes == old_output))
                << label << ": " << name << " is neither the old file nor the new one";
        }
        std::filesystem::remove_all(path("out"));
    }
}

} // namespace
