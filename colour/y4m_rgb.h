// Y4M rows to packed RGB and dithered RGB back to 4:4:4 planes, by tables.
//
// The bytes are those of the editor's path: each sample taken to the
// editor's YC scale (planes_row_to_host), to RGB with the BT.601 yc2rgb
// (colour/bt601.h), and back with rgb2yc and host_row_to_planes_444. The tables hold
// each sample's share of that arithmetic, so a pixel costs a few loads, adds
// and clamps, and a chroma sample's shares are worked out once for all the
// pixels it covers. tests/y4m_rgb_test.cpp compares them with the full
// conversions for every (Y, Cb, Cr) triple, chroma layout and range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/y4m.h"

namespace tessapint {

// Row y of the frame's planes, its first `count` pixels, as packed RGB (3
// bytes a pixel, red first): what yc2rgb gives of planes_row_to_host's row.
void planes_row_to_rgb(const Y4mHeader &header, const uint8_t *planes, int y, size_t count,
                       uint8_t *rgb);

// Row y's pixels from column `first` on, as they come back from the editor's
// YC form untouched, into the 4:4:4 frame `out`: what host_row_to_planes_444
// gives of planes_row_to_host's row.
void planes_row_to_planes_444(const Y4mHeader &header, const uint8_t *planes, int y, size_t first,
                              uint8_t *out);

// The first `count` pixels of a dithered RGB row (palette colours; any other
// colour takes the full conversion) into row y of the 4:4:4 frame `out`:
// what host_row_to_planes_444 gives of rgb2yc's row.
void dithered_row_to_planes_444(const Y4mHeader &header, const uint8_t *rgb, int y, size_t count,
                                uint8_t *out);

} // namespace tessapint
