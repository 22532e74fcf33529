// JPEG input through libjpeg-turbo, from a file or from memory: the pixels
// are djpeg's, turned as the EXIF orientation says, and damaged files are
// refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/jpeg_read.h"
#include "formats/png_io.h"
#include "tool_fixture.h"

namespace {

using tessapint::Failure;
using tessapint::FailureKind;
using tessapint::Image;
using tool_test::read_file;
using tool_test::write_file;

// A binary PPM or PGM (what djpeg writes) as RGB.
Image read_pnm(const std::vector<uint8_t> &file)
{
    Image image;
    int maxval = 0;
    char kind = 0;
    int consumed = 0;
    const std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    EXPECT_EQ(std::sscanf(head.c_str(), "P%c %d %d %d%n", &kind, &image.width, &image.height,
                          &maxval, &consumed),
              4);
    EXPECT_EQ(maxval, 255);
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const uint8_t *samples = file.data() + consumed + 1;
    image.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            image.rgb[i * 3 + c] = kind == '6' ? samples[i * 3 + c] : samples[i];
    return image;
}

class JpegInput : public tool_test::ToolTest {
protected:
    // The reader's pixels of a file in the scratch folder. Read from memory
    // too, as the web page reads it: the two must give the same pixels, or
    // the same failure.
    Image decode(const std::string &name)
    {
        const std::vector<uint8_t> bytes = read_file(path(name));
        Image in_memory;
        std::string memory_failure;
        try {
            in_memory = tessapint::read_all_rows(*tessapint::jpeg_rows(std::span<const uint8_t>(bytes)));
        } catch (const Failure &failure) {
            memory_failure = failure.what();
        }
        const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path(name).c_str(), "rb"),
                                                                 std::fclose);
        EXPECT_TRUE(file);
        Image image;
        try {
            image = tessapint::read_all_rows(*tessapint::jpeg_rows(file.get(), {}));
        } catch (const Failure &failure) {
            EXPECT_EQ(memory_failure, failure.what()) << "read from memory";
            throw;
        }
        EXPECT_EQ(memory_failure, "") << "read from memory";
        EXPECT_EQ(in_memory.width, image.width) << "read from memory";
        EXPECT_EQ(in_memory.height, image.height) << "read from memory";
        EXPECT_TRUE(in_memory.rgb == std::vector<uint8_t>(image.rgb.begin(), image.rgb.end())) << "read from memory";
        return image;
    }

    Image djpeg(const std::string &name)
    {
        EXPECT_EQ(shell("djpeg -pnm " + name + " > " + name + ".pnm").status, 0);
        return read_pnm(read_file(path(name + ".pnm")));
    }

    // A JPEG of the sample picture, made by cjpeg with `options`.
    void cjpeg(const std::string &options, const std::string &name, int width = 67, int height = 45)
    {
        const Image sample = tool_test::sample_image(width, height, false);
        std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        std::vector<uint8_t> bytes(ppm.begin(), ppm.end());
        bytes.insert(bytes.end(), sample.rgb.begin(), sample.rgb.end());
        write_file(path("sample.ppm"), bytes);
        ASSERT_EQ(shell("cjpeg " + options + " -outfile " + name + " sample.ppm").status, 0);
    }
};

// Every kind of JPEG a camera, a scanner or an encoder writes decodes to
// exactly djpeg's pixels.
TEST_F(JpegInput, PixelsAreDjpegs)
{
    const struct {
        const char *options, *name;
    } cases[] = {
        {"-quality 90", "420.jpg"},
        {"-quality 90 -sample 1x1", "444.jpg"},
        {"-quality 90 -sample 2x1", "422.jpg"},
        {"-quality 90 -sample 1x2", "440.jpg"},
        {"-quality 75 -grayscale", "grey.jpg"},
        {"-quality 90 -progressive", "progressive.jpg"},
        {"-quality 90 -restart 1", "restarts.jpg"},
        {"-quality 90 -optimize -sample 1x1 -rgb", "rgb.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cjpeg(c.options, c.name);
        const Image ours = decode(c.name);
        const Image theirs = djpeg(c.name);
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        EXPECT_FALSE(ours.has_alpha);
        EXPECT_TRUE(ours.rgb == std::vector<uint8_t>(theirs.rgb.begin(), theirs.rgb.end()));
    }
}

// The tool's output for a JPEG is its output for djpeg's pixels given as a
// PNG, to the byte, whichever kernel; through the plug-in too.
TEST_F(JpegInput, ToolWritesTheFilterOfDjpegsPixels)
{
    cjpeg("-quality 85", "photo.jpg", 301, 203);
    write_file(path("djpeg.png"), tessapint::write_png(djpeg("photo.jpg"), {}, false));
    for (const std::string options : {"", "--light", "--left-half", "--through-plugin --light"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(tool(options + " photo.jpg from_jpeg.png").status, 0);
        ASSERT_EQ(tool(options + " djpeg.png from_png.png").status, 0);
        EXPECT_EQ(read_file(path("from_jpeg.png")), read_file(path("from_png.png")));
        ASSERT_EQ(tool(options + " - piped.png < photo.jpg").status, 0);
        EXPECT_EQ(read_file(path("piped.png")), read_file(path("from_png.png")));
    }
}

// An APP1 segment with EXIF's orientation tag, put right after the start of
// the image; little- or big-endian as cameras write either.
std::vector<uint8_t> with_orientation(std::vector<uint8_t> jpeg, int orientation, bool big_endian)
{
    auto u16 = [&](unsigned v) {
        return big_endian ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)}
                          : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
    };
    std::vector<uint8_t> tiff = big_endian ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    auto put = [&](const std::vector<uint8_t> &bytes) { tiff.insert(tiff.end(), bytes.begin(), bytes.end()); };
    put(u16(42));
    put(big_endian ? std::vector<uint8_t>{0, 0, 0, 8} : std::vector<uint8_t>{8, 0, 0, 0});
    put(u16(2)); // entries: a resolution unit first, then the orientation
    put(u16(0x0128)), put(u16(3)), put(big_endian ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{1, 0, 0, 0}), put(u16(2)), put(u16(0));
    put(u16(0x0112)), put(u16(3)), put(big_endian ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{1, 0, 0, 0}), put(u16(static_cast<unsigned>(orientation))), put(u16(0));
    put({0, 0, 0, 0});
    std::vector<uint8_t> segment = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const size_t length = segment.size() - 2;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// The picture as shown, from where EXIF's orientation puts the stored
// picture's first row and first column: 2 mirrored, 3 turned 180 degrees,
// 4 flipped; 5 to 8 sideways, the first row shown as the left (5, 8) or
// right (6, 7) side and the first column as the top (5, 6) or bottom (7, 8).
Image oriented(const Image &stored, int orientation)
{
    const int w = stored.width, h = stored.height;
    Image out;
    const bool sideways = orientation >= 5;
    out.width = sideways ? h : w;
    out.height = sideways ? w : h;
    out.rgb.resize(stored.rgb.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = 0, sy = 0;
            switch (orientation) {
            case 1: sx = x, sy = y; break;
            case 2: sx = w - 1 - x, sy = y; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sx = x, sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(&out.rgb[(static_cast<size_t>(y) * out.width + x) * 3],
                        &stored.rgb[(static_cast<size_t>(sy) * w + sx) * 3], 3);
        }
    return out;
}

TEST_F(JpegInput, ExifOrientationTurnsThePicture)
{
    cjpeg("-quality 90", "upright.jpg", 7, 4);
    const Image stored = djpeg("upright.jpg");
    const std::vector<uint8_t> jpeg = read_file(path("upright.jpg"));
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (const bool big_endian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + (big_endian ? ", MM" : ", II"));
            write_file(path("turned.jpg"), with_orientation(jpeg, orientation, big_endian));
            const Image ours = decode("turned.jpg");
            const Image expected = oriented(stored, orientation);
            ASSERT_EQ(ours.width, expected.width);
            ASSERT_EQ(ours.height, expected.height);
            EXPECT_TRUE(ours.rgb == std::vector<uint8_t>(expected.rgb.begin(), expected.rgb.end()));
        }
    // Turned 90 degrees on the command line too: a phone's portrait photo.
    write_file(path("portrait.jpg"), with_orientation(jpeg, 6, false));
    ASSERT_EQ(tool("portrait.jpg portrait.png").status, 0);
    const Image written = tessapint::read_png(read_file(path("portrait.png")));
    EXPECT_EQ(written.width, 4);
    EXPECT_EQ(written.height, 7);
}

// Adobe's CMYK (and YCCK) JPEGs hold inverted inks; patches of known inks
// come out as their colours.
TEST_F(JpegInput, CmykBecomesItsColours)
{
    // Pillow writes CMYK JPEGs the way Photoshop does.
    const std::string script =
        "from PIL import Image\n"
        "inks = [(0, 0, 0, 0), (255, 0, 0, 0), (0, 255, 0, 0), (0, 0, 255, 0), (0, 0, 0, 255),"
        " (0, 0, 0, 128), (255, 255, 0, 0)]\n"
        "im = Image.new('CMYK', (16 * len(inks), 16))\n"
        "for i, ink in enumerate(inks):\n"
        "    im.paste(ink, (16 * i, 0, 16 * i + 16, 16))\n"
        "im.save('cmyk.jpg', quality=100, subsampling=0)\n";
    write_file(path("make.py"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(shell("/usr/bin/python3 make.py").status, 0);
    const Image ours = decode("cmyk.jpg");
    ASSERT_EQ(ours.width, 16 * 7);
    const uint8_t expected[][3] = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0},
                                   {0, 0, 0},       {127, 127, 127}, {0, 0, 255}};
    for (int patch = 0; patch < 7; ++patch)
        for (int c = 0; c < 3; ++c) {
            // The patch's middle, away from the blocks its neighbours share.
            const int value = ours.rgb[(8 * static_cast<size_t>(ours.width) + 16 * patch + 8) * 3 + c];
            EXPECT_NEAR(value, expected[patch][c], 3) << "patch " << patch << ", channel " << c;
        }
}

// A damaged file is refused with what is wrong, never decoded into made-up
// pixels; a picture too large is refused from its header.
TEST_F(JpegInput, DamagedFilesAreRefused)
{
    cjpeg("-quality 90", "whole.jpg", 160, 120);
    cjpeg("-quality 90 -progressive", "progressive.jpg", 160, 120);
    const std::vector<uint8_t> whole = read_file(path("whole.jpg"));
    const std::vector<uint8_t> progressive = read_file(path("progressive.jpg"));
    // An end of image in the middle of the scan's data.
    std::vector<uint8_t> garbled = whole;
    garbled[whole.size() / 2] = 0xff;
    garbled[whole.size() / 2 + 1] = 0xd9;
    std::vector<uint8_t> huge = whole;
    // The frame header's height and width (SOF0: FF C0, length, precision).
    for (size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xff && huge[i + 1] == 0xc0) {
            huge[i + 5] = 0x40, huge[i + 6] = 0x00, huge[i + 7] = 0x40, huge[i + 8] = 0x00;
            break;
        }
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        FailureKind kind;
        const char *message;
    } cases[] = {
        {"cut in the scan", {whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)},
         FailureKind::input_corrupt, "truncated JPEG"},
        {"cut progressive", {progressive.begin(), progressive.begin() + static_cast<long>(progressive.size() * 2 / 3)},
         FailureKind::input_corrupt, "truncated JPEG"},
        {"cut in the header", {whole.begin(), whole.begin() + 100}, FailureKind::input_corrupt,
         "truncated JPEG"},
        {"scan garbled", garbled, FailureKind::input_corrupt, "corrupt JPEG data: premature end of data segment"},
        {"16384x16384", huge, FailureKind::input_too_large, "JPEG image is 16384x16384, over the limit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("bad.jpg"), c.bytes);
        try {
            decode("bad.jpg");
            ADD_FAILURE() << "accepted";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.kind(), c.kind) << failure.what();
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
        }
    }
    // Without its end marker only, every row is there: taken.
    write_file(path("no_end.jpg"), {whole.begin(), whole.end() - 2});
    EXPECT_TRUE(decode("no_end.jpg").rgb == decode("whole.jpg").rgb);
}

} // namespace
