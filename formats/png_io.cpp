#include "formats/png_io.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>
#include <string>

#include "formats/failure.h"
#include "formats/palette.h"

namespace tessapint {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Metadata chunks (text, palettes, ...) a PNG may have: libspng's own
// limit, which it will not let a reader change.
constexpr int max_metadata_chunks = 1000;

// What the user can act on, rather than the library's own wording (which
// after a first error says only "non-recoverable state").
std::string png_problem(int error)
{
    switch (error) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
        return "truncated PNG: the file ends before the image does";
    case SPNG_EMEM:
        return "out of memory";
    case SPNG_ECHUNK_LIMITS:
        return "unsupported PNG: more metadata than this tool reads (at most " +
               std::to_string(max_metadata_chunks) + " metadata chunks, 8 MiB each, 64 MiB in all)";
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
        return "unsupported PNG: it needs a chunk type this tool does not know";
    case SPNG_ECHUNK_CRC:
        return "corrupt PNG data: a chunk's checksum does not match";
    case SPNG_EZLIB:
    case SPNG_EIDAT_STREAM:
    case SPNG_EFILTER:
        return "corrupt PNG data: the compressed image data is damaged";
    default:
        return std::string("corrupt PNG data: ") + spng_strerror(error);
    }
}

void check(int spng_result)
{
    if (spng_result != 0)
        throw Failure(png_problem(spng_result));
}

void check_encoding(int spng_result)
{
    if (spng_result != 0)
        throw Failure(std::string("cannot encode the PNG: ") + spng_strerror(spng_result));
}

// zlib level for the output (see Encoder).
constexpr int png_level = 4;

// Deflate cannot shrink data by more than 1032:1, so a file this much
// smaller than the image it declares cannot hold it: refused before the
// image is allocated.
constexpr unsigned long long max_deflate_ratio = 1032;

void check_data_fits(const spng_ihdr &ihdr, size_t file_size)
{
    static const int channels_of[] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = ihdr.color_type < 7 ? channels_of[ihdr.color_type] : 0;
    const unsigned long long row_bits =
        static_cast<unsigned long long>(ihdr.width) * channels * ihdr.bit_depth;
    const unsigned long long needed = ihdr.height * (1 + (row_bits + 7) / 8);
    if (needed > file_size * max_deflate_ratio)
        throw Failure("truncated PNG: " + std::to_string(file_size) + " bytes cannot hold a " +
                      std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height) + " image");
}

constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

} // namespace

bool looks_like_png(std::span<const uint8_t> start)
{
    return start.size() >= sizeof png_signature &&
           std::memcmp(start.data(), png_signature, sizeof png_signature) == 0;
}

Image read_png(std::span<const uint8_t> file)
{
    Context ctx(spng_ctx_new(0));
    if (!ctx)
        throw Failure("PNG: out of memory");
    // Ancillary chunks over a few MiB are refused rather than buffered.
    check(spng_set_chunk_limits(ctx.get(), 8 << 20, 64 << 20));
    check(spng_set_png_buffer(ctx.get(), file.data(), file.size()));

    spng_ihdr ihdr;
    check(spng_get_ihdr(ctx.get(), &ihdr));
    check_dimensions(ihdr.width, ihdr.height, "PNG image");
    check_data_fits(ihdr, file.size());

    spng_trns trns;
    const int trns_result = spng_get_trns(ctx.get(), &trns);
    if (trns_result != SPNG_ECHUNKAVAIL)
        check(trns_result);
    const bool has_trns = trns_result == 0;
    Image image;
    image.width = static_cast<int>(ihdr.width);
    image.height = static_cast<int>(ihdr.height);
    image.has_alpha = has_trns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                      ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;

    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    image.rgb.resize(pixels * 3);
    if (image.has_alpha)
        image.alpha.resize(pixels);

    if (ihdr.bit_depth == 16) {
        std::vector<uint16_t> rgba(pixels * 4);
        check(spng_decode_image(ctx.get(), rgba.data(), rgba.size() * 2, SPNG_FMT_RGBA16,
                                SPNG_DECODE_TRNS));
        auto to_8 = [](uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); };
        for (size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c)
                image.rgb[i * 3 + c] = to_8(rgba[i * 4 + c]);
            if (image.has_alpha)
                image.alpha[i] = to_8(rgba[i * 4 + 3]);
        }
    } else if (!image.has_alpha) {
        check(spng_decode_image(ctx.get(), image.rgb.data(), image.rgb.size(), SPNG_FMT_RGB8, 0));
    } else {
        std::vector<uint8_t> rgba(pixels * 4);
        check(spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8,
                                SPNG_DECODE_TRNS));
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(&image.rgb[i * 3], &rgba[i * 4], 3);
            image.alpha[i] = rgba[i * 4 + 3];
        }
    }
    // The image data may be complete while the file is not: read on to IEND
    // so that a cut or damaged end is an error, not a silent success.
    check(spng_decode_chunks(ctx.get()));
    return image;
}

namespace {

struct Encoder {
    Context ctx{spng_ctx_new(SPNG_CTX_ENCODER)};
    Encoder()
    {
        if (!ctx)
            throw Failure("PNG: out of memory");
        check_encoding(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1));
        // Dithered pictures hold few levels in noisy patterns: row filters
        // turn them into high-entropy residuals, so unfiltered rows come out
        // both smaller and faster. The level is the best size per time
        // measured on dithered 1080p photographs (README, Performance).
        check_encoding(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE));
        check_encoding(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, png_level));
    }
    // The header goes first: the palette and transparency are checked
    // against it.
    void set_header(int width, int height, int depth, int colour_type)
    {
        spng_ihdr ihdr = {};
        ihdr.width = static_cast<uint32_t>(width);
        ihdr.height = static_cast<uint32_t>(height);
        ihdr.bit_depth = static_cast<uint8_t>(depth);
        ihdr.color_type = static_cast<uint8_t>(colour_type);
        check_encoding(spng_set_ihdr(ctx.get(), &ihdr));
    }
    std::vector<uint8_t> encode(const uint8_t *data, size_t size)
    {
        check_encoding(spng_encode_image(ctx.get(), data, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
        size_t length = 0;
        int error = 0;
        void *buffer = spng_get_png_buffer(ctx.get(), &length, &error);
        check_encoding(error);
        std::vector<uint8_t> out(static_cast<uint8_t *>(buffer),
                                 static_cast<uint8_t *>(buffer) + length);
        std::free(buffer);
        return out;
    }
};

// The smallest PNG palette depth for this many entries.
int palette_depth(size_t entries)
{
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

std::vector<uint8_t> write_palette_png(const IndexedImage &image)
{
    const int depth = palette_depth(image.palette.size());
    Encoder encoder;
    encoder.set_header(image.width, image.height, depth, SPNG_COLOR_TYPE_INDEXED);
    spng_plte plte = {};
    spng_trns trns = {};
    plte.n_entries = static_cast<uint32_t>(image.palette.size());
    for (size_t i = 0; i < image.palette.size(); ++i) {
        const auto &[r, g, b, a] = image.palette[i];
        plte.entries[i] = {r, g, b, 255};
        trns.type3_alpha[i] = a;
        if (a != 255)
            trns.n_type3_entries = static_cast<uint32_t>(i + 1);
    }
    check_encoding(spng_set_plte(encoder.ctx.get(), &plte));
    if (trns.n_type3_entries > 0)
        check_encoding(spng_set_trns(encoder.ctx.get(), &trns));

    const size_t width = static_cast<size_t>(image.width);
    const size_t row_bytes = (width * static_cast<size_t>(depth) + 7) / 8;
    std::vector<uint8_t> packed;
    const uint8_t *data = image.indices.data();
    if (depth < 8) {
        // Several indices a byte, the first in the highest bits.
        packed.assign(row_bytes * static_cast<size_t>(image.height), 0);
        const int per_byte = 8 / depth;
        for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
            const uint8_t *index = &image.indices[y * width];
            uint8_t *row = &packed[y * row_bytes];
            for (size_t x = 0; x < width; ++x) {
                const int shift = 8 - depth * (1 + static_cast<int>(x % per_byte));
                row[x / per_byte] |= static_cast<uint8_t>(index[x] << shift);
            }
        }
        data = packed.data();
    }
    return encoder.encode(data, row_bytes * static_cast<size_t>(image.height));
}

} // namespace

std::vector<uint8_t> write_png(const Image &image, bool palette)
{
    if (palette)
        if (const std::optional<IndexedImage> indexed = to_indexed(image))
            return write_palette_png(*indexed);

    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const int channels = image.has_alpha ? 4 : 3;
    std::vector<uint8_t> interleaved;
    const uint8_t *data = image.rgb.data();
    if (image.has_alpha) {
        interleaved.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(&interleaved[i * 4], &image.rgb[i * 3], 3);
            interleaved[i * 4 + 3] = image.alpha[i];
        }
        data = interleaved.data();
    }
    Encoder encoder;
    encoder.set_header(image.width, image.height, 8,
                       image.has_alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                       : SPNG_COLOR_TYPE_TRUECOLOR);
    return encoder.encode(data, pixels * static_cast<size_t>(channels));
}

} // namespace tessapint
