#include "formats/png_io.h"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "formats/big_buffer.h"
#include "formats/failure.h"
#include "formats/size_limits.h"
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

constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

} // namespace

bool looks_like_png(std::span<const uint8_t> start)
{
    return start.size() >= sizeof png_signature &&
           std::memcmp(start.data(), png_signature, sizeof png_signature) == 0;
}

bool png_is_animated(const std::function<bool(uint64_t offset, uint8_t *to, size_t count)> &read_at)
{
    uint64_t offset = sizeof png_signature;
    uint8_t head[8];
    while (offset <= static_cast<uint64_t>(max_picture_bytes) && read_at(offset, head, sizeof head)) {
        const uint32_t length = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 |
                                head[2] << 8 | head[3];
        const std::string_view type(reinterpret_cast<const char *>(head + 4), 4);
        if (type == "acTL")
            return true;
        if (type == "IDAT" || type == "IEND")
            return false;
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
};

OpenedPng open_png(std::span<const uint8_t> file)
{
    OpenedPng png{Context(spng_ctx_new(0)), {}, false};
    spng_ctx *ctx = png.ctx.get();
    if (!ctx)
        throw Failure(FailureKind::out_of_resources, "PNG: out of memory");
    // Ancillary chunks over a few MiB are refused rather than buffered.
    check(spng_set_chunk_limits(ctx, 8 << 20, 64 << 20));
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
    return image;
}

namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor *compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// The two bytes libdeflate puts before a zlib stream at this level (deflate,
// a 32 KiB window, the level's hint, check bits), so that one band gives
// exactly libdeflate's own zlib stream.
std::array<uint8_t, 2> zlib_header(int level)
{
    const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x7800 | hint << 6;
    header |= 31 - header % 31;
    return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

[[noreturn]] void band_failure(const char *what)
{
    throw Failure(FailureKind::internal, std::string("cannot encode the PNG: ") + what);
}

// A finished raw deflate stream, where its final block starts and how many
// bits of its last byte are unused. zlib's inflate stops at every block
// boundary with Z_BLOCK and says there how many bits of the last byte it
// took are still unread: the next block's header starts there (the method
// of zlib's examples/gzjoin.c). The stream is decoded whole on the way,
// which also checks it against the raw data's length.
struct FinalBlock {
    size_t header_bit;
    int unused_bits;
};

FinalBlock find_final_block(std::span<const uint8_t> deflate, size_t raw_size)
{
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK)
        throw Failure(FailureKind::out_of_resources, "PNG: out of memory");
    const std::unique_ptr<z_stream, int (*)(z_stream *)> end(&z, inflateEnd);
    z.next_in = const_cast<Bytef *>(deflate.data());
    z.avail_in = static_cast<uInt>(deflate.size());
    uint8_t scratch[1 << 15];
    FinalBlock final_block{0, -1}; // a raw stream's first block starts at once
    for (;;) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        const int result = inflate(&z, Z_BLOCK);
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK)
            band_failure("a band's deflate stream does not decode");
        // 128: at a block boundary; 64: the block just ended was the final one.
        if (z.data_type & 128) {
            const int unused = z.data_type & 7;
            if (z.data_type & 64)
                final_block.unused_bits = unused;
            else
                final_block.header_bit =
                    static_cast<size_t>(z.next_in - deflate.data()) * 8 - static_cast<size_t>(unused);
        }
    }
    if (z.avail_in != 0 || z.total_out != raw_size || final_block.unused_bits < 0)
        band_failure("a band's deflate stream does not hold its rows");
    return final_block;
}

// One band's raw deflate stream, made ready for the next band to follow:
// the final block's BFINAL bit cleared, then an empty stored block (three
// zero header bits, zeros to the byte's end, LEN 0 and NLEN 0xffff) ends the
// band on a byte boundary.
void make_continuable(Bytes &deflate, size_t raw_size)
{
    const FinalBlock final_block = find_final_block(deflate, raw_size);
    uint8_t &header = deflate[final_block.header_bit / 8];
    const auto bfinal = static_cast<uint8_t>(1u << (final_block.header_bit % 8));
    if (!(header & bfinal))
        band_failure("a band's last block is not marked final");
    header = static_cast<uint8_t>(header & ~bfinal);
    // Unused bits are the last byte's highest; they must read as zeros.
    const int unused = final_block.unused_bits;
    deflate.back() = static_cast<uint8_t>(deflate.back() & ((1u << (8 - unused)) - 1));
    if (unused < 3)
        deflate.push_back(0);
    deflate.insert(deflate.end(), {0x00, 0x00, 0xff, 0xff});
}

} // namespace

namespace {

// A zlib stream in pieces: its header, each band's deflate data, its Adler-32.
struct BandedStream {
    std::array<uint8_t, 2> header;
    std::vector<Bytes> bands;
    std::array<uint8_t, 4> adler;

    size_t size() const
    {
        size_t total = header.size() + adler.size();
        for (const Bytes &band : bands)
            total += band.size();
        return total;
    }
    template <class Sink>
    void each_piece(Sink &&sink) const
    {
        sink(std::span<const uint8_t>(header));
        for (const Bytes &band : bands)
            sink(std::span<const uint8_t>(band));
        sink(std::span<const uint8_t>(adler));
    }
};

// Whole rows to a band, at least compression.band_bytes of them: the cut
// depends only on the rows, never on the threads.
struct BandPlan {
    size_t rows_per_band;
    size_t bands;
    size_t end_row(size_t band, size_t rows) const
    {
        return std::min(rows, (band + 1) * rows_per_band);
    }
};

BandPlan plan_bands(size_t rows, size_t row_bytes, const PngCompression &compression)
{
    const size_t rows_per_band =
        std::max<size_t>(1, (compression.band_bytes + row_bytes - 1) / std::max<size_t>(row_bytes, 1));
    return {rows_per_band, std::max<size_t>(1, (rows + rows_per_band - 1) / rows_per_band)};
}

// One band's rows as raw deflate, ready for the next band unless it is the last.
void compress_band(Compressor &compressor, int level, std::span<const uint8_t> rows, bool last,
                   Bytes &out)
{
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(level));
        if (!compressor)
            throw Failure(FailureKind::out_of_resources, "PNG: out of memory");
    }
    out.resize(libdeflate_deflate_compress_bound(compressor.get(), rows.size()) + 5);
    out.resize(libdeflate_deflate_compress(compressor.get(), rows.data(), rows.size(), out.data(),
                                           out.size()));
    if (out.empty())
        band_failure("libdeflate refused a band");
    if (!last)
        make_continuable(out, rows.size());
}

void put_adler(BandedStream &stream, std::span<const uint8_t> raw)
{
    const uint32_t adler = libdeflate_adler32(1, raw.data(), raw.size());
    for (size_t i = 0; i < 4; ++i)
        stream.adler[i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
}

// The first exception of several threads, kept to be thrown on the caller's.
class FirstFailure {
public:
    void keep()
    {
        const std::lock_guard lock(lock_);
        if (!failure_)
            failure_ = std::current_exception();
        happened_ = true;
    }
    bool happened() const { return happened_; }
    void rethrow()
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::mutex lock_;
    std::exception_ptr failure_;
    std::atomic<bool> happened_{false};
};

// `work` on the calling thread and on up to threads - 1 more, as far as
// the system gives them.
void on_threads(int threads, const std::function<void()> &work)
{
    std::vector<std::jthread> helpers;
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // the threads the system gives do all the work
        }
    }
    work();
}

BandedStream compress_in_bands(std::span<const uint8_t> raw, size_t row_bytes,
                               const PngCompression &compression)
{
    const size_t rows = row_bytes > 0 ? raw.size() / row_bytes : 0;
    const BandPlan plan = plan_bands(rows, row_bytes, compression);
    const size_t bands = plan.bands;
    BandedStream stream;
    stream.header = zlib_header(compression.level);
    stream.bands.resize(bands);
    use_big_buffers_for_libdeflate();

    std::atomic<size_t> next_band{0};
    FirstFailure failure;
    on_threads(static_cast<int>(std::min<size_t>(bands, static_cast<size_t>(std::max(1, compression.threads)))), [&] {
        try {
            Compressor compressor;
            for (size_t band; (band = next_band++) < bands;) {
                const size_t start = band * plan.rows_per_band * row_bytes;
                const size_t size = band + 1 < bands ? plan.rows_per_band * row_bytes : raw.size() - start;
                compress_band(compressor, compression.level, raw.subspan(start, size), band + 1 == bands,
                              stream.bands[band]);
            }
        } catch (...) {
            failure.keep();
            next_band = bands;
        }
    });
    failure.rethrow();
    put_adler(stream, raw);
    return stream;
}

void put_u32(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

using Sink = PngSink;

// A PNG handed to a sink chunk by chunk as it is made; the image data goes
// in its pieces, with the chunk's CRC run across them, so the compressed
// bands are never gathered into one buffer.
class ChunkWriter {
public:
    explicit ChunkWriter(const Sink &sink) : sink_(sink) { sink_(png_signature); }

    void chunk(const char *type, std::span<const uint8_t> data)
    {
        std::vector<uint8_t> bytes(12 + data.size());
        put_u32(bytes.data(), static_cast<uint32_t>(data.size()));
        std::memcpy(&bytes[4], type, 4);
        if (!data.empty())
            std::memcpy(&bytes[8], data.data(), data.size());
        // The CRC covers the type and the data.
        put_u32(&bytes[8 + data.size()], libdeflate_crc32(0, &bytes[4], 4 + data.size()));
        sink_(bytes);
    }

    // One IDAT chunk holding the zlib stream.
    void image_data(const BandedStream &stream)
    {
        const size_t size = stream.size();
        if (size > 0x7fffffff)
            throw Failure(FailureKind::internal,
                          "cannot encode the PNG: the image data does not fit one chunk");
        uint8_t head[8];
        put_u32(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, "IDAT", 4);
        sink_(head);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        stream.each_piece([&](std::span<const uint8_t> piece) {
            crc = libdeflate_crc32(crc, piece.data(), piece.size());
            sink_(piece);
        });
        uint8_t tail[4];
        put_u32(tail, crc);
        sink_(tail);
    }

    void finish() { chunk("IEND", {}); }

private:
    const Sink &sink_;
};

void header_chunk(ChunkWriter &png, int width, int height, int depth, int colour_type)
{
    uint8_t ihdr[13] = {};
    put_u32(ihdr, static_cast<uint32_t>(width));
    put_u32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = static_cast<uint8_t>(depth);
    ihdr[9] = static_cast<uint8_t>(colour_type);
    // Deflate compression, adaptive filtering (every row's filter byte is
    // None), no interlace: the zeros.
    png.chunk("IHDR", ihdr);
}

// The smallest PNG palette depth for this many entries.
int palette_depth(size_t entries)
{
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// Turns rows of one index a byte, each behind a byte left for its filter
// type, into the PNG's raw rows at `depth` bits an index (several a byte
// below 8 bits, the first in the highest bits), every filter byte None.
// In place: a packed row never starts after its unpacked one, nor reaches
// an index not yet read. Returns the length of a row with its filter byte.
size_t finish_index_rows(Bytes &raw, size_t width, size_t height, int depth)
{
    const size_t stride = 1 + width;
    if (depth == 8) {
        for (size_t y = 0; y < height; ++y)
            raw[y * stride] = 0;
        return stride;
    }
    const size_t packed = 1 + (width * static_cast<size_t>(depth) + 7) / 8;
    const size_t per_byte = static_cast<size_t>(8 / depth);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t *index = &raw[y * stride + 1];
        uint8_t *row = &raw[y * packed];
        row[0] = 0;
        for (size_t x = 0; x < width; x += per_byte) {
            unsigned byte = 0;
            for (size_t i = 0; i < per_byte && x + i < width; ++i)
                byte |= unsigned{index[x + i]} << (8 - depth * static_cast<int>(i + 1));
            row[1 + x / per_byte] = static_cast<uint8_t>(byte);
        }
    }
    raw.resize(packed * height);
    return packed;
}

void write_palette_png(const Sink &sink, int width, int height, int depth, const Palette &palette,
                       const BandedStream &image_data)
{
    ChunkWriter png(sink);
    header_chunk(png, width, height, depth, SPNG_COLOR_TYPE_INDEXED);
    std::vector<uint8_t> plte, trns;
    for (const auto &[r, g, b, a] : palette) {
        plte.insert(plte.end(), {r, g, b});
        trns.push_back(a);
    }
    // tRNS stops after the last entry that is not opaque.
    while (!trns.empty() && trns.back() == 255)
        trns.pop_back();
    png.chunk("PLTE", plte);
    if (!trns.empty())
        png.chunk("tRNS", trns);
    png.image_data(image_data);
    png.finish();
}

// Rows are written unfiltered (filter byte 0): dithered pictures hold few
// levels in noisy patterns, which row filters turn into high-entropy
// residuals, so unfiltered rows come out both smaller and faster. The
// palette indices go straight into the raw rows.
bool encode_palette_png(const Image &image, const PngCompression &compression, const Sink &sink)
{
    const size_t width = static_cast<size_t>(image.width);
    const size_t height = static_cast<size_t>(image.height);
    Bytes raw((1 + width) * height);
    const std::optional<Palette> palette = index_pixels(image, raw.data() + 1, 1 + width);
    if (!palette)
        return false;
    const int depth = palette_depth(palette->size());
    const size_t row_bytes = finish_index_rows(raw, width, height, depth);

    write_palette_png(sink, image.width, image.height, depth, *palette,
                      compress_in_bands(raw, row_bytes, compression));
    return true;
}

void encode_png(const Image &image, const PngCompression &compression, bool palette,
                const Sink &sink)
{
    if (palette && encode_palette_png(image, compression, sink))
        return;

    const size_t width = static_cast<size_t>(image.width);
    const size_t height = static_cast<size_t>(image.height);
    const size_t channels = image.has_alpha ? 4 : 3;
    const size_t row_bytes = width * channels;
    Bytes raw((1 + row_bytes) * height);
    for (size_t y = 0; y < height; ++y) {
        uint8_t *row = &raw[y * (1 + row_bytes)];
        *row++ = 0;
        const uint8_t *rgb = &image.rgb[y * width * 3];
        if (!image.has_alpha) {
            std::memcpy(row, rgb, row_bytes);
            continue;
        }
        const uint8_t *alpha = &image.alpha[y * width];
        for (size_t x = 0; x < width; ++x, row += 4, rgb += 3) {
            std::memcpy(row, rgb, 3);
            row[3] = alpha[x];
        }
    }
    ChunkWriter png(sink);
    header_chunk(png, image.width, image.height, 8,
                 image.has_alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR);
    png.image_data(compress_in_bands(raw, 1 + row_bytes, compression));
    png.finish();
}

// The stages of recode_png, each following the one before row by row:
// decoding (libspng, one row at a time), the caller's work on the rows
// with the palette indices of each worked row written into the raw PNG
// rows, and the deflate bands, each compressed once its rows are indexed.
// Decoding and the work are serial by nature (the inflate stream and the
// serpentine diffusion both carry state from row to row), so each has a
// thread; the bands take whatever threads are left, and the threads that
// finish a serial stage join them.
class RecodePipeline {
public:
    RecodePipeline(OpenedPng &png, const RowWork &work, const PngCompression &compression)
        : png_(png), work_(work), compression_(compression),
          width_(static_cast<int>(png.ihdr.width)), height_(static_cast<int>(png.ihdr.height)),
          row_bytes_(1 + static_cast<size_t>(width_)),
          plan_(plan_bands(static_cast<size_t>(height_), row_bytes_, compression))
    {
        image_.width = width_;
        image_.height = height_;
        image_.rgb.resize(static_cast<size_t>(width_) * 3 * static_cast<size_t>(height_));
        raw_.resize(row_bytes_ * static_cast<size_t>(height_));
        stream_.header = zlib_header(compression.level);
        stream_.bands.resize(plan_.bands);
    }

    void run(const Sink &sink)
    {
        use_big_buffers_for_libdeflate();
        const int threads = std::max(1, compression_.threads);
        {
            std::vector<std::jthread> helpers;
            bool work_inline = threads == 1;
            if (!work_inline) {
                try {
                    helpers.emplace_back([this] { guarded([this] { work_as_decoded(); compress_bands(); }); });
                } catch (const std::system_error &) {
                    work_inline = true;
                }
            }
            const int band_helpers = std::min(threads - 2, static_cast<int>(plan_.bands));
            for (int i = 0; i < band_helpers; ++i) {
                try {
                    helpers.emplace_back([this] { guarded([this] { compress_bands(); }); });
                } catch (const std::system_error &) {
                    break;
                }
            }
            guarded([&] {
                decode(work_inline);
                compress_bands();
            });
        }
        failure_.rethrow();
        if (index_overflow_ || !depth_settled_) {
            // Too many colours for a palette, or few enough for fewer bits an
            // index: the writer's own choice, from the worked picture.
            encode_png(image_, compression_, true, sink);
            return;
        }
        put_adler(stream_, raw_);
        write_palette_png(sink, width_, height_, 8, indexer_.palette(), stream_);
    }

private:
    // Runs a stage; a failure stops every stage, waking all that wait.
    template <class Stage>
    void guarded(Stage &&stage)
    {
        try {
            stage();
        } catch (...) {
            failure_.keep();
            stop_ = true;
            decoded_ = -1;
            decoded_.notify_all();
            worked_ = -1;
            worked_.notify_all();
        }
    }

    void decode(bool work_inline)
    {
        spng_ctx *ctx = png_.ctx.get();
        check(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE));
        const size_t row_size = static_cast<size_t>(width_) * 3;
        for (int y = 0; y < height_; ++y) {
            const int result = spng_decode_row(ctx, &image_.rgb[static_cast<size_t>(y) * row_size], row_size);
            if (result != 0 && !(result == SPNG_EOI && y == height_ - 1))
                check(result == SPNG_EOI ? SPNG_EIDAT_TOO_SHORT : result);
            if (stop_)
                return;
            if (work_inline) {
                work_rows(y + 1);
            } else {
                decoded_ = y + 1;
                decoded_.notify_all();
            }
        }
        // The image data may be complete while the file is not: read on to
        // IEND so that a cut or damaged end is an error.
        check(spng_decode_chunks(ctx));
    }

    void work_as_decoded()
    {
        while (worked_rows_ < height_) {
            const int decoded = decoded_;
            if (stop_)
                return;
            work_rows(decoded);
            if (worked_rows_ < height_)
                decoded_.wait(decoded);
        }
    }

    // Works and indexes the rows whose every row below in reach is decoded.
    void work_rows(int decoded)
    {
        const int end = decoded == height_ ? height_ : decoded - work_.rows_below;
        if (end <= worked_rows_)
            return;
        work_.run(image_.rgb.data(), width_, height_, worked_rows_, end);
        const auto first = static_cast<size_t>(worked_rows_);
        const auto rows = static_cast<size_t>(end - worked_rows_);
        if (!index_overflow_) {
            uint8_t *raw = &raw_[first * row_bytes_];
            for (size_t y = 0; y < rows; ++y)
                raw[y * row_bytes_] = 0; // filter type None
            if (!indexer_.add_rows(&image_.rgb[first * static_cast<size_t>(width_) * 3], nullptr,
                                   static_cast<size_t>(width_), rows, raw + 1, row_bytes_))
                index_overflow_ = true;
            else if (indexer_.size() > 16)
                depth_settled_ = true; // 8 bits an index from here on
        }
        worked_rows_ = end;
        worked_ = end;
        worked_.notify_all();
    }

    void compress_bands()
    {
        Compressor compressor;
        for (size_t band; (band = next_band_++) < plan_.bands;) {
            const auto end = static_cast<int>(plan_.end_row(band, static_cast<size_t>(height_)));
            for (;;) {
                const int worked = worked_;
                if (stop_)
                    return;
                if (worked >= end && (depth_settled_ || worked == height_))
                    break;
                worked_.wait(worked);
            }
            if (!depth_settled_ || index_overflow_)
                return; // run() writes the picture some other way
            const size_t first = band * plan_.rows_per_band;
            compress_band(compressor, compression_.level,
                          std::span<const uint8_t>(raw_).subspan(first * row_bytes_,
                                                                 (static_cast<size_t>(end) - first) * row_bytes_),
                          band + 1 == plan_.bands, stream_.bands[band]);
        }
    }

    OpenedPng &png_;
    const RowWork &work_;
    const PngCompression &compression_;
    const int width_, height_;
    const size_t row_bytes_;
    const BandPlan plan_;
    Image image_;
    Bytes raw_;
    BandedStream stream_;
    PaletteIndexer indexer_;
    int worked_rows_ = 0; // the work stage's own count
    std::atomic<int> decoded_{0}, worked_{0};
    std::atomic<bool> depth_settled_{false}, index_overflow_{false}, stop_{false};
    std::atomic<size_t> next_band_{0};
    FirstFailure failure_;
};

} // namespace

bool recode_png(std::span<const uint8_t> file, const RowWork &work,
                const PngCompression &compression, const PngSink &sink)
{
    OpenedPng png = open_png(file);
    const int type = png.ihdr.color_type;
    if (png.ihdr.bit_depth > 8 || png.ihdr.interlace_method != 0 || png.has_trns ||
        type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)
        return false;
    RecodePipeline(png, work, compression).run(sink);
    return true;
}

std::vector<uint8_t> zlib_in_bands(std::span<const uint8_t> raw, size_t row_bytes,
                                   const PngCompression &compression)
{
    const BandedStream stream = compress_in_bands(raw, row_bytes, compression);
    std::vector<uint8_t> bytes(stream.size());
    uint8_t *at = bytes.data();
    stream.each_piece([&](std::span<const uint8_t> piece) {
        at = std::copy(piece.begin(), piece.end(), at);
    });
    return bytes;
}

PngCompression parse_png_compression(const std::string &text)
{
    if (text == "fast")
        return {PngCompression::fastest};
    if (text == "default")
        return {PngCompression::standard};
    if (text == "small")
        return {PngCompression::smallest};
    char *end = nullptr;
    const long level = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && level >= PngCompression::fastest &&
        level <= PngCompression::smallest)
        return {static_cast<int>(level)};
    throw Failure(FailureKind::usage,
                  "--compression takes a level from 1 to 12, fast, default or small, not '" + text +
                      "'");
}

std::vector<uint8_t> write_png(const Image &image, PngCompression compression, bool palette)
{
    std::vector<uint8_t> png;
    encode_png(image, compression, palette, [&png](std::span<const uint8_t> piece) {
        const size_t at = png.size();
        png.resize(at + piece.size());
        std::copy(piece.begin(), piece.end(), png.begin() + static_cast<std::ptrdiff_t>(at));
    });
    return png;
}

void write_png(OutputFile &out, const Image &image, const PngCompression &compression)
{
    encode_png(image, compression, true, [&out](std::span<const uint8_t> piece) { out.write(piece); });
}

} // namespace tessapint
