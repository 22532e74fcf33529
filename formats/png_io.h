// PNG reading through libspng; writing with libdeflate, chunk by chunk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/image.h"

namespace tessapint {

bool looks_like_png(std::span<const uint8_t> start);

// How hard the deflate compressor works: libdeflate's level, from 1 (fastest,
// largest) to 12 (slowest, smallest). The default is the knee of size against
// time on dithered photographs (README, Performance).
struct PngCompression {
    static constexpr int fastest = 1, standard = 6, small = 10, smallest = 12;
    int level = standard;
};

// A --compression value: a level 1 to 12, or "fast" (1), "default" (6) or
// "small" (10; 11 and 12 save a tenth of a percent more in twice the time). Throws Failure (a usage error) for anything else.
PngCompression parse_png_compression(const std::string &text);

// Decodes any PNG: grey, grey+alpha, RGB, RGBA or palette, 1 to 16 bits.
// 16-bit samples are rounded to 8 bits; transparency (an alpha channel or a
// tRNS chunk) becomes the alpha plane. Throws Failure on corrupt data or a
// picture over the size limit.
Image read_png(std::span<const uint8_t> file);

// Encodes a palette image (colour type 3, with tRNS for transparency, at the
// smallest bit depth that holds the entries) when the image's (colour,
// alpha) pairs fit 256 entries, as a dithered picture's do; otherwise 8-bit
// RGB, or RGBA when the image has alpha. Decoded, both give back exactly the
// image's pixels.
// `palette` false always writes RGB or RGBA (for comparisons).
std::vector<uint8_t> write_png(const Image &image, PngCompression compression = {},
                               bool palette = true);

} // namespace tessapint
