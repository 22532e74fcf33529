// PNG reading and writing through libspng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/image.h"

namespace tessapint {

bool looks_like_png(std::span<const uint8_t> start);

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
std::vector<uint8_t> write_png(const Image &image, bool palette = true);

} // namespace tessapint
