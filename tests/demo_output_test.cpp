// The test card written by --demo in each format the help offers for it.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/png_io.h"
#include "tests/tool_fixture.h"

namespace {

// A still GIF's pixels as RGB, through its colour table, decoded by giflib.
tessapint::Image read_still_gif(const std::string &path)
{
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    tessapint::Image image;
    if (gif == nullptr) {
        ADD_FAILURE() << "giflib cannot open " << path;
        return image;
    }
    // Only a single-frame file counts as still; an animated or unreadable file falls to the
    // failure branch and returns an empty image, so the size checks below also fail.
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
        const SavedImage &frame = gif->SavedImages[0];
        // A frame's own colour table takes precedence over the file's global one.
        const ColorMapObject *map =
            frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
        image.width = frame.ImageDesc.Width;
        image.height = frame.ImageDesc.Height;
        // RasterBits holds one palette index per pixel, row by row, so each index becomes three
        // bytes here and the result has the same packed RGB layout that read_png gives.
        for (int i = 0; i < image.width * image.height; ++i) {
            const GifColorType colour = map->Colors[frame.RasterBits[i]];
            image.rgb.insert(image.rgb.end(), {colour.Red, colour.Green, colour.Blue});
        }
    } else {
        ADD_FAILURE() << path << " is not a still GIF giflib can read";
    }
    // Reached on both branches, so the handle is closed even after a failed read.
    DGifCloseFile(gif, &error);
    return image;
}

class DemoOutput : public tool_test::ToolTest {};

// --demo OUTPUT.png|OUTPUT.gif: the GIF holds the PNG's pixels; a card the
// GIF cannot hold, or a format a picture cannot take, is refused by name.
TEST_F(DemoOutput, GifHoldsThePngsPixelsAndOtherOutputsAreRefused)
{
    // Each case gives the exit status expected; the message is searched for in stderr only when
    // that status is nonzero.
    const struct {
        const char *options;
        const char *output;
        int status;
        const char *message;
    } cases[] = {
        {"", "card.gif", 0, ""},
        {"--light", "card.gif", 0, ""},
        {"", "card.dat --format gif", 0, ""},
        {"--left-half", "card.gif", 1, "more than 256 colours"},
        {"", "card.y4m", 2, "an image cannot be written as Y4M"},
    };
    for (const auto &c : cases) {
        const std::string options = std::string("--quiet ") + c.options;
        const tool_test::RunResult run = tool(options + " --demo " + c.output);
        ASSERT_EQ(run.status, c.status) << c.options << " " << c.output << ": " << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << c.output << ": " << run.err;
            continue;
        }
        // The PNG is the reference: it is written with the same options, then its pixels are
        // compared with the GIF's.
        ASSERT_EQ(tool(options + " --demo card.png").status, 0);
        const tessapint::Image png = tessapint::read_png(tool_test::read_file(path("card.png")));
        // The output field may carry further arguments after a space; "card.dat --format gif"
        // yields "card.dat", the file actually written.
        const std::string written = std::string(c.output).substr(0, std::string(c.output).find(' '));
        const tessapint::Image gif = read_still_gif(path(written));
        EXPECT_EQ(gif.width, png.width) << c.options;
        EXPECT_EQ(gif.height, png.height) << c.options;
        EXPECT_TRUE(gif.rgb == png.rgb) << c.options << " " << c.output
                                        << ": the GIF's pixels are not the PNG's";
    }
}

} // namespace
