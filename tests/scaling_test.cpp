// --width and --height: the size a picture or video is scaled to, the aspect
// kept to the nearest pixel, and transparency kept through the scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "formats/png_io.h"
#include "tests/tool_fixture.h"

namespace {

using tessapint::Image;
using tool_test::read_file;

class Scaling : public tool_test::ToolTest {
protected:
    // Width and height of a PNG (from IHDR), a Y4M (from its header) or a
    // GIF (from its screen).
    std::pair<int, int> size_of(const std::string &file)
    {
        const std::vector<uint8_t> bytes = read_file(path(file));
        if (file.ends_with(".png") && bytes.size() > 24)
            return {bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19],
                    bytes[20] << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23]};
        if (file.ends_with(".gif") && bytes.size() > 10)
            return {bytes[6] | bytes[7] << 8, bytes[8] | bytes[9] << 8};
        const std::string header(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
        const size_t w = header.find(" W"), h = header.find(" H");
        if (file.ends_with(".y4m") && w != std::string::npos && h != std::string::npos)
            return {std::stoi(header.substr(w + 2)), std::stoi(header.substr(h + 2))};
        ADD_FAILURE() << file << " has no size this test reads";
        return {-1, -1};
    }
};

// 1366x768, the common laptop screen, has no whole size at 640 wide: the
// other side is rounded to the nearest pixel, up or down, on every path.
TEST_F(Scaling, TheOtherSideIsRoundedToTheNearestPixel)
{
    make("-f lavfi -i testsrc2=size=1366x768 -frames:v 1 screen.png");
    make("-f lavfi -i testsrc2=size=1366x768 -frames:v 1 screen.jpg");
    make("-f lavfi -i testsrc2=size=1366x768:rate=10 -frames:v 2 -c:v libx264 -pix_fmt yuv420p "
         "screen.mp4");
    make("-f lavfi -i testsrc2=size=1366x768:rate=10 -frames:v 2 -f yuv4mpegpipe screen.y4m");
    const struct {
        const char *arguments, *output;
        int width, height;
    } cases[] = {
        {"screen.png --width 640", "out.png", 640, 360}, // 359.8
        {"screen.jpg --width 640", "out.png", 640, 360},
        {"screen.mp4 --width 640", "out.y4m", 640, 360},
        {"screen.y4m --width 640", "out.gif", 640, 360},
        {"screen.jpg --height 360", "out.png", 640, 360}, // 640.3
        {"screen.png --width 100", "out.png", 100, 56},   // 56.2
        {"screen.jpg --height 100", "out.png", 178, 100}, // 177.9
        {"screen.mp4 --height 100", "out.gif", 178, 100},
        {"screen.png --width 1", "out.png", 1, 1},       // 0.56
        {"screen.png --height 1", "out.png", 2, 1},      // 1.78
        {"screen.png --width 30 --height 70", "out.png", 30, 70},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const tool_test::RunResult run = tool(std::string(c.arguments) + " " + c.output);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(size_of(c.output), std::pair(c.width, c.height));
    }
}

// A transparent picture keeps its transparency when scaled: the alpha
// scaled as ffmpeg's scaler scales it, the colours those ffmpeg scales
// dithered by the plug-in.
TEST_F(Scaling, AlphaIsScaledWithThePicture)
{
    Image input = tool_test::sample_image(300, 200, true);
    for (size_t i = 0; i < input.alpha.size(); ++i)
        input.alpha[i] = i % 300 < 100 ? 0 : i % 300 < 200 ? 128 : 255;
    tool_test::write_file(path("clear.png"), tessapint::write_png(input));
    make("-i clear.png -c:v libwebp -lossless 1 clear.webp");
    const struct {
        const char *input, *ffmpeg_flags;
    } cases[] = {
        {"clear.png", "lanczos+accurate_rnd"},
        {"clear.webp", "lanczos+accurate_rnd+full_chroma_int:out_range=full"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const tool_test::RunResult run = tool(std::string("--width 150 ") + c.input + " out.png");
        ASSERT_EQ(run.status, 0) << run.err;
        const Image output = tessapint::read_png(read_file(path("out.png")));
        EXPECT_EQ(std::pair(output.width, output.height), std::pair(150, 100));
        EXPECT_TRUE(output.has_alpha) << "the transparency was lost";
        if (output.width != 150 || output.height != 100 || !output.has_alpha)
            continue;
        const std::vector<uint8_t> scaled = ffmpeg_raw(
            c.input, "rgba", std::string("scale=150:100:flags=") + c.ffmpeg_flags + ",format=rgba");
        ASSERT_EQ(scaled.size(), 150u * 100 * 4);
        Image expected;
        expected.width = 150;
        expected.height = 100;
        expected.has_alpha = true;
        for (size_t i = 0; i < scaled.size(); i += 4) {
            expected.rgb.insert(expected.rgb.end(), scaled.begin() + static_cast<long>(i),
                                scaled.begin() + static_cast<long>(i + 3));
            expected.alpha.push_back(scaled[i + 3]);
        }
        EXPECT_TRUE(output.alpha == expected.alpha) << "alpha is not the scaled alpha";
        EXPECT_TRUE(output.rgb == tool_test::plugin_result(expected).rgb)
            << "the colours are not the scaled colours dithered";
    }
}

} // namespace
