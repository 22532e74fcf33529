// The command-line tool's readers and writers on their own.
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "formats/failure.h"
#include "formats/gif_io.h"
#include "formats/frame_rate.h"
#include "formats/gif_io.h"
#include "formats/palette.h"
#include "formats/png_io.h"
#include "colour/y4m_yc.h"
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
    // Builds a PNG from samples laid out as the file stores them; the encoder writes into a buffer
    // of its own, which is taken out and copied further down.
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = depth;
    ihdr.color_type = colour_type;
    spng_set_ihdr(ctx, &ihdr);
    // A PLTE chunk is added only when a palette is passed, so every indexed call below passes one
    // and the other colour types pass none.
    if (!palette.empty()) {
        spng_plte plte = {};
        plte.n_entries = static_cast<uint32_t>(palette.size());
        std::memcpy(plte.entries, palette.data(), palette.size() * sizeof(spng_plte_entry));
        spng_set_plte(ctx, &plte);
    }
    // tRNS gives one alpha per palette index, from index 0 up; indices past the given count stay
    // opaque, which the indexed case below relies on.
    if (!palette_alpha.empty()) {
        spng_trns trns = {};
        trns.n_type3_entries = static_cast<uint32_t>(palette_alpha.size());
        std::memcpy(trns.type3_alpha, palette_alpha.data(), palette_alpha.size());
        spng_set_trns(ctx, &trns);
    }
    // SPNG_ENCODE_FINALIZE also writes IEND, so the buffer holds a whole file that read_png can
    // parse.
    EXPECT_EQ(spng_encode_image(ctx, samples, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    size_t length = 0;
    int error = 0;
    auto *buffer = static_cast<uint8_t *>(spng_get_png_buffer(ctx, &length, &error));
    // The bytes are copied into a vector and the encoder's buffer is released with std::free, as
    // libspng expects for a buffer it hands over.
    std::vector<uint8_t> png(buffer, buffer + length);
    std::free(buffer);
    spng_ctx_free(ctx);
    return png;
}

// Each block feeds one colour type to read_png: grey is spread over red, green and blue, and an
// alpha plane is expected only where the file has transparency.
TEST(PngReader, EveryColourTypeBecomesRgbWithAlphaWhereThereIsSome)
{
    {
        // Two 8-bit grey pixels, 0 and 200, each become three equal bytes.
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
        // One row, one pixel per case, each expected as three copies of its rounded byte; for
        // example 33024 / 257 is just under 128.5 and gives 128, while 33025 is just over and
        // gives 129.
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
        // Grey and alpha alternate: pixels (10, 20) and (30, 40) give grey 10 and 30 with alpha 20
        // and 40.
        const uint8_t grey_alpha[4] = {10, 20, 30, 40};
        const auto image = tessapint::read_png(
            encode_png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, grey_alpha, 4));
        EXPECT_TRUE(image.has_alpha);
        EXPECT_EQ(image.alpha, (std::vector<uint8_t>{20, 40}));
        EXPECT_EQ(image.rgb, (std::vector<uint8_t>{10, 10, 10, 30, 30, 30}));
    }
    {
        // Multiples of 257 divide exactly: 257 * 77 gives red 77 and 257 * 9 gives alpha 9.
        const uint16_t rgba[4] = {65535, 0, 257 * 77, 257 * 9};
        const auto image = tessapint::read_png(
            encode_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, rgba, 8));
        EXPECT_EQ(image.rgb, (std::vector<uint8_t>{255, 0, 77}));
        EXPECT_EQ(image.alpha, (std::vector<uint8_t>{9}));
    }
    {
        // Indices 2, 0, 1 pick the third, first and second palette entries.
        const uint8_t indices[3] = {2, 0, 1};
        const std::vector<spng_plte_entry> palette = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
        const auto plain = tessapint::read_png(
            encode_png(3, 1, SPNG_COLOR_TYPE_INDEXED, 8, indices, 3, palette));
        EXPECT_EQ(plain.rgb, (std::vector<uint8_t>{7, 8, 9, 1, 2, 3, 4, 5, 6}));
        EXPECT_FALSE(plain.has_alpha);
        // With alpha {0, 128} index 0 gets 0, index 1 gets 128 and index 2, past the two entries,
        // stays 255; the pixels 2, 0, 1 therefore read 255, 0, 128.
        const auto transparent = tessapint::read_png(
            encode_png(3, 1, SPNG_COLOR_TYPE_INDEXED, 8, indices, 3, palette, {0, 128}));
        EXPECT_TRUE(transparent.has_alpha);
        EXPECT_EQ(transparent.alpha, (std::vector<uint8_t>{255, 0, 128}));
    }
}

// A 2x2 image goes through write_png and back, once without alpha, where the alpha plane is empty,
// and once with four alpha bytes.
TEST(PngWriter, RoundTripsRgbAndRgba)
{
    tessapint::Image image;
    image.width = 2;
    image.height = 2;
    image.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (bool alpha : {false, true}) {
        image.has_alpha = alpha;
        image.alpha = alpha ? tessapint::Bytes{0, 50, 100, 255} : tessapint::Bytes{};
        const auto back = tessapint::read_png(tessapint::write_png(image));
        EXPECT_EQ(back.rgb, image.rgb);
        EXPECT_EQ(back.has_alpha, alpha);
        EXPECT_EQ(back.alpha, image.alpha);
    }
}

// The chunk types of a PNG file in order, each one's CRC checked.
std::vector<std::string> chunk_types(const std::vector<uint8_t> &png)
{
    // Walks the chunks after the 8-byte signature; each is a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte CRC, so a chunk needs at least 12 bytes.
    std::vector<std::string> types;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                                uint32_t{png[at + 2]} << 8 | png[at + 3];
        types.emplace_back(reinterpret_cast<const char *>(&png[at + 4]), 4);
        // The PNG CRC covers the type and the data but not the length, hence length + 4 bytes from
        // the type.
        const uLong crc = crc32(0, &png[at + 4], length + 4);
        // end is where this chunk's CRC starts; the next chunk follows 4 bytes later.
        const size_t end = at + 8 + length;
        EXPECT_EQ(crc, uLong{png[end]} << 24 | uLong{png[end + 1]} << 16 |
                           uLong{png[end + 2]} << 8 | png[end + 3])
            << types.back();
        at = end + 4;
    }
    // The walk must stop exactly at the file's end, with no bytes left that do not form a chunk.
    EXPECT_EQ(at, png.size());
    return types;
}

TEST(PngWriter, EveryLevelAndDepthDecodesToTheSamePixels)
{
    // 1, 3, 9, 60 and 300 colours: palette depths 1, 2, 4 and 8, then RGB;
    // with alpha, tRNS or RGBA. Odd widths leave part of each row's last byte.
    for (int colours : {1, 3, 9, 60, 300}) {
        for (bool alpha : {false, true}) {
            tessapint::Image image;
            image.width = 37;
            image.height = 11;
            image.has_alpha = alpha;
            for (int i = 0; i < image.width * image.height; ++i) {
                // Red carries the colour's low byte and green its high byte, with blue fixed at 9,
                // so there are exactly `colours` distinct pixels: colour 299 is red 43, green 1;
                // each step of 7919 is coprime to every count tried, so all of 0..colours-1
                // appear.
                const int colour = (i * 7919) % colours;
                image.rgb.insert(image.rgb.end(), {static_cast<uint8_t>(colour),
                                                   static_cast<uint8_t>(colour >> 8), 9});
                if (alpha)
                    image.alpha.push_back(colour % 2 ? 255 : 0);
            }
            // The smallest palette depth that holds the count: 3 colours need 2 bits, 9 need 4, 60
            // need 8.
            const int max_depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
            // Every compression level from 1 to 12 must give the same pixels back.
            for (int level = 1; level <= 12; ++level) {
                const std::vector<uint8_t> png = tessapint::write_png(image, {level});
                const auto back = tessapint::read_png(png);
                const std::string what = std::to_string(colours) + " colours, level " +
                                         std::to_string(level) + (alpha ? ", alpha" : "");
                EXPECT_EQ(back.rgb, image.rgb) << what;
                EXPECT_EQ(back.alpha, image.alpha) << what;
                // A palette image has PLTE, plus tRNS when it has alpha; with more than 256
                // colours there is no palette and RGB or RGBA carries the colours itself.
                std::vector<std::string> expected = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};
                if (colours > 256)
                    expected = {"IHDR", "IDAT", "IEND"};
                else if (!alpha)
                    expected.erase(expected.begin() + 2);
                EXPECT_EQ(chunk_types(png), expected) << what;
                // The bit depth and colour type in IHDR.
                EXPECT_EQ(png[24], colours > 256 ? 8 : max_depth) << what;
                EXPECT_EQ(png[25], colours > 256 ? (alpha ? 6 : 2) : 3) << what;
            }
        }
    }
}

TEST(PngWriter, CompressionOption)
{
    const struct {
        const char *text;
        int level; // 0: refused
    } cases[] = {{"fast", 1},  {"default", 7},  {"small", 12}, {"1", 1},  {"12", 12},
                 {"0", 0},     {"13", 0},      {"", 0},       {"6x", 0}, {"Fast", 0},
                 {"-1", 0},    {"best", 0}};
    // Texts are matched exactly, so "Fast", "6x" and "best" are refused like "0" and "13"; each
    // refusal must be a usage Failure that exits with the usage status.
    for (const auto &c : cases) {
        if (c.level == 0) {
            try {
                tessapint::parse_png_compression(c.text);
                ADD_FAILURE() << "accepted '" << c.text << "'";
            } catch (const Failure &failure) {
                EXPECT_EQ(failure.kind(), tessapint::FailureKind::usage) << c.text;
                EXPECT_EQ(failure.status(), tessapint::Exit::usage_error) << c.text;
            }
        } else {
            EXPECT_EQ(tessapint::parse_png_compression(c.text).level, c.level) << c.text;
        }
    }
    // A default PngCompression has level 7, the same as "default".
    EXPECT_EQ(tessapint::PngCompression{}.level, 7);
}

// A PNG with `count` three-byte tEXt chunks after its IHDR.
std::vector<uint8_t> png_with_text_chunks(int count)
{
    const uint8_t grey = 0;
    const std::vector<uint8_t> plain = encode_png(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, &grey, 1);
    // The 8-byte signature plus the IHDR chunk, 12 bytes of framing and 13 of data.
    const size_t after_ihdr = 8 + 25;
    std::vector<uint8_t> png(plain.begin(), plain.begin() + after_ihdr);
    // A tEXt chunk of length 3 holding keyword "k", its zero separator and text "v".
    const uint8_t chunk[] = {0, 0, 0, 3, 't', 'E', 'X', 't', 'k', 0, 'v'};
    // The copies are identical, so one CRC over the type and the three data bytes serves them all;
    // it is written big-endian after each copy.
    const uLong crc = crc32(0, chunk + 4, 7);
    for (int i = 0; i < count; ++i) {
        png.insert(png.end(), std::begin(chunk), std::end(chunk));
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<uint8_t>(crc >> shift));
    }
    // The rest of the plain file, its IDAT and IEND, follows the inserted chunks.
    png.insert(png.end(), plain.begin() + after_ihdr, plain.end());
    return png;
}

// The limit on metadata chunks is their number as well as their size; the
// message says which limits there are.
// What is checked before and after the pixels, by both readers (the whole
// picture, and the rows of the recode pipeline): a file too small for the
// image it declares is refused before the image is allocated, and damage
// behind the image data is refused though every pixel has been decoded.
TEST(PngReader, ChecksTheFileAroundTheImage)
{
    // 4096x4096 grey declares 16 MiB of rows; 2000 bytes cannot hold them
    // however well they compress (deflate stops at 1032:1).
    std::vector<uint8_t> zeros(4097 * 4096);
    // 4096 rows of a filter byte plus 4096 grey bytes, compressed at level 9; only the first 1900
    // bytes are used, a valid start of a stream far too short for the rows it must hold.
    std::vector<uint8_t> whole(compressBound(static_cast<uLong>(zeros.size())));
    uLongf whole_size = static_cast<uLongf>(whole.size());
    ASSERT_EQ(compress2(whole.data(), &whole_size, zeros.data(), static_cast<uLong>(zeros.size()), 9), Z_OK);
    const uint8_t grey = 0;
    const std::vector<uint8_t> tiny = encode_png(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, &grey, 1);
    // Appends one chunk with a big-endian length and the CRC over type and data, XORed with
    // crc_xor; both uses here pass 0.
    auto chunk = [](std::vector<uint8_t> &png, const char *type, const uint8_t *data, size_t size, uint32_t crc_xor) {
        std::vector<uint8_t> bytes = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data, data + size);
        const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data() + 4, static_cast<uInt>(4 + size))) ^ crc_xor;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(crc >> shift));
        png.insert(png.end(), bytes.begin(), bytes.end());
    };
    // Keeps the signature and IHDR of the 1x1 file, whose width and height are rewritten below.
    std::vector<uint8_t> too_small(tiny.begin(), tiny.begin() + 8 + 25);
    // Width sits big-endian in bytes 16..19; the 1x1 file has 0, 0, 0, 1 there, and writing 0x10,
    // 0x00 into the last two makes 0x1000, 4096. Height at 20..23 is changed the same way.
    too_small[16 + 2] = 0x10, too_small[16 + 3] = 0x00; // width 4096
    too_small[20 + 2] = 0x10, too_small[20 + 3] = 0x00; // height 4096
    // The IHDR CRC is recomputed over its type and 13 data bytes (17 bytes from offset 12) and
    // stored at 29..32, so the header itself is well formed.
    const uint32_t ihdr_crc = static_cast<uint32_t>(crc32(0, too_small.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        too_small[29 + static_cast<size_t>(i)] = static_cast<uint8_t>(ihdr_crc >> (24 - 8 * i));
    chunk(too_small, "IDAT", whole.data(), 1900, 0);
    chunk(too_small, "IEND", nullptr, 0, 0);

    // Behind the image data, a chunk the picture cannot be shown without.
    std::vector<uint8_t> unknown_critical(tiny.begin(), tiny.end() - 12);
    const uint8_t text[] = {'k', 0, 'v'};
    chunk(unknown_critical, "XTRA", text, sizeof text, 0);
    chunk(unknown_critical, "IEND", nullptr, 0, 0);

    // A RowWork that does nothing: here only the failure matters.
    const tessapint::RowWork nothing{0, [](uint8_t *, int, int, int, int) {}};
    const struct {
        const char *name;
        // Held by reference; the two vectors outlive the loop.
        const std::vector<uint8_t> &png;
        const char *message;
    } cases[] = {
        {"too small", too_small, "bytes cannot hold a 4096x4096 image"},
        {"unknown critical chunk", unknown_critical, "needs a chunk type this tool does not know"},
    };
    for (const auto &c : cases) {
        // Each damaged file goes through both the whole-image reader and the row pipeline, and
        // each must throw a Failure whose message holds the given text.
        for (const bool rows : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (rows ? ", rows" : ", whole"));
            try {
                if (rows)
                    tessapint::recode_png(c.png, nothing, {}, [](std::span<const uint8_t>) {});
                else
                    tessapint::read_png(c.png);
                // Reached only if nothing was thrown.
                ADD_FAILURE() << "accepted";
            } catch (const Failure &failure) {
                EXPECT_NE(failure.message().find(c.message), std::string::npos) << failure.message();
            }
        }
    }
}

// Palette indices given a few rows at a time, against a plain map of
// (colour, alpha) to its order of first appearance: grid colours go by
// formula and the rest by hashing, and both must share one order.
TEST(PaletteIndexer, RowsInPiecesGetTheIndicesOfFirstAppearance)
{
    struct Case {
        const char *name;
        bool alpha;
        unsigned off_grid_every; // 0: every pixel on the 6x6x6 grid
        unsigned colours;        // distinct values drawn per channel
    };
    const Case cases[] = {
        {"grid only", false, 0, 6},
        {"grid and off-grid", false, 3, 6},
        {"grid colours half transparent", true, 0, 6},
        {"more colours than a palette holds", false, 1, 256},
    };
    const int width = 37, height = 23;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tessapint::Image image;
        image.width = width;
        image.height = height;
        image.has_alpha = c.alpha;
        image.rgb.resize(width * height * 3);
        if (c.alpha)
            image.alpha.resize(width * height);
        unsigned noise = 99;
        // One step of the generator per byte, so each channel of each pixel draws its own value
        // below `colours`.
        for (size_t i = 0; i < image.rgb.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            const unsigned step = (noise >> 16) % c.colours;
            const bool off = c.off_grid_every != 0 && (noise >> 8) % c.off_grid_every == 0;
            // With 6 colours a byte is a multiple of 51, plus 1 when the pixel is drawn off the
            // grid: step 3 gives 153, or 154 off the grid; with 256 colours any byte can come out.
            image.rgb[i] = static_cast<uint8_t>(c.colours == 6 ? step * 51 + (off ? 1 : 0) : step);
        }
        // Alpha alternates 128 and 255 by pixel, so one grid colour can appear twice with
        // different alpha, and these count as two entries.
        for (size_t i = 0; i < image.alpha.size(); ++i)
            image.alpha[i] = i % 2 ? 255 : 128;

        // Maps each packed RGBA key to the index of its first appearance; with no alpha plane the
        // key's alpha is 255.
        std::map<uint32_t, size_t> order;
        std::vector<uint8_t> expected;
        // Stops once more than 256 keys are seen, since the indexer is expected to refuse that
        // image.
        for (size_t p = 0; p < size_t{width} * height && order.size() <= 256; ++p) {
            const uint32_t key = uint32_t{image.rgb[p * 3]} << 24 | uint32_t{image.rgb[p * 3 + 1]} << 16 |
                                 uint32_t{image.rgb[p * 3 + 2]} << 8 |
                                 (c.alpha ? image.alpha[p] : 255u);
            // The argument order.size() is taken before the insert, so a new key gets the next
            // index while a repeated key keeps the index emplace finds.
            expected.push_back(static_cast<uint8_t>(order.emplace(key, order.size()).first->second));
        }
        const bool fits = order.size() <= 256;

        tessapint::PaletteIndexer indexer;
        std::vector<uint8_t> indices(size_t{width} * height);
        bool ok = true;
        // Rows are handed over 1, 2, 3, 4, 1, ... at a time: 1+2+3+4+1+2+3+4+1+2 makes up the 23
        // rows; the loop stops at the first call that returns false.
        for (int y = 0, rows = 1; y < height && ok; y += rows, rows = rows % 4 + 1) {
            const int n = std::min(rows, height - y);
            ok = indexer.add_rows(&image.rgb[size_t(y) * width * 3],
                                  c.alpha ? &image.alpha[size_t(y) * width] : nullptr, width,
                                  static_cast<size_t>(n), &indices[size_t(y) * width], width);
        }
        // add_rows must fail exactly when the image has more than 256 distinct colours.
        ASSERT_EQ(ok, fits);
        if (!fits)
            continue;
        EXPECT_EQ(indices, expected);
        // Each palette entry must be the unpacked key whose first appearance got that index.
        ASSERT_EQ(indexer.size(), order.size());
        const tessapint::Palette palette = indexer.palette();
        for (const auto &[key, index] : order)
            EXPECT_EQ(palette[index], (std::array<uint8_t, 4>{uint8_t(key >> 24), uint8_t(key >> 16),
                                                               uint8_t(key >> 8), uint8_t(key)}));
    }
}

TEST(PngReader, CountsMetadataChunks)
{
    // 999 text chunks are accepted while 1001 are refused as unsupported, with a message naming
    // the limit of 1000.
    EXPECT_NO_THROW(tessapint::read_png(png_with_text_chunks(999)));
    try {
        tessapint::read_png(png_with_text_chunks(1001));
        ADD_FAILURE() << "1001 text chunks accepted";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.kind(), tessapint::FailureKind::input_unsupported);
        EXPECT_NE(failure.message().find("at most 1000 metadata chunks"), std::string::npos)
            << failure.message();
    }
}

// Header lines as they follow "YUV4MPEG2": with no C token the chroma is 4:2:0, absent F or A
// leaves the optional empty, XCOLORRANGE=FULL sets full range, and 420jpeg, mpeg2 and paldv all
// read as 4:2:0.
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
    using enum tessapint::FailureKind;
    const struct {
        const char *line;
        tessapint::FailureKind kind;
    } cases[] = {
        {" W8 H2 Ib", input_unsupported},   {" W8 H2 Im", input_unsupported},
        {" W8 H2 C444p12", input_unsupported}, {" W8 H2 Cmono", input_unsupported},
        {" W-8 H2", input_corrupt},         {" W8 H0", input_corrupt},
        {" Wx H2", input_corrupt},          {" W8 H2 Fabc", bad_ratio},
        {" W8 H2 Q1", input_corrupt},       {" W99999999999999999999 H2", input_corrupt},
        {" W16385 H2", input_too_large},    {" W8", input_corrupt},
    };
    // Each line must throw with the listed kind.
    for (const auto &c : cases) {
        try {
            tessapint::parse_y4m_header(c.line);
            ADD_FAILURE() << "accepted" << c.line;
        } catch (const Failure &failure) {
            EXPECT_EQ(tessapint::describe(failure.kind()).name, tessapint::describe(c.kind).name)
                << c.line << ": " << failure.message();
            // Every refused header exits with the processing status, whatever its kind.
            EXPECT_EQ(failure.status(), tessapint::Exit::processing_error) << c.line;
        }
    }
}

// One table names every kind, in order, with its exit status.
TEST(FailureKinds, OneTableNamesEveryKind)
{
    using enum tessapint::FailureKind;
    std::set<std::string> names;
    // Walks every kind from 0 up to internal, so internal has to stay the last kind for this loop
    // to cover them all.
    for (int i = 0; i <= static_cast<int>(internal); ++i) {
        const auto kind = static_cast<tessapint::FailureKind>(i);
        const tessapint::FailureKindInfo &info = tessapint::describe(kind);
        EXPECT_EQ(info.kind, kind);
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
        EXPECT_GT(std::strlen(info.about), 10u) << info.name;
        // Only these three kinds exit with the usage status; every other kind is a processing
        // error.
        const bool usage_kind = kind == usage || kind == output_is_input || kind == output_shared;
        EXPECT_EQ(info.status, usage_kind ? tessapint::Exit::usage_error
                                          : tessapint::Exit::processing_error)
            << info.name;
        // A Failure made from a kind alone takes its exit status from the table.
        EXPECT_EQ(tessapint::Failure(kind, "x").status(), info.status);
    }
}

// A rate or aspect is two whole numbers that a 32-bit field holds; a rate
// is positive, an aspect positive or 0:0 (unknown). Anything else is
// refused by name rather than copied into the output.
TEST(Y4mHeader, RefusesRatesAndAspectsThatAreNotPositive)
{
    // Each text must be refused as a frame rate of kind bad_ratio with the text quoted; 2147483648
    // is one past what a signed 32-bit field holds.
    for (const char *text : {"0:1", "1:0", "0:0", "-1:1", "1:-1", "1:100000000000000000",
                             "2147483648:1", "abc", "25", ":1", "1:", "+1:1", "1:1:1", "1.5:1"}) {
        try {
            tessapint::parse_y4m_header(std::string(" W8 H2 F") + text);
            ADD_FAILURE() << "accepted F" << text;
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.kind(), tessapint::FailureKind::bad_ratio) << text;
            EXPECT_NE(failure.message().find("bad frame rate '" + std::string(text) + "'"),
                      std::string::npos)
                << failure.message();
        }
        // As an aspect every text is refused too, except 0:0, which stands for an unknown aspect.
        if (std::string(text) != "0:0") {
            EXPECT_THROW(tessapint::parse_y4m_header(std::string(" W8 H2 A") + text), Failure)
                << "A" << text;
        }
    }
    // What is accepted goes out as it came in.
    const tessapint::Y4mHeader header =
        tessapint::parse_y4m_header(" W8 H2 F2147483647:2147483647 A0:0");
    // The output header keeps the rate and aspect as read and always says 4:4:4 and progressive
    // here.
    EXPECT_EQ(tessapint::output_header(header),
              "YUV4MPEG2 W8 H2 F2147483647:2147483647 Ip A0:0 C444 XYSCSS=444\n");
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
        // One row of 256 pixels: luma i, Cb 255 - i and Cr i, so every sample value is tried in
        // each plane.
        for (int i = 0; i < 256; ++i) {
            planes[i] = static_cast<uint8_t>(i);
            planes[256 + i] = static_cast<uint8_t>(255 - i);
            planes[512 + i] = static_cast<uint8_t>(i);
        }
        std::vector<PIXEL_YC> host(256);
        tessapint::planes_to_host(header, planes.data(), host.data());
        std::vector<uint8_t> back(256 * 3);
        tessapint::host_to_planes_444(header, host.data(), back.data());
        // Going to the host scale and back must give every sample exactly.
        EXPECT_EQ(back, planes) << (full ? "full" : "limited");

        // The ends of each range land on the ends of the editor's scale.
        const int black = full ? 0 : 16, white = full ? 255 : 235;
        // Luma equals the pixel index here, so host[16] is the limited-range black; the lowest
        // full-range chroma, 0, gives (0 - 128) * 4096 / 255, which truncates to -2056.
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
    // 4:2:2 on a 3-wide frame keeps (3 + 1) / 2 = 2 chroma samples per row, for all 3 rows.
    const tessapint::Y4mHeader c422 = tessapint::parse_y4m_header(" W3 H3 C422");
    const tessapint::Y4mHeader c444 = tessapint::parse_y4m_header(" W3 H3 C444");
    const std::vector<uint8_t> luma = {16, 50, 90, 120, 150, 180, 200, 220, 235};
    const std::vector<uint8_t> cb = {30, 60, 90, 120, 150, 180}, cr = {200, 170, 140, 110, 80, 50};
    std::vector<uint8_t> planes_422 = luma, planes_444 = luma;
    planes_422.insert(planes_422.end(), cb.begin(), cb.end());
    planes_422.insert(planes_422.end(), cr.begin(), cr.end());
    // The matching 4:4:4 planes repeat sample y * 2 + x / 2, so pixels 0 and 1 of a row share its
    // first chroma sample and pixel 2 has the second.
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
    // W2 H1 4:4:4 is 6 bytes per frame: the three FRAME lines carry parameters, none and a run of
    // 1000 bytes.
    const tessapint::Y4mHeader header = tessapint::parse_y4m_header(" W2 H1 C444");
    const std::string stream = std::string("FRAME Ip XFOO=bar\n") + "abcdef" + "FRAME\n" +
                               "ghijkl" + "FRAME " + std::string(1000, 'X') + "\n" + "mnopqr";
    std::FILE *in = fmemopen(const_cast<char *>(stream.data()), stream.size(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> planes;
    std::string frames;
    // read_y4m_frame returns false at a clean end of the stream.
    for (long long index = 0; tessapint::read_y4m_frame(in, header, index, planes); ++index)
        frames += std::string(planes.begin(), planes.end()) + "|";
    std::fclose(in);
    EXPECT_EQ(frames, "abcdef|ghijkl|mnopqr|");
}

// The frames of a stream read in order (read_y4m_frame) and by position
// (locate_y4m_frame, read_y4m_planes): "abcdef|ghijkl|" or the failure.
std::pair<std::string, std::string> frames_both_ways(const std::string &stream)
{
    // Reads the same bytes twice: in order from a FILE, and by position from a memfd; each reading
    // appends its frames and then any failure text.
    const tessapint::Y4mHeader header = tessapint::parse_y4m_header(" W2 H1 C444");
    std::pair<std::string, std::string> read;
    std::vector<uint8_t> planes;
    std::FILE *in = fmemopen(const_cast<char *>(stream.data()), stream.size(), "rb");
    try {
        for (long long index = 0; tessapint::read_y4m_frame(in, header, index, planes); ++index)
            read.first += std::string(planes.begin(), planes.end()) + "|";
    } catch (const Failure &failure) {
        read.first += failure.what();
    }
    std::fclose(in);
    // memfd_create gives a file descriptor holding the stream, for the positional readers.
    const int fd = memfd_create("stream", 0);
    EXPECT_EQ(::write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    try {
        // offset is where the next FRAME line should start; locate_y4m_frame returns where its
        // picture bytes begin, or nothing at the end.
        long long offset = 0;
        for (long long index = 0;; ++index) {
            const std::optional<long long> picture =
                tessapint::locate_y4m_frame(fd, header, index, offset);
            if (!picture)
                break;
            tessapint::read_y4m_planes(fd, header, *picture, planes);
            read.second += std::string(planes.begin(), planes.end()) + "|";
            // The next FRAME line is looked for right after this picture's bytes.
            offset = *picture + static_cast<long long>(planes.size());
        }
    } catch (const Failure &failure) {
        read.second += failure.what();
    }
    ::close(fd);
    return read;
}

TEST(Y4mFrames, ReadByPositionAsInOrderWithTheSameFailures)
{
    // 1023 bytes of parameters are read, while 1024 make the FRAME line broken; frame numbers in
    // the messages count from 1.
    const std::string longest_line = "FRAME " + std::string(1023, 'X') + "\n";
    const struct {
        std::string stream, frames;
    } cases[] = {
        {"", ""},
        {"FRAME\nabcdefFRAME Ip XA=1\nghijkl", "abcdef|ghijkl|"},
        {longest_line + "abcdef", "abcdef|"},
        {"FRAME\nabcdefFRAME " + std::string(1024, 'X') + "\nghijkl",
         "abcdef|Y4M: frame 2 has a broken FRAME line"},
        {"FRAME\nabcdefFRAME Ip", "abcdef|Y4M: frame 2 has a broken FRAME line"},
        {"FRAME\nabc", "Y4M: frame 1 is truncated"},
        {"FRAME\nabcdefFRAME\nghijk", "abcdef|Y4M: frame 2 is truncated"},
        {"FRAME\nabcdefFRA", "abcdef|Y4M: frame 2 does not start with FRAME"},
        {"FRAME\nabcdefXRAME\nghijkl", "abcdef|Y4M: frame 2 does not start with FRAME"},
    };
    for (const auto &c : cases) {
        // Both readings must agree, with the same frames and the same failure at the same frame.
        const auto [in_order, by_position] = frames_both_ways(c.stream);
        EXPECT_EQ(in_order, c.frames) << c.stream.substr(0, 40);
        EXPECT_EQ(by_position, c.frames) << c.stream.substr(0, 40);
    }
}

TEST(Y4mSamples, ChromaCoversThePixelsItWasTakenFrom)
{
    // 4:2:0 full range on 3x3: chroma is 2x2, and pixel (x, y) takes sample (y / 2) * 2 + x / 2,
    // which cb_index lists.
    tessapint::Y4mHeader header = tessapint::parse_y4m_header(" W3 H3 C420jpeg XCOLORRANGE=FULL");
    // 3x3 luma, 2x2 chroma per plane.
    std::vector<uint8_t> planes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80};
    std::vector<PIXEL_YC> host(9);
    tessapint::planes_to_host(header, planes.data(), host.data());
    const int cb_index[9] = {0, 0, 1, 0, 0, 1, 2, 2, 3};
    for (int i = 0; i < 9; ++i) {
        // The expected value truncates and then steps down one when the remainder is -128 or less:
        // 20 gives -442368 / 255 = -1734 with remainder -198, so -1735, while 10 gives -1895 with
        // remainder -103 and stays.
        EXPECT_EQ(host[i].cb, (planes[9 + cb_index[i]] - 128) * 4096 / 255 +
                                  ((planes[9 + cb_index[i]] - 128) * 4096 % 255 <= -128 ? -1 : 0))
            << i;
    }
}

} // namespace

namespace {

// A GIF of one frame coded by giflib itself, in memory.
std::vector<uint8_t> giflib_gif(const std::vector<uint8_t> &indices, int width, int height,
                                int colour_bits)
{
    // Writes a one-frame GIF through giflib into `file`, which reaches the write callback as
    // UserData.
    std::vector<uint8_t> file;
    auto append = [](GifFileType *gif, const GifByteType *bytes, int length) {
        auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
        out->insert(out->end(), bytes, bytes + length);
        return length;
    };
    int error = 0;
    GifFileType *gif = EGifOpen(&file, append, &error);
    // Every table entry is the same colour; only the indices and the table size, 1 << colour_bits,
    // matter here.
    std::vector<GifColorType> colours(size_t{1} << colour_bits, GifColorType{1, 2, 3});
    ColorMapObject *map = GifMakeMapObject(1 << colour_bits, colours.data());
    EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    GifFreeMapObject(map);
    // A frame covering the whole screen, not interlaced and without a local table, so its image
    // block directly follows the global table.
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(EGifPutLine(gif, const_cast<GifPixelType *>(&indices[size_t(y) * width]), width),
                  GIF_OK);
    // Closing the file writes the ';' trailer.
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    return file;
}

// The indices of a GIF's first frame, decoded by giflib.
std::vector<uint8_t> giflib_decode(std::vector<uint8_t> file)
{
    // The bytes and the position reached so far, given to the read callback as UserData.
    std::pair<std::vector<uint8_t> *, size_t> source{&file, 0};
    auto read = [](GifFileType *gif, GifByteType *bytes, int length) {
        auto *from = static_cast<std::pair<std::vector<uint8_t> *, size_t> *>(gif->UserData);
        // Hands over at most what is left, so a read past the end comes back short.
        const size_t n = std::min(static_cast<size_t>(length), from->first->size() - from->second);
        std::memcpy(bytes, from->first->data() + from->second, n);
        from->second += n;
        return static_cast<int>(n);
    };
    int error = 0;
    GifFileType *gif = DGifOpen(&source, read, &error);
    EXPECT_NE(gif, nullptr);
    std::vector<uint8_t> indices;
    // The file has to decode to exactly one image; its raster then holds width * height indices.
    if (gif != nullptr && DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
        const SavedImage &image = gif->SavedImages[0];
        indices.assign(image.RasterBits, image.RasterBits + image.ImageDesc.Width *
                                                                 image.ImageDesc.Height);
    } else {
        ADD_FAILURE() << "giflib cannot decode the GIF";
    }
    DGifCloseFile(gif, &error);
    return indices;
}

// Our LZW coder against giflib's: the same bytes, whatever the picture, the
// table size and the number of dictionary resets, and giflib decodes them.
TEST(GifImageCoder, CodesAsGiflibDoes)
{
    const struct {
        int width, height, colour_bits;
        const char *pattern;
    } cases[] = {
        {1, 1, 8, "noise"},       {1, 1, 1, "flat"},       {7, 3, 1, "noise"},
        {64, 48, 2, "noise"},     {64, 48, 4, "stripes"},  {300, 200, 8, "noise"},
        {300, 200, 8, "flat"},    {300, 200, 8, "stripes"}, {1000, 3, 3, "noise"},
        {511, 257, 8, "dither"},  {2, 5000, 8, "noise"},
    };
    // The seed runs on from case to case, so the noise differs between cases.
    uint32_t seed = 12345;
    for (const auto &c : cases) {
        const int colours = 1 << c.colour_bits;
        std::vector<uint8_t> indices(static_cast<size_t>(c.width) * c.height);
        for (size_t i = 0; i < indices.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const std::string pattern = c.pattern;
            int value = 0;
            // noise takes the top byte; stripes gives runs of 3 equal indices along each row;
            // dither gives 101 about one time in 16 and 100 otherwise; flat stays 0.
            if (pattern == "noise")
                value = static_cast<int>(seed >> 24);
            else if (pattern == "stripes")
                value = static_cast<int>(i % static_cast<size_t>(c.width) / 3);
            else if (pattern == "dither") // two neighbouring colours, mostly the first
                value = 100 + ((seed >> 28) == 0);
            // Values wrap to the table: with 3 bits dither's 100 and 101 become 4 and 5.
            indices[i] = static_cast<uint8_t>(value % colours);
        }
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                                 c.pattern + ", " + std::to_string(c.colour_bits) + " bits";
        // encode_gif_image returns only the image block, descriptor and coded data, with no
        // header, table or trailer.
        const std::vector<uint8_t> ours =
            tessapint::encode_gif_image(indices.data(), c.width, c.height, c.colour_bits);
        const std::vector<uint8_t> reference =
            giflib_gif(indices, c.width, c.height, c.colour_bits);
        // The image block follows the header, screen descriptor and table;
        // the trailer ';' ends the file.
        const size_t image_start = 13 + 3 * static_cast<size_t>(colours);
        ASSERT_GT(reference.size(), image_start + 1) << what;
        EXPECT_EQ(ours, std::vector<uint8_t>(reference.begin() + image_start, reference.end() - 1))
            << what;
        // Our block between giflib's header and table and a ';' trailer, so giflib must also
        // decode our bytes back to the indices.
        std::vector<uint8_t> file(reference.begin(), reference.begin() + image_start);
        file.insert(file.end(), ours.begin(), ours.end());
        file.push_back(';');
        EXPECT_EQ(giflib_decode(file), indices) << what;
    }
}

} // namespace
