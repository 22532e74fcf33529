#include "formats/zlib_bands.h"

#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "formats/failure.h"
#include "formats/first_failure.h"
#include "formats/helper_thread.h"

namespace tessapint {
namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor *compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Compressors kept for the life of the process, by level: one at the upper
// levels holds megabytes of tables, which would cost more to make and to
// touch for the first time than a band costs to compress.
class CompressorPool {
public:
    Compressor take(int level)
    {
        {
            const std::lock_guard lock(lock_);
            std::vector<Compressor> &idle = idle_[level];
            if (!idle.empty()) {
                Compressor compressor = std::move(idle.back());
                idle.pop_back();
                return compressor;
            }
        }
        use_big_buffers_for_libdeflate();
        Compressor compressor(libdeflate_alloc_compressor(level));
        if (!compressor)
            throw Failure(FailureKind::out_of_resources, "PNG: out of memory");
        return compressor;
    }
    void give_back(int level, Compressor compressor)
    {
        const std::lock_guard lock(lock_);
        idle_[level].push_back(std::move(compressor));
    }

private:
    std::mutex lock_;
    std::vector<Compressor> idle_[PngCompression::smallest + 1];
};

CompressorPool &compressors()
{
    static CompressorPool pool;
    return pool;
}

// A compressor lent for one band.
class LentCompressor {
public:
    explicit LentCompressor(int level) : level_(level), compressor_(compressors().take(level)) {}
    ~LentCompressor() { compressors().give_back(level_, std::move(compressor_)); }
    LentCompressor(const LentCompressor &) = delete;
    LentCompressor &operator=(const LentCompressor &) = delete;
    libdeflate_compressor *get() const { return compressor_.get(); }

private:
    int level_;
    Compressor compressor_;
};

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


void on_threads(int threads, const std::function<void()> &work)
{
    std::vector<HelperThread> helpers;
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // the threads the system gives do all the work
        }
    }
    work();
}

} // namespace

size_t BandedStream::size() const
{
    size_t total = header.size() + adler.size();
    for (const Bytes &band : bands)
        total += band.size();
    return total;
}

BandPlan plan_bands(size_t rows, size_t row_bytes, const PngCompression &compression)
{
    const size_t rows_per_band =
        std::max<size_t>(1, (compression.band_bytes + row_bytes - 1) / std::max<size_t>(row_bytes, 1));
    return {rows_per_band, std::max<size_t>(1, (rows + rows_per_band - 1) / rows_per_band)};
}

BandedStream start_banded_stream(const PngCompression &compression, size_t bands)
{
    BandedStream stream;
    stream.header = zlib_header(compression.level);
    stream.bands.resize(bands);
    return stream;
}

void compress_band(int level, std::span<const uint8_t> rows, bool last, Bytes &out)
{
    const LentCompressor compressor(level);
    out.resize(libdeflate_deflate_compress_bound(compressor.get(), rows.size()) + 5);
    out.resize(libdeflate_deflate_compress(compressor.get(), rows.data(), rows.size(), out.data(),
                                           out.size()));
    if (out.empty())
        band_failure("libdeflate refused a band");
    if (!last)
        make_continuable(out, rows.size());
    // Sized for the worst case, which is about the band's raw size: every
    // band is kept until the PNG is written, so the spare room would double
    // the image data's memory.
    out.shrink_to_fit();
}

void put_adler(BandedStream &stream, std::span<const uint8_t> raw)
{
    const uint32_t adler = libdeflate_adler32(1, raw.data(), raw.size());
    for (size_t i = 0; i < 4; ++i)
        stream.adler[i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
}

BandedStream compress_in_bands(std::span<const uint8_t> raw, size_t row_bytes,
                               const PngCompression &compression)
{
    const size_t rows = row_bytes > 0 ? raw.size() / row_bytes : 0;
    const BandPlan plan = plan_bands(rows, row_bytes, compression);
    const size_t bands = plan.bands;
    BandedStream stream = start_banded_stream(compression, bands);

    std::atomic<size_t> next_band{0};
    FirstFailure failure;
    const size_t threads = std::min<size_t>(bands, static_cast<size_t>(std::max(1, compression.threads)));
    on_threads(static_cast<int>(threads), [&] {
        try {
            for (size_t band; (band = next_band++) < bands;) {
                const size_t start = plan.first_row(band) * row_bytes;
                const size_t size = band + 1 < bands ? plan.rows_per_band * row_bytes : raw.size() - start;
                compress_band(compression.level, raw.subspan(start, size), band + 1 == bands,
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

} // namespace tessapint
