// The table conversions of colour/y4m_rgb against the conversions they fold,
// over every input they can see: every (Y', Cb, Cr) triple in every chroma
// layout and range, every RGB triple back, and rows cut at every column; and
// against the exact matrices, for each matrix, range and chroma layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <cstdint>
#include <vector>

#include "colour/y4m_rgb.h"
#include "colour/y4m_yc.h"
#include "formats/y4m.h"
#include "standin_host/standin_host.h"
#include "tests/ycbcr_reference.h"

namespace {

using tessapint::Chroma;
using tessapint::Matrix;
using tessapint::Y4mHeader;
using tessapint::YcbcrLayout;

constexpr Matrix every_matrix[] = {Matrix::bt601, Matrix::bt709, Matrix::bt2020, Matrix::fcc,
                                   Matrix::smpte240m};

Y4mHeader header_of(int width, int height, Chroma chroma, bool full_range)
{
    Y4mHeader header;
    header.width = width;
    header.height = height;
    header.chroma = chroma;
    header.full_range = full_range;
    return header;
}

int x_shift(Chroma chroma) { return chroma == Chroma::c444 ? 0 : 1; }
int y_shift(Chroma chroma) { return chroma == Chroma::c420 ? 1 : 0; }

// A 4096x4096 frame holding each of the 2^24 (Y', Cb, Cr) triples: chroma
// sample j carries Cb = j % 256 and Cr = j / 256 % 256, and the pixels it
// covers, over the 256 samples with the same pair, take every Y' value.
std::vector<uint8_t> every_triple(const Y4mHeader &header)
{
    std::vector<uint8_t> planes(header.frame_bytes());
    const size_t w = static_cast<size_t>(header.width), h = static_cast<size_t>(header.height);
    const size_t cw = header.chroma_width(), ch = header.chroma_height();
    uint8_t *cb = planes.data() + w * h;
    uint8_t *cr = cb + cw * ch;
    for (size_t j = 0; j < cw * ch; ++j) {
        cb[j] = static_cast<uint8_t>(j);
        cr[j] = static_cast<uint8_t>(j >> 8);
    }
    const int xs = x_shift(header.chroma), ys = y_shift(header.chroma);
    const size_t covered = size_t{1} << (xs + ys); // pixels a chroma sample covers
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const size_t j = (y >> ys) * cw + (x >> xs);
            const size_t within = ((y & ((1u << ys) - 1)) << xs) | (x & ((1u << xs) - 1));
            planes[y * w + x] = static_cast<uint8_t>((j >> 16) * covered + within);
        }
    }
    return planes;
}

// What the tool did before the tables: the row to the editor's YC form,
// then yc2rgb.
void reference_row_to_rgb(const Y4mHeader &header, const uint8_t *planes, int y, uint8_t *rgb)
{
    std::vector<PIXEL_YC> row(static_cast<size_t>(header.width));
    tessapint::planes_row_to_host(header, planes, y, row.data());
    bt601_yc_to_rgb_image(row.data(), row.size(), rgb);
}

TEST(Y4mRgb, EveryTripleInEveryLayoutAndRangeGivesYc2rgbsBytes)
{
    for (const Chroma chroma : {Chroma::c444, Chroma::c422, Chroma::c420}) {
        for (const bool full_range : {false, true}) {
            const Y4mHeader header = header_of(4096, 4096, chroma, full_range);
            const std::vector<uint8_t> planes = every_triple(header);
            std::vector<bool> seen(size_t{1} << 24);
            std::vector<uint8_t> expected(4096 * 3), got(4096 * 3);
            size_t differing_rows = 0;
            for (int y = 0; y < header.height; ++y) {
                reference_row_to_rgb(header, planes.data(), y, expected.data());
                tessapint::planes_row_to_rgb(header, planes.data(), y, 4096, got.data());
                differing_rows += expected != got;
                const uint8_t *luma = planes.data() + static_cast<size_t>(y) * 4096;
                const uint8_t *cb = planes.data() + size_t{4096} * 4096 +
                                    static_cast<size_t>(y >> y_shift(chroma)) *
                                        header.chroma_width();
                const uint8_t *cr = cb + header.chroma_width() * header.chroma_height();
                for (size_t x = 0; x < 4096; ++x) {
                    const size_t c = x >> x_shift(chroma);
                    seen[size_t{luma[x]} | size_t{cb[c]} << 8 | size_t{cr[c]} << 16] = true;
                }
            }
            EXPECT_EQ(differing_rows, 0u)
                << "chroma " << static_cast<int>(chroma) << ", full range " << full_range;
            size_t unseen = 0;
            for (const bool s : seen)
                unseen += !s;
            EXPECT_EQ(unseen, 0u) << "the frame misses some triples";
        }
    }
}

// Odd widths (the last chroma sample covers one pixel) and rows cut at every
// column, as --left-half cuts them; the untouched rest of the row goes back
// to 4:4:4 as the editor's round trip gives it.
TEST(Y4mRgb, RowsCutAtEveryColumnMatchTheFullConversions)
{
    unsigned state = 2024;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    for (const Chroma chroma : {Chroma::c444, Chroma::c422, Chroma::c420}) {
        for (const bool full_range : {false, true}) {
            for (const int width : {1, 2, 3, 7, 256, 257}) {
                const Y4mHeader header = header_of(width, 3, chroma, full_range);
                std::vector<uint8_t> planes(header.frame_bytes());
                for (size_t i = 0; i < planes.size(); ++i)
                    planes[i] = width == 256 ? static_cast<uint8_t>(i) : next();
                const size_t w = static_cast<size_t>(width);
                std::vector<uint8_t> expected(w * 3);
                std::vector<PIXEL_YC> row(w);
                for (int y = 0; y < header.height; ++y) {
                    reference_row_to_rgb(header, planes.data(), y, expected.data());
                    tessapint::planes_row_to_host(header, planes.data(), y, row.data());
                    for (size_t cut = 0; cut <= w; ++cut) {
                        std::vector<uint8_t> rgb(w * 3, 0xA5);
                        tessapint::planes_row_to_rgb(header, planes.data(), y, cut, rgb.data());
                        EXPECT_TRUE(
                            std::equal(rgb.begin(), rgb.begin() + cut * 3, expected.begin()))
                            << "width " << width << ", row " << y << ", cut " << cut;
                        EXPECT_TRUE(std::all_of(rgb.begin() + cut * 3, rgb.end(),
                                                [](uint8_t v) { return v == 0xA5; }))
                            << "wrote past the cut " << cut;

                        std::vector<uint8_t> want(w * header.height * 3, 0x5A), got = want;
                        tessapint::host_row_to_planes_444(header, row.data(), y, want.data(),
                                                          cut);
                        tessapint::planes_row_to_planes_444(header, planes.data(), y, cut,
                                                            got.data());
                        EXPECT_EQ(got, want)
                            << "width " << width << ", row " << y << ", from " << cut;
                    }
                }
            }
        }
    }
}

// Every RGB triple back to 4:4:4 in both ranges, the 216 palette colours
// through the table and every other colour the full way: rgb2yc, then
// host_row_to_planes_444. A row of 4096 pixels at a time, row y of a
// 4096-row frame.
TEST(Y4mRgb, EveryRgbTripleGoesBackAsRgb2ycGivesIt)
{
    for (const bool full_range : {false, true}) {
        const Y4mHeader header = header_of(4096, 4096, Chroma::c444, full_range);
        const size_t frame = size_t{4096} * 4096 * 3;
        std::vector<uint8_t> want(frame), got(frame);
        std::vector<uint8_t> rgb(4096 * 3);
        std::vector<PIXEL_YC> row(4096);
        for (int y = 0; y < 4096; ++y) {
            for (size_t x = 0; x < 4096; ++x) {
                const size_t colour = static_cast<size_t>(y) * 4096 + x;
                rgb[x * 3] = static_cast<uint8_t>(colour >> 16);
                rgb[x * 3 + 1] = static_cast<uint8_t>(colour >> 8);
                rgb[x * 3 + 2] = static_cast<uint8_t>(colour);
            }
            bt601_rgb_image_to_yc(rgb.data(), row.size(), row.data());
            tessapint::host_row_to_planes_444(header, row.data(), y, want.data());
            tessapint::dithered_row_to_planes_444(header, rgb.data(), y, 4096, got.data());
        }
        EXPECT_TRUE(want == got) << "full range " << full_range;
    }
}

// Every triple, in rows of 256 Y' values that share a chroma pair, within
// the tables' own rounding of the exact matrix.
TEST(Y4mRgb, EveryTripleInEveryMatrixAndRangeIsWithinRoundingOfTheExactMatrix)
{
    std::array<uint8_t, 256> luma, cb, cr;
    for (size_t v = 0; v < 256; ++v)
        luma[v] = static_cast<uint8_t>(v);
    std::vector<uint8_t> rgb(256 * 3);
    for (const Matrix matrix : every_matrix) {
        for (const bool full_range : {false, true}) {
            YcbcrLayout layout;
            layout.chroma = Chroma::c444;
            layout.full_range = full_range;
            layout.matrix = matrix;
            double largest = 0;
            for (int pair = 0; pair < 65536; ++pair) {
                cb.fill(static_cast<uint8_t>(pair));
                cr.fill(static_cast<uint8_t>(pair >> 8));
                tessapint::ycbcr_row_to_rgb(layout, {luma.data(), cb.data(), cr.data()}, 256,
                                            rgb.data());
                for (int y = 0; y < 256; ++y) {
                    const std::array<double, 3> exact =
                        colour_test::exact_rgb(matrix, full_range, y, pair & 255, pair >> 8);
                    const uint8_t *pixel = rgb.data() + static_cast<size_t>(y) * 3;
                    for (size_t c = 0; c < 3; ++c)
                        largest = std::max(largest, std::abs(pixel[c] - exact[c]));
                }
            }
            EXPECT_LE(largest, colour_test::table_bound)
                << "matrix " << static_cast<int>(matrix) << ", full range " << full_range;
        }
    }
}

// Each chroma layout's samples reach the pixels they cover, in every matrix
// and range, at odd sizes too.
TEST(Y4mRgb, EveryLayoutMatrixAndRangeIsWithinRoundingOfTheExactMatrix)
{
    unsigned state = 1709;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    for (const Matrix matrix : every_matrix) {
        for (const bool full_range : {false, true}) {
            for (const Chroma chroma : {Chroma::c444, Chroma::c422, Chroma::c420}) {
                for (const auto &[width, height] : {std::pair{1, 1}, {37, 11}, {256, 4}}) {
                    const YcbcrLayout layout{width, height, chroma, full_range, matrix};
                    std::vector<uint8_t> planes(layout.frame_bytes());
                    for (uint8_t &sample : planes)
                        sample = next();
                    const size_t stride = static_cast<size_t>(width) * 3;
                    std::vector<uint8_t> rgb(stride * static_cast<size_t>(height));
                    for (int y = 0; y < height; ++y)
                        tessapint::planes_row_to_rgb(layout, planes.data(), y,
                                                     static_cast<size_t>(width),
                                                     rgb.data() + y * stride);
                    EXPECT_LE(colour_test::largest_distance(layout, planes.data(), rgb.data()),
                              colour_test::table_bound)
                        << "matrix " << static_cast<int>(matrix) << ", full range " << full_range
                        << ", chroma " << static_cast<int>(chroma) << ", " << width << "x"
                        << height;
                }
            }
        }
    }
}

// Every RGB triple back to 4:4:4 samples, the palette colours through the
// table and every other colour the full way, within rounding of the exact
// matrix, in each matrix and range.
TEST(Y4mRgb, EveryRgbTripleGoesBackWithinRoundingOfTheExactMatrix)
{
    std::vector<uint8_t> rgb(4096 * 3), out(4096 * 3);
    for (const Matrix matrix : every_matrix) {
        for (const bool full_range : {false, true}) {
            YcbcrLayout layout;
            layout.width = 4096;
            layout.height = 1;
            layout.chroma = Chroma::c444;
            layout.full_range = full_range;
            layout.matrix = matrix;
            double largest = 0;
            for (size_t first = 0; first < (size_t{1} << 24); first += 4096) {
                for (size_t x = 0; x < 4096; ++x) {
                    rgb[x * 3] = static_cast<uint8_t>((first + x) >> 16);
                    rgb[x * 3 + 1] = static_cast<uint8_t>((first + x) >> 8);
                    rgb[x * 3 + 2] = static_cast<uint8_t>(first + x);
                }
                tessapint::dithered_row_to_planes_444(layout, rgb.data(), 0, 4096, out.data());
                for (size_t x = 0; x < 4096; ++x) {
                    const std::array<double, 3> exact = colour_test::exact_samples(
                        matrix, full_range, rgb[x * 3], rgb[x * 3 + 1], rgb[x * 3 + 2]);
                    for (size_t c = 0; c < 3; ++c)
                        largest = std::max(largest, std::abs(out[c * 4096 + x] - exact[c]));
                }
            }
            EXPECT_LE(largest, colour_test::sample_bound)
                << "matrix " << static_cast<int>(matrix) << ", full range " << full_range;
        }
    }
}

} // namespace
