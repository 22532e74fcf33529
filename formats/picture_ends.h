// Whether a picture's bytes reach its end, for formats whose decoders take
// a picture cut short without a word: FFmpeg's JPEG decoder fills the rows
// it lacks, and its GIF decoder stops where the image data stops.
#pragma once

#include <cstdint>
#include <span>

namespace tessapint {

// A JPEG reaches its end-of-image marker after its first scan.
bool jpeg_reaches_its_end(std::span<const uint8_t> jpeg);

// Every block of GIF data (the header and screen descriptor when `bytes`
// starts with them, then extensions and images) ends within `bytes`, each
// run of sub-blocks with its empty terminator.
bool gif_blocks_complete(std::span<const uint8_t> bytes);

} // namespace tessapint
