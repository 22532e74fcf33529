// PNG image data compressed in bands on several threads and joined into one
// zlib stream: every stream must inflate with zlib itself, every PNG must
// decode through libspng and ffmpeg to the image's pixels, and the bytes must
// not depend on the number of threads.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <span>
#include <string>
#include <vector>

#include "cli/frame_filter.h"
#include "formats/failure.h"
#include "formats/png_io.h"
#include "tests/tool_fixture.h"

using tessapint::Image;
using tessapint::PngCompression;
using tool_test::read_file;
using tool_test::sample_image;
using tool_test::write_file;

namespace {

// The stream inflated by zlib, Adler-32 checked; empty with a failure if it
// does not inflate to exactly `size` bytes.
std::vector<uint8_t> inflate_zlib(const std::vector<uint8_t> &stream, size_t size)
{
    std::vector<uint8_t> out(size + 1);
    uLongf length = static_cast<uLongf>(out.size());
    const int result = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    EXPECT_EQ(result, Z_OK);
    EXPECT_EQ(length, size);
    if (result != Z_OK || length != size)
        return {};
    out.resize(length);
    return out;
}

// The data of a PNG's IDAT chunks, one after the other.
std::vector<uint8_t> image_data(const std::vector<uint8_t> &png)
{
    std::vector<uint8_t> data;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 |
                              size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::string(reinterpret_cast<const char *>(&png[at + 4]), 4) == "IDAT")
            data.insert(data.end(), png.begin() + static_cast<long>(at + 8),
                        png.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    return data;
}

std::vector<uint8_t> raw_rows(const std::string &kind, size_t size)
{
    std::vector<uint8_t> raw(size);
    unsigned noise = 7;
    for (size_t i = 0; i < size; ++i) {
        noise = noise * 1103515245u + 12345u;
        if (kind == "noise")
            raw[i] = static_cast<uint8_t>(noise >> 16);
        else if (kind == "dither")
            raw[i] = static_cast<uint8_t>((noise >> 16) % 5 == 0 ? (noise >> 20) % 216 : i / 97 % 216);
        // "zeros" stays zero: long matches across every band boundary
    }
    return raw;
}

TEST(ZlibBands, EveryBandSizeAndLevelInflatesToTheRows)
{
    for (const std::string kind : {"noise", "dither", "zeros"}) {
        for (const size_t row_bytes : {size_t{1}, size_t{17}, size_t{1001}}) {
            for (const size_t rows : {size_t{1}, size_t{3}, size_t{40}}) {
                const std::vector<uint8_t> raw = raw_rows(kind, row_bytes * rows);
                for (const size_t band_bytes : {size_t{1}, size_t{64}, size_t{4096},
                                                PngCompression::standard_band_bytes}) {
                    for (const int level : {1, 4, 6, 9, 10, 12}) {
                        const std::string what = kind + ", " + std::to_string(rows) + " rows of " +
                                                 std::to_string(row_bytes) + ", bands of " +
                                                 std::to_string(band_bytes) + ", level " +
                                                 std::to_string(level);
                        PngCompression compression{level, 1, band_bytes};
                        const std::vector<uint8_t> stream =
                            tessapint::zlib_in_bands(raw, row_bytes, compression);
                        EXPECT_EQ(inflate_zlib(stream, raw.size()), raw) << what;
                        compression.threads = 8;
                        EXPECT_EQ(tessapint::zlib_in_bands(raw, row_bytes, compression), stream)
                            << what << ": the bytes changed with 8 threads";
                        if (band_bytes >= raw.size()) {
                            // One band is libdeflate's own zlib stream.
                            libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
                            std::vector<uint8_t> whole(
                                libdeflate_zlib_compress_bound(compressor, raw.size()));
                            whole.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(),
                                                                  whole.data(), whole.size()));
                            libdeflate_free_compressor(compressor);
                            EXPECT_EQ(stream, whole) << what;
                        }
                    }
                }
            }
        }
    }
}

class PngBands : public tool_test::ToolTest {};

// Pictures whose rows make many bands: one row a band, a few rows a band,
// and the tool's own band size, at every palette depth (1, 4 and 8 bits)
// and for RGB and RGBA, which more than 256 colours fall back to. libspng
// decodes every one; ffmpeg, a decoder of its own, one picture of many
// one-byte bands whose rows end inside a byte.
TEST_F(PngBands, ManyBandsDecodeToThePixelsEverywhere)
{
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 300}, {300, 1}, {3, 2000}, {37, 11}, {613, 97}};
    for (const auto [width, height] : sizes) {
        for (const int colours : {2, 16, 60, 300}) {
            for (const bool alpha : {false, true}) {
                Image image;
                image.width = width;
                image.height = height;
                image.has_alpha = alpha;
                for (int i = 0; i < width * height; ++i) {
                    const int colour = (i * 7919 + i / 13) % colours;
                    image.rgb.insert(image.rgb.end(), {static_cast<uint8_t>(colour * 51 % 256),
                                                       static_cast<uint8_t>(colour >> 8), 9});
                    if (alpha)
                        image.alpha.push_back(colour % 3 ? 255 : 0);
                }
                for (const size_t band_bytes : {size_t{1}, size_t{100},
                                                PngCompression::standard_band_bytes}) {
                    const std::string what = std::to_string(width) + "x" + std::to_string(height) +
                                             ", " + std::to_string(colours) + " colours" +
                                             (alpha ? " and alpha" : "") + ", bands of " +
                                             std::to_string(band_bytes);
                    // The splicing does not depend on the level (ZlibBands
                    // tries them all); a fast one keeps this test short.
                    const std::vector<uint8_t> png = tessapint::write_png(image, {4, 1, band_bytes});
                    EXPECT_EQ(tessapint::write_png(image, {4, 8, band_bytes}), png)
                        << what << ": the bytes changed with 8 threads";
                    const Image back = tessapint::read_png(png);
                    EXPECT_EQ(back.rgb, image.rgb) << what;
                    EXPECT_EQ(back.alpha, image.alpha) << what;
                    // zlib on its own: the raw rows' length is the filter
                    // bytes and the rows at IHDR's depth and colour type.
                    const size_t depth = png[24], colour_type = png[25];
                    const size_t channels = colour_type == 3 ? 1 : colour_type == 2 ? 3 : 4;
                    const size_t row_bytes = (static_cast<size_t>(width) * channels * depth + 7) / 8;
                    EXPECT_FALSE(inflate_zlib(image_data(png), (1 + row_bytes) * height).empty()) << what;
                    if (width == 37 && colours == 16 && alpha && band_bytes == 1) {
                        // Four bits an index and transparency in tRNS.
                        ASSERT_EQ(std::pair(depth, colour_type), std::pair(size_t{4}, size_t{3}));
                        write_file(path("bands.png"), png);
                        EXPECT_EQ(ffmpeg_raw("bands.png", "rgba"), tool_test::rgba_of(image))
                            << what;
                    }
                }
            }
        }
    }
}

// The tool's file is the same whatever --jobs, and holds the filter's pixels.
TEST_F(PngBands, ToolWritesTheSameBytesWithAnyNumberOfJobs)
{
    Image input = sample_image(1200, 900, false);
    write_file(path("in.png"), tessapint::write_png(input));
    for (const char *jobs : {"1", "3", "8"}) {
        const tool_test::RunResult run =
            tool(std::string("--light --jobs ") + jobs + " in.png out" + jobs + ".png");
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::vector<uint8_t> one_job = read_file(path("out1.png"));
    EXPECT_EQ(read_file(path("out3.png")), one_job);
    EXPECT_EQ(read_file(path("out8.png")), one_job);
    tessapint::FrameFilter({true, false, false}).filter_image(input);
    EXPECT_EQ(tessapint::read_png(one_job).rgb, input.rgb);
    EXPECT_GT(image_data(one_job).size(), 0u);
}

// A picture recoded as a pipeline against the same stages one after the
// other (read_png, the filter, write_png): the same bytes at any number of
// threads, with bands of a few rows so that many are compressed while rows
// are still decoded; and through the writer's other choices, which show only
// once every row is indexed: fewer bits an index, and RGB for more than 256
// colours (the undithered right half).
TEST(RecodePng, SameBytesAsTheStagesOneAfterAnother)
{
    Image flat;
    flat.width = 45;
    flat.height = 31;
    for (int i = 0; i < flat.width * flat.height; ++i)
        flat.rgb.insert(flat.rgb.end(), {static_cast<uint8_t>(i % 3 * 102), 0, 255});
    const Image photo = sample_image(301, 67, false);
    const Image wide_photo = sample_image(1000, 300, false); // five bands at the standard size
    Image noise = photo;
    for (size_t i = 0; i < noise.rgb.size(); ++i)
        noise.rgb[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const struct {
        const char *name;
        std::vector<uint8_t> png;
        tessapint::FilterOptions filter;
    } cases[] = {
        {"RGB photo, light", tessapint::write_png(photo, {}, false), {true, false, false}},
        {"RGB photo, full", tessapint::write_png(photo, {}, false), {false, false, false}},
        {"RGB photo of several bands, light", tessapint::write_png(wide_photo, {}, false), {true, false, false}},
        {"palette PNG of three colours", tessapint::write_png(flat), {true, false, false}},
        {"noise, left half only", tessapint::write_png(noise, {}, false), {false, true, false}},
    };
    for (const auto &c : cases) {
        for (const size_t band_bytes : {size_t{1}, size_t{2000}, PngCompression::standard_band_bytes}) {
            SCOPED_TRACE(std::string(c.name) + ", bands of " + std::to_string(band_bytes));
            const tessapint::FrameFilter filter(c.filter);
            Image image = tessapint::read_png(c.png);
            filter.filter_image(image);
            const std::vector<uint8_t> expected = tessapint::write_png(image, {4, 1, band_bytes});
            for (const int threads : {1, 2, 3, 8}) {
                std::vector<uint8_t> recoded;
                ASSERT_TRUE(tessapint::recode_png(c.png, *filter.image_rows(), {4, threads, band_bytes},
                                                  [&](std::span<const uint8_t> piece) {
                                                      recoded.insert(recoded.end(), piece.begin(), piece.end());
                                                  }));
                EXPECT_EQ(recoded, expected) << threads << " threads";
            }
        }
    }
}

// A file broken inside its image data fails as read_png fails on it, at
// any number of threads, before anything reaches the sink; pictures with
// transparency or 16-bit samples are left to read_png.
TEST(RecodePng, BrokenFilesFailBeforeAnyOutputAndOthersAreLeftAlone)
{
    const std::vector<uint8_t> whole = tessapint::write_png(sample_image(400, 300, false), {}, false);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    std::vector<uint8_t> damaged = whole;
    damaged[whole.size() / 2] ^= 0x40; // inside the IDAT: its CRC no longer matches
    const tessapint::RowWork rows = *tessapint::FrameFilter({true, false, false}).image_rows();
    for (const auto *broken : {&cut, &damaged}) {
        std::string expected;
        try {
            tessapint::read_png(*broken);
        } catch (const tessapint::Failure &failure) {
            expected = failure.what();
        }
        ASSERT_FALSE(expected.empty());
        for (const int threads : {1, 8}) {
            bool wrote = false;
            try {
                tessapint::recode_png(*broken, rows, {4, threads, 1000},
                                      [&](std::span<const uint8_t>) { wrote = true; });
                ADD_FAILURE() << "no failure at " << threads << " threads";
            } catch (const tessapint::Failure &failure) {
                EXPECT_EQ(std::string(failure.what()), expected);
            }
            EXPECT_FALSE(wrote);
        }
    }
    const auto untouched = [&](const std::vector<uint8_t> &png) {
        bool wrote = false;
        const bool recoded = tessapint::recode_png(png, rows, {}, [&](std::span<const uint8_t>) { wrote = true; });
        return !recoded && !wrote;
    };
    EXPECT_TRUE(untouched(tessapint::write_png(sample_image(20, 10, true), {}, false)));
}

} // namespace
