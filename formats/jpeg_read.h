// JPEG reading through libjpeg-turbo, a row at a time, in the tool's own
// process: the commonest picture needs none of FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "formats/row_source.h"

namespace tessapint {

// A JPEG's start of image followed by the first marker.
bool looks_like_jpeg(std::span<const uint8_t> start);

// The JPEG in `file`, of which `start` has already been read, as 8-bit RGB
// rows the way it is meant to be shown: turned or mirrored as its EXIF
// orientation says. Decoded with libjpeg-turbo's defaults (the accurate
// integer IDCT and smooth chroma upsampling), so the pixels are djpeg's.
// Grey pictures become RGB; CMYK and YCCK ones are taken as Adobe writes
// them (inverted) and converted. Its header is checked against the size
// limits before any row is allocated. Reading stops at the end of the
// picture, so whatever follows it in a stream is never read. Throws
// Failure on damaged or cut data.
std::unique_ptr<RowSource> jpeg_rows(std::FILE *file, std::vector<uint8_t> start);

// The same for a whole JPEG file in memory, which must outlive the rows.
std::unique_ptr<RowSource> jpeg_rows(std::span<const uint8_t> file);

} // namespace tessapint
