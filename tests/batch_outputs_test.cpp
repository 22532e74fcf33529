// Where a batch writes: no two inputs end in one output, no output lands on
// an input of the same batch, every failure names its input, and standard
// input is no batch input; inputs listed with --files-from are held to the
// same rules as those on the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using tool_test::read_file;

class BatchOutputs : public tool_test::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        make("-f lavfi -i testsrc2=size=64x48 -frames:v 1 a.jpg");
        std::filesystem::create_directories(path("d1"));
        std::filesystem::create_directories(path("d2"));
        std::filesystem::copy_file(path("a.jpg"), path("d1/a.jpg"));
        make("-f lavfi -i testsrc=size=64x48 -frames:v 1 d2/a.jpg");
        make("-f lavfi -i testsrc=size=32x32 -frames:v 1 keep.png");
        make("-f lavfi -i testsrc2=size=32x32 -frames:v 1 q.jpg");
        make("-f lavfi -i testsrc2=size=32x32 -frames:v 1 q.webp");
    }
};

// The later of two inputs that would share an output fails by name, before
// anything is written; an output that is an input of the batch, by any name,
// is never written.
// stderr's lines with all but the last (the summary) sorted.
std::vector<std::string> failures_in_any_order(const std::string &err)
{
    std::vector<std::string> lines;
    std::istringstream stream(err);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    if (!lines.empty())
        std::sort(lines.begin(), lines.end() - 1);
    return lines;
}

TEST_F(BatchOutputs, OutputsAreDistinctAndNeverAnInput)
{
    const struct {
        const char *setup;     // shell commands run first, in the scratch folder
        const char *arguments;
        const char *err;       // the whole of stderr
        std::vector<std::string> listing; // of out/ afterwards
    } cases[] = {
        {"", "d1/a.jpg d2/a.jpg -o out",
         "tessapint: d2/a.jpg: would have the same output as d1/a.jpg: out/a.jpg.png or .gif\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.jpg.png"}},
        {"", "-n d1/a.jpg d2/a.jpg -o out",
         "tessapint: d2/a.jpg: would have the same output as d1/a.jpg: out/a.jpg.png or .gif\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.jpg.png"}},
        {"", "--format png d1/a.jpg d2/a.jpg --jobs 2 -o out",
         "tessapint: d2/a.jpg: would have the same output as d1/a.jpg: out/a.jpg.png\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.jpg.png"}},
        {"", "d1/a.jpg ./d1/../d1/a.jpg -o out",
         "tessapint: ./d1/../d1/a.jpg: would have the same output as d1/a.jpg: out/a.jpg.png "
         "or .gif\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.jpg.png"}},
        // An old output that is reached through a link to another's name.
        {"mkdir out && cp keep.png out/y.png && ln -s y.png out/a.png", "d1/a.jpg y.jpg -o out",
         "tessapint: y.jpg: would have the same output as d1/a.jpg: out/y.png\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.png", "y.png"}},
        // The input by another name: a hard link, then a symbolic link. Same
        // device and inode is the same file; an inode number alone is not
        // (the table of the plan below has that case).
        {"mkdir out && ln keep.png out/a.png", "d1/a.jpg keep.png -o out",
         "tessapint: d1/a.jpg: output out/a.png is the input keep.png; refusing to overwrite it\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.png", "keep.png"}},
        {"mkdir out && ln -s ../keep.png out/a.png", "d1/a.jpg keep.png -o out",
         "tessapint: d1/a.jpg: output out/a.png is the input keep.png; refusing to overwrite it\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.png", "keep.png"}},
        // The input is where an earlier input's output would go, and its own
        // output is itself.
        {"mkdir out && cp keep.png out/q.jpg.png", "q.jpg q.webp out/q.jpg.png -o out",
         "tessapint: q.jpg: output out/q.jpg.png is the input out/q.jpg.png; refusing to "
         "overwrite it\n"
         "tessapint: out/q.jpg.png: output out/q.jpg.png is the input file; refusing to "
         "overwrite it\n"
         "tessapint: 1 of 3 files dithered into out, 2 failed\n",
         {"q.jpg.png", "q.webp.png"}},
    };
    const std::vector<uint8_t> keep = read_file(path("keep.png"));
    ASSERT_EQ(tool("d1/a.jpg first.png").status, 0);
    const std::vector<uint8_t> first = read_file(path("first.png"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        std::filesystem::remove_all(path("out"));
        ASSERT_EQ(shell(*c.setup ? c.setup : "true").status, 0);
        std::filesystem::copy_file(path("a.jpg"), path("y.jpg"),
                                   std::filesystem::copy_options::overwrite_existing);
        const tool_test::RunResult run = tool(c.arguments);
        EXPECT_EQ(run.status, 1);
        // Files fail on whichever job takes them, so two failures may be
        // told in either order; the summary is always last.
        EXPECT_EQ(failures_in_any_order(run.err), failures_in_any_order(c.err)) << run.err;
        EXPECT_EQ(folder("out"), c.listing);
        // Neither an input nor the earlier input's output was written over.
        EXPECT_EQ(read_file(path("keep.png")), keep);
        for (const char *name : {"out/a.jpg.png", "out/a.png"}) {
            if (std::string(c.setup).empty() && std::filesystem::exists(path(name))) {
                EXPECT_EQ(read_file(path(name)), first) << name;
            }
        }
        if (std::filesystem::exists(path("out/q.jpg.png"))) {
            EXPECT_EQ(read_file(path("out/q.jpg.png")), keep);
        }
        if (std::filesystem::exists(path("out/y.png"))) {
            EXPECT_NE(read_file(path("out/y.png")), keep);
        }
    }
}

// The single form too refuses its input under another name. Files are the
// same when device and inode are; a test cannot make one inode number on two
// devices here, so that half is in the table of OutputPlan, which shares
// FileId with this check.
TEST_F(BatchOutputs, SingleOutputOntoItsInputByAnotherName)
{
    ASSERT_EQ(shell("ln keep.png hard.png && ln -s keep.png soft.png && mkdir sub && "
                    "ln -s ../keep.png sub/up.png")
                  .status,
              0);
    const std::vector<uint8_t> keep = read_file(path("keep.png"));
    for (const char *output : {"hard.png", "soft.png", "sub/up.png", "sub/../keep.png"}) {
        SCOPED_TRACE(output);
        const tool_test::RunResult run = tool(std::string("keep.png ") + output);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string("tessapint: output ") + output +
                               " is the input file; refusing to overwrite it\n");
        EXPECT_EQ(read_file(path("keep.png")), keep);
    }
}

// Each failure of a batch starts with its input's name, once, whichever
// reader found it.
TEST_F(BatchOutputs, EveryFailureNamesItsInput)
{
    ASSERT_EQ(shell("head -c 100 keep.png > cut.png && printf 'junk' > junk.png && "
                    ": > empty && printf 'YUV4MPEG2 W0 H0\\n' > bad.y4m && mkdir folder")
                  .status,
              0);
    const std::vector<std::string> bad = {"cut.png", "junk.png", "empty", "bad.y4m",
                                          "folder", "missing.png"};
    std::string arguments;
    for (const std::string &name : bad)
        arguments += name + " ";
    const tool_test::RunResult run = tool(arguments + "a.jpg -o out --jobs 3");
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.err);
    std::vector<std::string> named;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("files dithered into") != std::string::npos)
            continue;
        const auto name = std::find_if(bad.begin(), bad.end(), [&](const std::string &n) {
            return line.starts_with("tessapint: " + n + ": ");
        });
        ASSERT_NE(name, bad.end()) << "a failure without its input's name: " << line;
        EXPECT_EQ(line.find(*name, 11 + name->size()), std::string::npos)
            << "the name twice: " << line;
        named.push_back(*name);
    }
    std::sort(named.begin(), named.end());
    std::vector<std::string> expected = bad;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);
    EXPECT_NE(run.err.find("1 of 7 files dithered into out, 6 failed"), std::string::npos)
        << run.err;
}

// Standard input cannot be one of many inputs: refused before any output
// folder is made.
TEST_F(BatchOutputs, StandardInputIsRefused)
{
    for (const char *arguments : {"- a.jpg -o out", "a.jpg - -o out", "- -o out"}) {
        SCOPED_TRACE(arguments);
        const tool_test::RunResult run = tool(std::string(arguments) + " < a.jpg");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "tessapint: standard input cannot be one of the inputs of -o\n");
        EXPECT_FALSE(std::filesystem::exists(path("out")));
    }
}

// --files-from: the list's names join the command line's, after them, in
// one batch with the same naming, clash and failure rules, written as the
// command line's names are.
TEST_F(BatchOutputs, FilesFromIsOneBatchWithTheOperands)
{
    const struct {
        const char *list;      // printf's format for the list's bytes
        const char *arguments;
        int status;
        const char *err;
        std::vector<std::string> listing; // of out/ afterwards
    } cases[] = {
        {"a.jpg\\nkeep.png\\n", "--files-from list -o out", 0,
         "tessapint: 2 of 2 files dithered into out\n", {"a.png", "keep.png"}},
        // Empty lines are skipped; the last line needs no newline.
        {"\\na.jpg\\n\\nkeep.png", "--files-from list -o out", 0,
         "tessapint: 2 of 2 files dithered into out\n", {"a.png", "keep.png"}},
        {"a.jpg\\0keep.png\\0", "--files-from list -0 -o out", 0,
         "tessapint: 2 of 2 files dithered into out\n", {"a.png", "keep.png"}},
        {"a.jpg\\0\\0keep.png", "--null --files-from list -o out", 0,
         "tessapint: 2 of 2 files dithered into out\n", {"a.png", "keep.png"}},
        {"a.jpg\\nkeep.png\\n", "--files-from - -o out < list", 0,
         "tessapint: 2 of 2 files dithered into out\n", {"a.png", "keep.png"}},
        {"a.jpg\\0keep.png", "--files-from - -0 -o out < list", 0,
         "tessapint: 2 of 2 files dithered into out\n", {"a.png", "keep.png"}},
        // Stems that clash between the command line and the list keep their
        // extensions, as within either.
        {"q.webp\\n", "a.jpg q.jpg --files-from list -o out", 0,
         "tessapint: 3 of 3 files dithered into out\n", {"a.png", "q.jpg.png", "q.webp.png"}},
        // The command line's names come first: the list's name is the later.
        {"d2/a.jpg\\n", "--files-from list d1/a.jpg -o out", 1,
         "tessapint: d2/a.jpg: would have the same output as d1/a.jpg: out/a.jpg.png or .gif\n"
         "tessapint: 1 of 2 files dithered into out, 1 failed\n",
         {"a.jpg.png"}},
        // A missing file fails alone.
        {"a.jpg\\nmissing.jpg\\nkeep.png\\n", "--files-from list --jobs 2 -o out", 1,
         "tessapint: missing.jpg: cannot open: No such file or directory\n"
         "tessapint: 2 of 3 files dithered into out, 1 failed\n",
         {"a.png", "keep.png"}},
        // An empty list is a batch of none.
        {"", "--files-from list -o out", 0, "tessapint: 0 of 0 files dithered into out\n", {}},
        {"\\n\\n", "--files-from - -o out --quiet < list", 0, "", {}},
    };
    ASSERT_EQ(tool("--quiet a.jpg keep.png -o operands").status, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        std::filesystem::remove_all(path("out"));
        ASSERT_EQ(shell(std::string("printf '") + c.list + "' > list").status, 0);
        const tool_test::RunResult run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(folder("out"), c.listing);
        for (const char *name : {"a.png", "keep.png"}) {
            if (std::filesystem::exists(path(std::string("out/") + name))) {
                EXPECT_EQ(read_file(path(std::string("out/") + name)),
                          read_file(path(std::string("operands/") + name)))
                    << name;
            }
        }
    }
}

// Any name can be listed with -0, a newline in it too; as lines, the same
// bytes are two names, neither of which exists.
TEST_F(BatchOutputs, FilesFromANameWithANewline)
{
    ASSERT_EQ(shell("cp a.jpg 'new\nline.jpg' && printf 'new\\nline.jpg\\0' > list").status, 0);
    tool_test::RunResult run = tool("--files-from - -0 -o out < list");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tessapint: 1 of 1 files dithered into out\n");
    ASSERT_EQ(tool("a.jpg single.png").status, 0);
    EXPECT_EQ(read_file(path("out/new\nline.png")), read_file(path("single.png")));

    ASSERT_EQ(shell("printf 'new\\nline.jpg\\n' > list").status, 0);
    run = tool("--files-from list -o lines");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(failures_in_any_order(run.err),
              failures_in_any_order("tessapint: new: cannot open: No such file or directory\n"
                                    "tessapint: line.jpg: cannot open: No such file or directory\n"
                                    "tessapint: 0 of 2 files dithered into lines, 2 failed\n"));
}

// A list that cannot be taken ends the run in one line before anything is
// made; standard input cannot be both the list and an input.
TEST_F(BatchOutputs, FilesFromRefusals)
{
    ASSERT_EQ(shell("printf 'a.jpg\\n' > list && printf 'a.jpg\\0keep.png\\0' > nul.list && "
                    "printf 'keep.png\\n-\\n' > dash.list")
                  .status,
              0);
    const struct {
        const char *arguments;
        int status;
        const char *message;
    } cases[] = {
        {"--files-from list a.jpg out.png", 2, "--files-from needs -o DIR (see --help)"},
        {"-0 a.jpg -o out", 2, "-0 (--null) goes with --files-from (see --help)"},
        {"-o out --files-from", 2, "--files-from needs a value (see --help)"},
        {"--files-from '' -o out", 2, "--files-from needs a list (see --help)"},
        {"--files-from - - -o out < list", 2,
         "standard input cannot be both the list of --files-from and an input"},
        {"--files-from - -o out < dash.list", 2,
         "standard input cannot be both the list of --files-from and an input"},
        {"--files-from dash.list -o out < a.jpg", 2,
         "standard input cannot be one of the inputs of -o"},
        {"--files-from nul.list -o out", 2,
         "--files-from nul.list holds NUL bytes: a list of names that each end in one needs -0"},
        {"--files-from - -o out < nul.list", 2,
         "--files-from standard input holds NUL bytes: a list of names that each end in one "
         "needs -0"},
        {"--files-from missing.list -o out", 1,
         "--files-from missing.list: cannot open: No such file or directory"},
        {"--files-from d1 -o out", 1, "--files-from d1: cannot read: Is a directory"},
        {"--files-from - -o out <&-", 1,
         "--files-from standard input: cannot read: Bad file descriptor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const tool_test::RunResult run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, std::string("tessapint: ") + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(path("out")));
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
}

} // namespace
