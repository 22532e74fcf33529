// The command-line tool's readers and writers on their own.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/frame_rate.h"
#include "formats/gif_io.h"
#include "formats/png_io.h"
#include "formats/y4m.h"

using tessapint::Failure;
using tessapint::Ratio;

namespace {

// Encodes raw samples laid out as the PNG itself stores them.
std::vector<uint8_t> encode_png(int width, int height, uint8_t colour_type, uint8_t depth,
                                const void *samples, size_t size,
                                const std::vector<spng_plte_entry> &palette = {},
                                const std::vector<uint8_t> &palette_alpha = {})
{
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = depth;
    ihdr.color_type = colour_type;
    spng_set_ihdr(ctx, &ihdr);
    if (!palette.empty()) {
        spng_plte plte = {};
        plte.n_entries = static_cast<uint32_t>(palette.size());
        std::memcpy(plte.entries, palette.data(), palette.size() * sizeof(spng_plte_entry));
        spng_set_plte(ctx, &plte);
    }
    if (!palette_alpha.empty()) {
        spng_trns trns = {};
        trns.n_type3_entries = static_cast<uint32_t>(palette_alpha.size());
        std::memcpy(trns.type3_alpha, palette_alpha.data(), palette_alpha.size());
        spng_set_trns(ctx, &trns);
    }
    EXPECT_EQ(spng_encode_image(ctx, samples, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    size_t length = 0;
    int error = 0;
    auto *buffer = static_cast<uint8_t *>(spng_get_png_buffer(ctx, &length, &error));
    std::vector<uint8_t> png(buffer, buffer + length);
    std::free(buffer);
    spng_ctx_free(ctx);
    return png;
}

TEST(PngReader, EveryColourTypeBecomesRgbWithAlphaWhereThereIsSome)
{
    {
        const uint8_t grey[2] = {0, 200};
        const auto image = tessapint::read_png(encode_png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, grey, 2));
        EXPECT_EQ(image.rgb, (std::vector<uint8_t>{0, 0, 0, 200, 200, 200}));
        EXPECT_FALSE(image.has_alpha);
    }
    {
        // 16-bit samples round to the nearest 8-bit value, v / 257: each
        // pair is just under and just over a half.
        const struct {
            uint16_t sample;
            uint8_t byte;
        } cases[] = {{0, 0},       {128, 0},     {129, 1},     {384, 1},     {386, 2},
                     {32896, 128}, {33024, 128}, {33025, 129}, {65406, 254}, {65407, 255},
                     {65535, 255}};
        std::vector<uint16_t> grey;
        std::vector<uint8_t> expected;
        for (const auto &c : cases) {
            grey.push_back(c.sample);
            expected.insert(expected.end(), 3, c.byte);
        }
        const int width = static_cast<int>(grey.size());
        const auto image = tessapint::read_png(
            encode_png(width, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, grey.data(), grey.size() * 2));
        EXPECT_EQ(image.rgb, expected);
    }
    {
        const uint8_t grey_alpha[4] = {10, 20, 30, 40};
        const auto image = tessapint::read_png(
            encode_png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, grey_alpha, 4));
        EXPECT_TRUE(image.has_alpha);
        EXPECT_EQ(image.alpha, (std::vector<uint8_t>{20, 40}));
        EXPECT_EQ(image.rgb, (std::vector<uint8_t>{10, 10, 10, 30, 30, 30}));
    }
    {
        const uint16_t rgba[4] = {65535, 0, 257 * 77, 257 * 9};
        const auto image = tessapint::read_png(
            encode_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, rgba, 8));
        EXPECT_EQ(image.rgb, (std::vector<uint8_t>{255, 0, 77}));
        EXPECT_EQ(image.alpha, (std::vector<uint8_t>{9}));
    }
    {
        const uint8_t indices[3] = {2, 0, 1};
        const std::vector<spng_plte_entry> palette = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
        const auto plain = tessapint::read_png(
            encode_png(3, 1, SPNG_COLOR_TYPE_INDEXED, 8, indices, 3, palette));
        EXPECT_EQ(plain.rgb, (std::vector<uint8_t>{7, 8, 9, 1, 2, 3, 4, 5, 6}));
        EXPECT_FALSE(plain.has_alpha);
        const auto transparent = tessapint::read_png(
            encode_png(3, 1, SPNG_COLOR_TYPE_INDEXED, 8, indices, 3, palette, {0, 128}));
        EXPECT_TRUE(transparent.has_alpha);
        EXPECT_EQ(transparent.alpha, (std::vector<uint8_t>{255, 0, 128}));
    }
}

TEST(PngWriter, RoundTripsRgbAndRgba)
{
    tessapint::Image image;
    image.width = 2;
    image.height = 2;
    image.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (bool alpha : {false, true}) {
        image.has_alpha = alpha;
        image.alpha = alpha ? std::vector<uint8_t>{0, 50, 100, 255} : std::vector<uint8_t>{};
        const auto back = tessapint::read_png(tessapint::write_png(image));
        EXPECT_EQ(back.rgb, image.rgb);
        EXPECT_EQ(back.has_alpha, alpha);
        EXPECT_EQ(back.alpha, image.alpha);
    }
}

// A PNG with `count` three-byte tEXt chunks after its IHDR.
std::vector<uint8_t> png_with_text_chunks(int count)
{
    const uint8_t grey = 0;
    const std::vector<uint8_t> plain = encode_png(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, &grey, 1);
    const size_t after_ihdr = 8 + 25;
    std::vector<uint8_t> png(plain.begin(), plain.begin() + after_ihdr);
    const uint8_t chunk[] = {0, 0, 0, 3, 't', 'E', 'X', 't', 'k', 0, 'v'};
    const uLong crc = crc32(0, chunk + 4, 7);
    for (int i = 0; i < count; ++i) {
        png.insert(png.end(), std::begin(chunk), std::end(chunk));
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<uint8_t>(crc >> shift));
    }
    png.insert(png.end(), plain.begin() + after_ihdr, plain.end());
    return png;
}

// The limit on metadata chunks is their number as well as their size; the
// message says which limits there are.
TEST(PngReader, CountsMetadataChunks)
{
    EXPECT_NO_THROW(tessapint::read_png(png_with_text_chunks(999)));
    try {
        tessapint::read_png(png_with_text_chunks(1001));
        ADD_FAILURE() << "1001 text chunks accepted";
    } catch (const Failure &failure) {
        EXPECT_NE(failure.message().find("at most 1000 metadata chunks"), std::string::npos)
            << failure.message();
    }
}

TEST(Y4mHeader, ParsesWhatIsSupported)
{
    const struct {
        const char *line;
        int width, height;
        tessapint::Chroma chroma;
        bool full;
        std::optional<Ratio> rate, aspect;
    } cases[] = {
        {" W1920 H1080 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG", 1920, 1080,
         tessapint::Chroma::c420, false, Ratio{30000, 1001}, Ratio{1, 1}},
        {" W3 H5 C444 XCOLORRANGE=FULL", 3, 5, tessapint::Chroma::c444, true, {}, {}},
        {" W8 H2 C422 I? A0:0", 8, 2, tessapint::Chroma::c422, false, {}, Ratio{0, 0}},
        {" W8 H2 F2147483647:1", 8, 2, tessapint::Chroma::c420, false, Ratio{2147483647, 1}, {}},
        {" W8 H2 C420mpeg2", 8, 2, tessapint::Chroma::c420, false, {}, {}},
        {" W8 H2 C420paldv", 8, 2, tessapint::Chroma::c420, false, {}, {}},
    };
    for (const auto &c : cases) {
        const tessapint::Y4mHeader h = tessapint::parse_y4m_header(c.line);
        EXPECT_EQ(h.width, c.width) << c.line;
        EXPECT_EQ(h.height, c.height) << c.line;
        EXPECT_EQ(h.chroma, c.chroma) << c.line;
        EXPECT_EQ(h.full_range, c.full) << c.line;
        EXPECT_EQ(h.frame_rate, c.rate) << c.line;
        EXPECT_EQ(h.aspect, c.aspect) << c.line;
    }
    // Odd sizes round the chroma planes up.
    EXPECT_EQ(tessapint::parse_y4m_header(" W5 H3 C420jpeg").frame_bytes(), 15u + 2 * 3 * 2);
    EXPECT_EQ(tessapint::parse_y4m_header(" W5 H3 C422").frame_bytes(), 15u + 2 * 3 * 3);
}

TEST(Y4mHeader, RefusesWhatIsNot)
{
    for (const char *line : {" W8 H2 Ib", " W8 H2 Im", " W8 H2 C444p12", " W8 H2 Cmono",
                             " W-8 H2", " W8 H0", " Wx H2", " W8 H2 Fabc", " W8 H2 Q1",
                             " W99999999999999999999 H2"})
        EXPECT_THROW(tessapint::parse_y4m_header(line), Failure) << line;
}

// A rate or aspect is two whole numbers that a 32-bit field holds; a rate
// is positive, an aspect positive or 0:0 (unknown). Anything else is
// refused by name rather than copied into the output.
TEST(Y4mHeader, RefusesRatesAndAspectsThatAreNotPositive)
{
    for (const char *text : {"0:1", "1:0", "0:0", "-1:1", "1:-1", "1:100000000000000000",
                             "2147483648:1", "abc", "25", ":1", "1:", "+1:1", "1:1:1", "1.5:1"}) {
        try {
            tessapint::parse_y4m_header(std::string(" W8 H2 F") + text);
            ADD_FAILURE() << "accepted F" << text;
        } catch (const Failure &failure) {
            EXPECT_NE(failure.message().find("bad frame rate '" + std::string(text) + "'"),
                      std::string::npos)
                << failure.message();
        }
        if (std::string(text) != "0:0") {
            EXPECT_THROW(tessapint::parse_y4m_header(std::string(" W8 H2 A") + text), Failure)
                << "A" << text;
        }
    }
    // What is accepted goes out as it came in.
    const tessapint::Y4mHeader header =
        tessapint::parse_y4m_header(" W8 H2 F2147483647:2147483647 A0:0");
    EXPECT_EQ(tessapint::output_header(header),
              "YUV4MPEG2 W8 H2 F2147483647:2147483647 Ip A0:0 C444 XYSCSS=444\n");
}

// The delays of the first frames at a rate, and over 100,000 frames: none
// under 2 hundredths or over 65535, the total within a step of the exact
// time, drops spread evenly.
TEST(GifTiming, DelaysCarryTheRemainderAndDropFramesOver50Fps)
{
    const struct {
        Ratio rate;
        std::vector<int> delays;
    } cases[] = {
        {{25, 1}, {4, 4, 4, 4}},
        {{30000, 1001}, {3, 3, 4, 3, 3, 4, 3, 3, 4, 3}},
        {{24000, 1001}, {4, 4, 4, 4, 4, 5, 4, 4, 4, 4}},
        {{50, 1}, {2, 2, 2}},
        {{60, 1}, {2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2, 0}},
        {{100, 1}, {2, 0, 2, 0}},
        {{1000, 1}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {{1, 1}, {100, 100}},
        {{20, 13107}, {65535, 65535}},
        {{3, 1}, {33, 33, 34, 33, 33, 34}},
    };
    for (const auto &c : cases) {
        tessapint::GifTiming timing(c.rate);
        std::vector<int> delays;
        for (size_t i = 0; i < c.delays.size(); ++i)
            delays.push_back(timing.next());
        EXPECT_EQ(delays, c.delays) << tessapint::to_string(c.rate);
        EXPECT_EQ(timing.drops_frames(), c.rate.numerator > 50LL * c.rate.denominator);
    }

    for (const Ratio rate : {Ratio{30000, 1001}, Ratio{60000, 1001}, Ratio{60, 1}, Ratio{51, 1},
                             Ratio{2147483647, 1}, Ratio{1, 655}, Ratio{7, 3}, Ratio{144, 1}}) {
        tessapint::GifTiming timing(rate);
        const long long frames = 100000;
        long long total = 0, kept = 0;
        int run_of_drops = 0, longest_run = 0;
        for (long long i = 0; i < frames; ++i) {
            const int delay = timing.next();
            ASSERT_TRUE(delay == 0 || (delay >= 2 && delay <= 65535)) << delay;
            total += delay;
            kept += delay > 0;
            run_of_drops = delay == 0 ? run_of_drops + 1 : 0;
            longest_run = std::max(longest_run, run_of_drops);
        }
        const double exact = 100.0 * frames * rate.denominator / rate.numerator;
        EXPECT_LE(std::abs(static_cast<double>(total) - exact), 2.0) << tessapint::to_string(rate);
        EXPECT_EQ(timing.dropped(), frames - kept);
        // Evenly: between two kept frames, no more frames than a step holds.
        const double frames_a_step = 2.0 * rate.numerator / (100.0 * rate.denominator);
        EXPECT_LE(longest_run, static_cast<int>(frames_a_step)) << tessapint::to_string(rate);
    }

    // One frame in more than 655.35 s has no GIF delay.
    EXPECT_THROW(tessapint::GifTiming(Ratio{1, 1000}), Failure);
    EXPECT_THROW(tessapint::GifTiming(Ratio{100, 65536}), Failure);
}

TEST(Y4mSamples, EverySampleSurvivesTheHostScale)
{
    for (bool full : {false, true}) {
        tessapint::Y4mHeader header;
        header.width = 256;
        header.height = 1;
        header.chroma = tessapint::Chroma::c444;
        header.full_range = full;
        std::vector<uint8_t> planes(256 * 3);
        for (int i = 0; i < 256; ++i) {
            planes[i] = static_cast<uint8_t>(i);
            planes[256 + i] = static_cast<uint8_t>(255 - i);
            planes[512 + i] = static_cast<uint8_t>(i);
        }
        std::vector<PIXEL_YC> host(256);
        tessapint::planes_to_host(header, planes.data(), host.data());
        std::vector<uint8_t> back(256 * 3);
        tessapint::host_to_planes_444(header, host.data(), back.data());
        EXPECT_EQ(back, planes) << (full ? "full" : "limited");

        // The ends of each range land on the ends of the editor's scale.
        const int black = full ? 0 : 16, white = full ? 255 : 235;
        EXPECT_EQ(host[black].y, 0);
        EXPECT_EQ(host[white].y, 4096);
        EXPECT_EQ(host[128].cr, 0);
        EXPECT_EQ(host[full ? 0 : 16].cr, full ? -2056 : -2048);
    }
}

// 4:2:2 keeps a chroma row for every row: a frame read as 4:2:2 is the
// 4:4:4 frame with each chroma sample repeated across its two pixels.
TEST(Y4mSamples, Chroma422TakesEveryRowsOwnChroma)
{
    const tessapint::Y4mHeader c422 = tessapint::parse_y4m_header(" W3 H3 C422");
    const tessapint::Y4mHeader c444 = tessapint::parse_y4m_header(" W3 H3 C444");
    const std::vector<uint8_t> luma = {16, 50, 90, 120, 150, 180, 200, 220, 235};
    const std::vector<uint8_t> cb = {30, 60, 90, 120, 150, 180}, cr = {200, 170, 140, 110, 80, 50};
    std::vector<uint8_t> planes_422 = luma, planes_444 = luma;
    planes_422.insert(planes_422.end(), cb.begin(), cb.end());
    planes_422.insert(planes_422.end(), cr.begin(), cr.end());
    for (const std::vector<uint8_t> *plane : {&cb, &cr})
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                planes_444.push_back((*plane)[static_cast<size_t>(y * 2 + x / 2)]);
    std::vector<PIXEL_YC> from_422(9), from_444(9);
    tessapint::planes_to_host(c422, planes_422.data(), from_422.data());
    tessapint::planes_to_host(c444, planes_444.data(), from_444.data());
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(from_422[i].y, from_444[i].y) << i;
        EXPECT_EQ(from_422[i].cb, from_444[i].cb) << i;
        EXPECT_EQ(from_422[i].cr, from_444[i].cr) << i;
    }
}

// FRAME lines may carry parameters; they are skipped, whatever they say.
TEST(Y4mFrames, FrameLinesWithParametersAreRead)
{
    const tessapint::Y4mHeader header = tessapint::parse_y4m_header(" W2 H1 C444");
    const std::string stream = std::string("FRAME Ip XFOO=bar\n") + "abcdef" + "FRAME\n" +
                               "ghijkl" + "FRAME " + std::string(1000, 'X') + "\n" + "mnopqr";
    std::FILE *in = fmemopen(const_cast<char *>(stream.data()), stream.size(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> planes;
    std::string frames;
    for (long long index = 0; tessapint::read_y4m_frame(in, header, index, planes); ++index)
        frames += std::string(planes.begin(), planes.end()) + "|";
    std::fclose(in);
    EXPECT_EQ(frames, "abcdef|ghijkl|mnopqr|");
}

TEST(Y4mSamples, ChromaCoversThePixelsItWasTakenFrom)
{
    tessapint::Y4mHeader header = tessapint::parse_y4m_header(" W3 H3 C420jpeg XCOLORRANGE=FULL");
    // 3x3 luma, 2x2 chroma per plane.
    std::vector<uint8_t> planes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80};
    std::vector<PIXEL_YC> host(9);
    tessapint::planes_to_host(header, planes.data(), host.data());
    const int cb_index[9] = {0, 0, 1, 0, 0, 1, 2, 2, 3};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(host[i].cb, (planes[9 + cb_index[i]] - 128) * 4096 / 255 +
                                  ((planes[9 + cb_index[i]] - 128) * 4096 % 255 <= -128 ? -1 : 0))
            << i;
    }
}

} // namespace
