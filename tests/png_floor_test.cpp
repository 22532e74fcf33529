// The benchmarks' floor program (bench/png_floor.cpp) must do all the work
// the tool does: its output decodes to exactly the tool's pixels, for both
// kernels, or the tool's ratio to it would flatter the floor.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/png_io.h"
#include "tests/tool_fixture.h"

namespace {

using tessapint::Image;
using tessapint::read_png;
using tool_test::read_file;

class PngFloor : public tool_test::ToolTest {
protected:
    tool_test::RunResult floor(const std::string &args)
    {
        return shell(std::string("'") + TESSAPINT_PNG_FLOOR + "' " + args);
    }
};

TEST_F(PngFloor, DecodesToTheToolsPixelsForEachKernel)
{
    // An odd width and height, so a wrong stride or row length shows.
    tool_test::write_file(path("in.png"),
                          tessapint::write_png(tool_test::sample_image(333, 187, false), {}, false));
    for (const std::string kernel : {"--light", ""}) {
        const tool_test::RunResult by_tool = tool(kernel + " in.png tool.png");
        ASSERT_EQ(by_tool.status, 0) << by_tool.err;
        const tool_test::RunResult by_floor = floor(kernel + " in.png floor.png");
        ASSERT_EQ(by_floor.status, 0) << by_floor.err;

        const Image expected = read_png(read_file(path("tool.png")));
        const Image got = read_png(read_file(path("floor.png")));
        EXPECT_EQ(got.width, 333) << kernel;
        EXPECT_EQ(got.height, 187) << kernel;
        EXPECT_FALSE(got.has_alpha) << kernel;
        EXPECT_EQ(got.rgb, expected.rgb) << "kernel: " << (kernel.empty() ? "full" : kernel);
    }
}

TEST_F(PngFloor, LevelChangesOnlyTheCompression)
{
    tool_test::write_file(path("in.png"),
                          tessapint::write_png(tool_test::sample_image(320, 180, false), {}, false));
    for (const char *level : {"1", "12"}) {
        const tool_test::RunResult run =
            floor(std::string("--light --level ") + level + " in.png level" + level + ".png");
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const auto fast = read_file(path("level1.png"));
    const auto small = read_file(path("level12.png"));
    EXPECT_LT(small.size(), fast.size());
    EXPECT_EQ(read_png(small).rgb, read_png(fast).rgb);
}

TEST_F(PngFloor, RefusesWhatItDoesNotHandle)
{
    // Alpha would be dropped where the tool keeps it: refused, not mis-measured.
    tool_test::write_file(path("alpha.png"),
                          tessapint::write_png(tool_test::sample_image(16, 8, true), {}, false));
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"alpha.png out.png", 1},
        {"missing.png out.png", 1},
        {"--level 13 alpha.png out.png", 2},
        {"--level x alpha.png out.png", 2},
        {"only-one.png", 2},
        {"--bogus a.png b.png", 2},
    };
    for (const auto &c : cases) {
        const tool_test::RunResult run = floor(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
        EXPECT_FALSE(run.err.empty()) << c.args;
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.png")));
}

} // namespace
