// PNG reading and writing through libspng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cli/image.h"

namespace tessapint {

bool looks_like_png(std::span<const uint8_t> start);

// Decodes any PNG: grey, grey+alpha, RGB, RGBA or palette, 1 to 16 bits.
// 16-bit samples are rounded to 8 bits; transparency (an alpha channel or a
// tRNS chunk) becomes the alpha plane. Throws Failure on corrupt data or a
// picture over the size limit.
Image read_png(std::span<const uint8_t> file);

// Encodes 8-bit RGB, or RGBA when the image has alpha.
std::vector<uint8_t> write_png(const Image &image);

} // namespace tessapint
