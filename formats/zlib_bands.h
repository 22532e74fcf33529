// A zlib stream compressed in bands of whole rows on several threads, with
// the bytes of one thread: what a PNG's image data is made of.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/big_buffer.h"

namespace tessapint {

// How the image data is compressed. `level` is libdeflate's, from 1
// (fastest, largest) to 12 (slowest, smallest).
// The rows are cut into bands of at least `band_bytes` of raw data (whole
// rows), compressed on up to `threads` threads and joined into one zlib
// stream: the bytes depend on the image, the level and the band size, never
// on the number of threads. Small bands leave little to compress once the
// last row is ready; each seam costs the window's context.
// The default level and band size are the cheapest whose files of dithered
// photographs are no larger than other tools' (docs/performance.md).
struct PngCompression {
    static constexpr int fastest = 1, standard = 7, smallest = 12;
    static constexpr size_t standard_band_bytes = size_t{512} << 10;
    int level = standard;
    int threads = 1;
    size_t band_bytes = standard_band_bytes;
};

// A --compression value: a level 1 to 12, or "fast" (1), "default" (7) or
// "small" (12). Throws Failure (a usage error) for anything else.
PngCompression parse_png_compression(const std::string &text);

// Whole rows to a band, at least band_bytes of them: the cut depends only on
// the rows, never on the threads.
struct BandPlan {
    size_t rows_per_band;
    size_t bands;
    size_t first_row(size_t band) const { return band * rows_per_band; }
    size_t end_row(size_t band, size_t rows) const
    {
        return std::min(rows, (band + 1) * rows_per_band);
    }
};

BandPlan plan_bands(size_t rows, size_t row_bytes, const PngCompression &compression);

// A zlib stream in pieces: its header, each band's deflate data, its Adler-32.
struct BandedStream {
    std::array<uint8_t, 2> header;
    std::vector<Bytes> bands;
    std::array<uint8_t, 4> adler;

    size_t size() const;
    template <class Sink>
    void each_piece(Sink &&sink) const
    {
        sink(std::span<const uint8_t>(header));
        for (const Bytes &band : bands)
            sink(std::span<const uint8_t>(band));
        sink(std::span<const uint8_t>(adler));
    }
};

// An empty stream of `bands` bands, its header set for the level.
BandedStream start_banded_stream(const PngCompression &compression, size_t bands);

// One band's rows as raw deflate into `out`, ready for the next band to
// follow unless it is the last. Any thread may call it at any time: the
// compressors are kept for the process and lent to one band at a time, so
// there are never more of them than bands being compressed at once.
void compress_band(int level, std::span<const uint8_t> rows, bool last, Bytes &out);

// The Adler-32 of all the raw rows, which ends the stream.
void put_adler(BandedStream &stream, std::span<const uint8_t> raw);

// `raw` (rows of `row_bytes` each) compressed in bands on compression.threads.
BandedStream compress_in_bands(std::span<const uint8_t> raw, size_t row_bytes,
                               const PngCompression &compression);

// The same stream as one buffer.
std::vector<uint8_t> zlib_in_bands(std::span<const uint8_t> raw, size_t row_bytes,
                                   const PngCompression &compression);

} // namespace tessapint
