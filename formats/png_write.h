// PNG writing: a dithered picture as a palette PNG, anything else as RGB or
// RGBA, compressed with libdeflate in bands (formats/zlib_bands.h).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image.h"
#include "formats/output_file.h"
#include "formats/palette.h"
#include "formats/png_chunks.h"
#include "formats/zlib_bands.h"

namespace tessapint {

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

// The same PNG handed to `sink` piece by piece.
void encode_png(const Image &image, const PngCompression &compression, bool palette,
                const PngSink &sink);

// A whole palette PNG around image data already compressed: rows of
// `depth`-bit indices into `palette`.
void write_palette_png(const PngSink &sink, int width, int height, int depth,
                       const Palette &palette, const BandedStream &image_data);

} // namespace tessapint
