// A limit on the size of the files the tool may write (ulimit -f): the
// output that would pass it fails with one line naming it, nothing of it is
// left, and a batch goes on with its other files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/output_file.h"
#include "tests/tool_fixture.h"

using tool_test::read_file;
using tool_test::write_file;

namespace {

const std::vector<uint8_t> old_output = {'o', 'l', 'd'};

class FileSizeLimit : public tool_test::ToolTest {};

TEST_F(FileSizeLimit, FailsThatOutputInOneLineAndLeavesNothing)
{
    // A 250 KB Y4M, whose GIF takes 75 KB and whose 4:4:4 Y4M takes 490 KB,
    // both over the limit set below; the PNG of a few hundred bytes fits.
    make("-f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 40 -pix_fmt yuv420p "
         "-f yuv4mpegpipe big.y4m");
    make("-f lavfi -i testsrc2=size=8x8 -frames:v 1 small.png");
    const struct {
        std::string args;
        std::string output;    // the one that is too large
        bool output_exists;
        std::vector<std::string> written; // outputs made all the same
    } cases[] = {
        {"big.y4m out.y4m", "out.y4m", false, {}},
        {"big.y4m out.y4m", "out.y4m", true, {}},
        {"big.y4m out.gif", "out.gif", true, {}},
        {"--jobs 2 small.png big.y4m -o out", "out/big.gif", false, {"out/small.png"}},
        {"--jobs 1 big.y4m small.png -o out", "out/big.gif", true, {"out/small.png"}},
    };
    for (const auto &c : cases) {
        std::filesystem::create_directory(path("out"));
        if (c.output_exists)
            write_file(path(c.output), old_output);
        // Blocks of 512 bytes in dash, 1024 in bash: 30 or 60 KiB.
        const tool_test::RunResult run =
            shell(std::string("ulimit -f 60 && '") + TESSAPINT_TOOL + "' --quiet " + c.args);
        EXPECT_EQ(run.status, 1) << c.args << ": " << run.err;
        const std::string line = "cannot write " + c.output + ": File too large";
        EXPECT_NE(run.err.find(line), std::string::npos) << c.args << ": " << run.err;
        // Its own line, and a batch's summary line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.written.empty() ? 1 : 2)
            << c.args << ": " << run.err;
        for (const std::string &made : c.written)
            EXPECT_TRUE(std::filesystem::exists(path(made))) << c.args << ": " << made;
        std::vector<std::string> expected = {"big.y4m", "out", "small.png"};
        if (c.output_exists && c.output.find('/') == std::string::npos)
            expected.push_back(c.output);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folder(), expected) << c.args;
        std::vector<std::string> in_out;
        for (const auto &entry : std::filesystem::directory_iterator(path("out")))
            in_out.push_back("out/" + entry.path().filename().string());
        std::vector<std::string> expected_in_out = c.written;
        if (c.output_exists && c.output.starts_with("out/"))
            expected_in_out.push_back(c.output);
        std::sort(in_out.begin(), in_out.end());
        std::sort(expected_in_out.begin(), expected_in_out.end());
        EXPECT_EQ(in_out, expected_in_out) << c.args;
        if (c.output_exists) {
            EXPECT_EQ(read_file(path(c.output)), old_output) << c.args;
        }
        std::filesystem::remove_all(path("out"));
        std::filesystem::remove(path(c.output));
    }
}

// Where the output is staged under a name, that file goes too.
TEST(FileSizeLimitNamedStaging, StagedFileRemoved)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tessapint-fsize-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string out_path = (dir / "out.png").string();
    const pid_t child = fork();
    if (child == 0) {
        tessapint::install_signal_cleanup();
        const struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            tessapint::OutputFile out(out_path, tessapint::OutputFile::Staging::named);
            out.write(std::string(10000, 'x'));
            out.commit();
        } catch (const tessapint::Failure &failure) {
            _exit(failure.message() == "cannot write " + out_path + ": File too large" ? 1 : 98);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by " << sigabbrev_np(WTERMSIG(status));
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

} // namespace
