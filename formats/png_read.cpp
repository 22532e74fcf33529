#include "formats/png_read.h"

#include <spng.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/big_buffer.h"
#include "formats/failure.h"
#include "formats/png_chunks.h"
#include "formats/size_limits.h"

namespace tessapint {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Metadata chunks (text, palettes, ...) a PNG may have: libspng's own
// limit, which it will not let a reader change.
constexpr int max_metadata_chunks = 1000;
constexpr uint32_t max_metadata_chunk_bytes = uint32_t{8} << 20;
constexpr uint64_t max_metadata_bytes = uint64_t{64} << 20;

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
               std::to_string(max_metadata_chunks) + " metadata chunks, " +
               std::to_string(max_metadata_chunk_bytes >> 20) + " MiB each, " +
               std::to_string(max_metadata_bytes >> 20) + " MiB in all)";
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

FailureKind png_kind(int error)
{
    switch (error) {
    case SPNG_EMEM: return FailureKind::out_of_resources;
    case SPNG_ECHUNK_LIMITS:
    case SPNG_ECHUNK_UNKNOWN_CRITICAL: return FailureKind::input_unsupported;
    default: return FailureKind::input_corrupt;
    }
}

void check(int spng_result)
{
    if (spng_result != 0)
        throw Failure(png_kind(spng_result), png_problem(spng_result));
}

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
        throw Failure(FailureKind::input_corrupt, "truncated PNG: " + std::to_string(file_size) +
                                                      " bytes cannot hold a " +
                                                      std::to_string(ihdr.width) + "x" +
                                                      std::to_string(ihdr.height) + " image");
}

} // namespace

bool looks_like_png(std::span<const uint8_t> start)
{
    return start.size() >= sizeof png_signature &&
           std::memcmp(start.data(), png_signature, sizeof png_signature) == 0;
}

bool png_is_animated(const std::function<bool(uint64_t offset, uint8_t *to, size_t count)> &read_at)
{
    // Only a PNG's own framing is walked, so that junk behind a signature
    // is refused at once rather than skipped through (and, from a pipe,
    // kept) up to the size limit: IHDR first, then chunks no longer than
    // the metadata limits allow before the image data.
    uint64_t offset = sizeof png_signature;
    uint64_t metadata = 0;
    uint8_t head[8];
    for (int chunk = 0; read_at(offset, head, sizeof head); ++chunk) {
        const uint32_t length = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 |
                                head[2] << 8 | head[3];
        const std::string_view type(reinterpret_cast<const char *>(head + 4), 4);
        if (chunk == 0 && (type != "IHDR" || length != 13))
            throw Failure(FailureKind::input_corrupt,
                          "corrupt PNG data: the signature is not followed by the image header");
        if (type == "acTL")
            return true;
        if (type == "IDAT" || type == "IEND")
            return false;
        metadata += length;
        if (length > max_metadata_chunk_bytes || metadata > max_metadata_bytes ||
            chunk > max_metadata_chunks)
            throw Failure(FailureKind::input_unsupported, png_problem(SPNG_ECHUNK_LIMITS));
        offset += uint64_t{12} + length; // length, type, data and CRC
    }
    return false;
}

namespace {

// A PNG's decoder with its header read and checked against the limits.
struct OpenedPng {
    Context ctx;
    spng_ihdr ihdr;
    bool has_trns;
    std::span<const uint8_t> file;
};

uint32_t get_u32(const uint8_t *at)
{
    return static_cast<uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3];
}

// What libspng leaves unchecked once the image is decoded: the chunks after
// the image data, and the file's end. Every metadata chunk keeps to the
// limits, and the file ends in a whole IEND, its checksum included.
void check_framing(std::span<const uint8_t> file)
{
    // IEND's checksum is that of its type alone.
    static constexpr uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    size_t offset = sizeof png_signature;
    while (offset + 8 <= file.size()) {
        const uint32_t length = get_u32(&file[offset]);
        const std::string_view type(reinterpret_cast<const char *>(&file[offset + 4]), 4);
        if (type == "IEND") {
            if (file.size() - offset < sizeof end || std::memcmp(&file[offset], end, sizeof end) != 0)
                break;
            return;
        }
        // Ancillary chunks have a lower-case first letter.
        if ((type[0] & 0x20) != 0 && length > max_metadata_chunk_bytes)
            throw Failure(FailureKind::input_unsupported, png_problem(SPNG_ECHUNK_LIMITS));
        offset += uint64_t{12} + length;
    }
    throw Failure(FailureKind::input_corrupt, "truncated PNG: it does not end in a whole IEND chunk");
}

OpenedPng open_png(std::span<const uint8_t> file)
{
    OpenedPng png{Context(spng_ctx_new(0)), {}, false, file};
    spng_ctx *ctx = png.ctx.get();
    if (!ctx)
        throw Failure(FailureKind::out_of_resources, "PNG: out of memory");
    // Ancillary chunks over a few MiB are refused rather than buffered.
    check(spng_set_chunk_limits(ctx, max_metadata_chunk_bytes, max_metadata_bytes));
    check(spng_set_png_buffer(ctx, file.data(), file.size()));

    check(spng_get_ihdr(ctx, &png.ihdr));
    check_dimensions(png.ihdr.width, png.ihdr.height, "PNG image");
    check_data_fits(png.ihdr, file.size());

    spng_trns trns;
    const int trns_result = spng_get_trns(ctx, &trns);
    if (trns_result != SPNG_ECHUNKAVAIL)
        check(trns_result);
    png.has_trns = trns_result == 0;
    return png;
}

} // namespace

Image read_png(std::span<const uint8_t> file)
{
    const OpenedPng png = open_png(file);
    spng_ctx *ctx = png.ctx.get();
    const spng_ihdr &ihdr = png.ihdr;
    const bool has_trns = png.has_trns;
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
        std::vector<uint16_t, BigAllocator<uint16_t>> rgba(pixels * 4);
        check(spng_decode_image(ctx, rgba.data(), rgba.size() * 2, SPNG_FMT_RGBA16,
                                SPNG_DECODE_TRNS));
        auto to_8 = [](uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); };
        for (size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c)
                image.rgb[i * 3 + c] = to_8(rgba[i * 4 + c]);
            if (image.has_alpha)
                image.alpha[i] = to_8(rgba[i * 4 + 3]);
        }
    } else if (!image.has_alpha) {
        check(spng_decode_image(ctx, image.rgb.data(), image.rgb.size(), SPNG_FMT_RGB8, 0));
    } else {
        Bytes rgba(pixels * 4);
        check(spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8,
                                SPNG_DECODE_TRNS));
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(&image.rgb[i * 3], &rgba[i * 4], 3);
            image.alpha[i] = rgba[i * 4 + 3];
        }
    }
    // The image data may be complete while the file is not: read on to IEND
    // so that a cut or damaged end is an error, not a silent success.
    check(spng_decode_chunks(ctx));
    check_framing(file);
    return image;
}
namespace {

class PngRows final : public RowSource {
public:
    explicit PngRows(OpenedPng png) : png_(std::move(png)) {}

    int width() const override { return static_cast<int>(png_.ihdr.width); }
    int height() const override { return static_cast<int>(png_.ihdr.height); }

    void read_row(uint8_t *rgb) override
    {
        spng_ctx *ctx = png_.ctx.get();
        if (rows_read_ == 0)
            check(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE));
        const int result = spng_decode_row(ctx, rgb, static_cast<size_t>(width()) * 3);
        ++rows_read_;
        // The last row says the image is at its end.
        if (result != 0 && !(result == SPNG_EOI && rows_read_ == height()))
            check(result == SPNG_EOI ? SPNG_EIDAT_TOO_SHORT : result);
    }

    void finish() override
    {
        check(spng_decode_chunks(png_.ctx.get()));
        check_framing(png_.file);
    }

private:
    OpenedPng png_;
    int rows_read_ = 0;
};

} // namespace

std::unique_ptr<RowSource> png_rows(std::span<const uint8_t> file)
{
    OpenedPng png = open_png(file);
    const int type = png.ihdr.color_type;
    if (png.ihdr.bit_depth > 8 || png.ihdr.interlace_method != 0 || png.has_trns ||
        type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)
        return nullptr;
    return std::make_unique<PngRows>(std::move(png));
}

} // namespace tessapint
