// Output names the file system refuses to look at (a loop of symbolic links,
// a name over the length limit, a folder that cannot be searched): one line
// that names the file and exit 1, never an abort; in a batch only the file
// concerned fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tool_fixture.h"

namespace {

class OutputPathErrors : public tool_test::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        ASSERT_EQ(tool("--demo a.png --quiet").status, 0);
        std::filesystem::create_symlink("loop", path("loop"));
    }
};

struct Case {
    std::string arguments;
    int status;
    std::string err; // the whole of stderr
};

const std::string too_long(300, 'x');
// Its output's name, the stem and ".png", is one byte over NAME_MAX; the
// input's own name is within it.
const std::string long_stem(252, 'y');

TEST_F(OutputPathErrors, OneLineNamingTheFile)
{
    ASSERT_EQ(tool("--demo " + long_stem + ".b --quiet --format png").status, 0);
    const Case cases[] = {
        {"-n a.png loop/x.png", 1,
         "tessapint: cannot write loop/x.png: Too many levels of symbolic links\n"},
        {"-n a.png loop", 1, "tessapint: cannot write loop: Too many levels of symbolic links\n"},
        {"-n a.png " + too_long + ".png", 1,
         "tessapint: cannot write " + too_long + ".png: File name too long\n"},
        {"a.png -o loop", 1,
         "tessapint: cannot make the output folder loop: Too many levels of symbolic links\n"},
        {"-n a.png -o loop/sub", 1,
         "tessapint: cannot make the output folder loop/sub: Too many levels of symbolic "
         "links\n"},
        {"a.png -o a.png/sub", 1,
         "tessapint: cannot make the output folder a.png/sub: Not a directory\n"},
        // In a batch, only the file whose output cannot be looked at fails.
        {"-n a.png " + long_stem + ".b -o out --quiet", 1,
         "tessapint: " + long_stem + ".b: cannot write out/" + long_stem +
             ".png: File name too long\n"
             "tessapint: 1 of 2 files dithered into out, 1 failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const tool_test::RunResult run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(std::filesystem::exists(path("out/a.png")));
}

// A folder that can be read but not searched. Root searches any folder, so
// as root the tool runs as nobody.
TEST_F(OutputPathErrors, FolderThatCannotBeSearched)
{
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path("a.png").c_str(), 0644), 0);
    std::filesystem::create_directory(path("locked"));
    ASSERT_EQ(::chmod(path("locked").c_str(), 0444), 0);
    const std::string as_user =
        ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const Case cases[] = {
        {"-n a.png locked/x.png", 1, "tessapint: cannot write locked/x.png: Permission denied\n"},
        {"a.png -o locked/out", 1,
         "tessapint: cannot make the output folder locked/out: Permission denied\n"},
        {"-n a.png -o locked/out", 1,
         "tessapint: cannot make the output folder locked/out: Permission denied\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const tool_test::RunResult run =
            shell(as_user + "'" + TESSAPINT_TOOL + "' " + c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
}

} // namespace
