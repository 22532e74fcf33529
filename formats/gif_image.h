// GIF image data and the dither palette, with no giflib: the parts of GIF
// writing that the web page's wasm module shares with the tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessapint {

// One frame's finished image block: the image descriptor (the whole screen,
// no local colour table) and its LZW-coded indices in sub-blocks, as giflib
// codes them, for a global colour table of 2^colour_bits entries. Frames are
// coded independently, so each worker can code its own.
std::vector<uint8_t> encode_gif_image(const uint8_t *indices, int width, int height,
                                      int colour_bits = 8);

// The bytes before an animation's first frame, as the tool's giflib writes
// them for a width x height screen whose global colour table is
// dither_palette() padded to 256 entries: header, screen descriptor, table,
// and the loop-forever application block. What the page writes around the
// image blocks its workers code.
std::vector<uint8_t> dither_animation_start(int width, int height);

// The graphic control block that goes before each frame: shown for `delay`
// hundredths of a second, nothing transparent.
std::array<uint8_t, 8> gif_frame_control(int delay);

// The 216 colours of the dither palette, index r / 51 * 36 + g / 51 * 6 +
// b / 51: the global table of an animation.
const std::vector<std::array<uint8_t, 3>> &dither_palette();

// Indices into dither_palette() for packed RGB pixels; false if a pixel is
// not one of the 216 colours.
bool dither_palette_indices(const uint8_t *rgb, size_t pixels, uint8_t *indices);

} // namespace tessapint
