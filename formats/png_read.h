// PNG reading through libspng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "formats/image.h"
#include "formats/row_source.h"

namespace tessapint {

bool looks_like_png(std::span<const uint8_t> start);

// Whether a PNG is animated (an APNG): an acTL chunk before its first IDAT.
// `read_at` fills `count` bytes of the file from `offset`, or returns false
// where the file ends first; the offsets only grow. Throws Failure where
// the chunks cannot be a PNG's (the first is not IHDR, say).
bool png_is_animated(const std::function<bool(uint64_t offset, uint8_t *to, size_t count)> &read_at);

// Decodes any PNG: grey, grey+alpha, RGB, RGBA or palette, 1 to 16 bits.
// 16-bit samples are rounded to 8 bits; transparency (an alpha channel or a
// tRNS chunk) becomes the alpha plane. Throws Failure on corrupt data or a
// picture over the size limit.
Image read_png(std::span<const uint8_t> file);

// The PNG's rows as 8-bit RGB as they are decoded, with its header checked
// against the size limits; nothing for a PNG that has transparency, 16-bit
// samples or interlacing, which read_png takes. `file` must outlive it.
std::unique_ptr<RowSource> png_rows(std::span<const uint8_t> file);

} // namespace tessapint
