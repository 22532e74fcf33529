// PNG reading through libspng; writing with libdeflate, chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "formats/image.h"
#include "formats/output_file.h"

namespace tessapint {

bool looks_like_png(std::span<const uint8_t> start);

// Whether a PNG is animated (an APNG): an acTL chunk before its first IDAT.
// `read_at` fills `count` bytes of the file from `offset`, or returns false
// where the file ends first; the offsets only grow.
bool png_is_animated(const std::function<bool(uint64_t offset, uint8_t *to, size_t count)> &read_at);

// How the image data is compressed. `level` is libdeflate's, from 1
// (fastest, largest) to 12 (slowest, smallest); the default is the first
// level whose files of dithered photographs are no larger than other tools'
// (README, Performance), made fast by the bands.
// The rows are cut into bands of at least `band_bytes` of raw data (whole
// rows), compressed on up to `threads` threads and joined into one zlib
// stream: the bytes depend on the image, the level and the band size, never
// on the number of threads. Small bands leave little to compress once the
// last row is ready; each seam costs the window's context (64 KiB bands: about
// 2% more than 256 KiB ones on photographs, still under other tools' files).
struct PngCompression {
    static constexpr int fastest = 1, standard = 10, smallest = 12;
    static constexpr size_t standard_band_bytes = size_t{64} << 10;
    int level = standard;
    int threads = 1;
    size_t band_bytes = standard_band_bytes; // changed only by tests and benchmarks
};

// A --compression value: a level 1 to 12, or "fast" (1), "default" (10) or
// "small" (12). Throws Failure (a usage error) for anything else.
PngCompression parse_png_compression(const std::string &text);

// `raw` (rows of `row_bytes` each, one after the other) as one zlib stream,
// compressed in bands as `compression` says: each band but the last is raw
// deflate whose final block is turned into an ordinary one and followed by an
// empty stored block, so the next band starts on a byte of its own.
std::vector<uint8_t> zlib_in_bands(std::span<const uint8_t> raw, size_t row_bytes,
                                   const PngCompression &compression);

// Decodes any PNG: grey, grey+alpha, RGB, RGBA or palette, 1 to 16 bits.
// 16-bit samples are rounded to 8 bits; transparency (an alpha channel or a
// tRNS chunk) becomes the alpha plane. Throws Failure on corrupt data or a
// picture over the size limit.
Image read_png(std::span<const uint8_t> file);

using PngSink = std::function<void(std::span<const uint8_t>)>;

// Work done on a picture's rows as they are decoded: run(rgb, width, height,
// first_row, end_row) is called on consecutive ranges of rows from the first
// to the last, each once every row up to `rows_below` rows after the range
// (those in the picture) is decoded, and may change those rows.
struct RowWork {
    int rows_below = 0;
    std::function<void(uint8_t *rgb, int width, int height, int first_row, int end_row)> run;
};

// What read_png, `work` on all the image's rows, then write_png give to
// `sink`, byte for byte, but done as a pipeline on compression.threads
// threads: rows are worked as soon as they are decoded, and bands of the
// image data compressed as soon as their rows are worked. The bytes do not
// depend on the threads or their timing. The sink is called only once the
// whole picture is read, so a failure reading it leaves nothing written.
// Returns false, having written nothing, for a PNG that has transparency,
// 16-bit samples or interlacing: read_png and write_png are for those.
bool recode_png(std::span<const uint8_t> file, const RowWork &work,
                const PngCompression &compression, const PngSink &sink);

// Encodes a palette image (colour type 3, with tRNS for transparency, at the
// smallest bit depth that holds the entries) when the image's (colour,
// alpha) pairs fit 256 entries, as a dithered picture's do; otherwise 8-bit
// RGB, or RGBA when the image has alpha. Decoded, both give back exactly the
// image's pixels.
// `palette` false always writes RGB or RGBA (for comparisons).
std::vector<uint8_t> write_png(const Image &image, PngCompression compression = {},
                               bool palette = true);

// The same PNG written to `out` as it is made, the compressed bands as they
// are, never gathered into one buffer.
void write_png(OutputFile &out, const Image &image, const PngCompression &compression);

} // namespace tessapint
