// A still picture through the filter into a PNG as a pipeline: rows are
// worked as soon as they are decoded, indexed into the palette as soon as
// they are worked, and bands of the image data compressed as soon as their
// rows are indexed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "formats/png_chunks.h"
#include "formats/row_source.h"
#include "formats/zlib_bands.h"

namespace tessapint {

// Work done on a picture's rows as they are decoded: run(rgb, width, height,
// first_row, end_row) is called on consecutive ranges of rows from the first
// to the last, each once every row up to `rows_below` rows after the range
// (those in the picture) is decoded, and may change those rows.
struct RowWork {
    int rows_below = 0;
    std::function<void(uint8_t *rgb, int width, int height, int first_row, int end_row)> run;
};

// What decoding all of `source`, `work` on all its rows, then write_png give
// to `sink`, byte for byte, but done as a pipeline on compression.threads
// threads. The bytes do not depend on the threads or their timing. The sink
// is called only once the whole picture is read, so a failure reading it
// leaves nothing written.
void recode(RowSource &source, const RowWork &work, const PngCompression &compression,
            const PngSink &sink);

// The same for a PNG file. Returns false, having written nothing, for a PNG
// that has transparency, 16-bit samples or interlacing: read_png and
// write_png are for those.
bool recode_png(std::span<const uint8_t> file, const RowWork &work,
                const PngCompression &compression, const PngSink &sink);

} // namespace tessapint
