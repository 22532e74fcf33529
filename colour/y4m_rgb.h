// Y'CbCr rows to packed RGB and dithered RGB back to 4:4:4 planes, by
// tables: a Y4M frame's, and a video frame decoded by FFmpeg that is not
// scaled.
//
// The bytes are those of the editor's path: each sample taken to the
// editor's YC scale (planes_row_to_host), to RGB with the BT.601 yc2rgb
// (colour/bt601.h), and back with rgb2yc and host_row_to_planes_444. Other
// matrices (BT.709, ...) take the same arithmetic with their own
// coefficients. The tables hold each sample's share of that arithmetic, so
// a pixel costs a few loads, adds and clamps, and a chroma sample's shares
// are worked out once for all the pixels it covers.
// tests/y4m_rgb_test.cpp compares them with the full conversions for every
// (Y, Cb, Cr) triple, chroma layout and range, and with the exact matrices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/ycbcr.h"

namespace tessapint {

// One row's samples: its Y' samples, and the Cb and Cr samples of its
// chroma row (one for each pixel, or for each two).
struct YcbcrRow {
    const uint8_t *luma, *cb, *cr;
};

// The first `count` pixels of the row as packed RGB (3 bytes a pixel, red
// first), with the layout's matrix and range; its width and height are not
// looked at.
void ycbcr_row_to_rgb(const YcbcrLayout &layout, const YcbcrRow &row, size_t count, uint8_t *rgb);

// The same for row y of a frame whose planes are packed one after the other.
void planes_row_to_rgb(const YcbcrLayout &layout, const uint8_t *planes, int y, size_t count,
                       uint8_t *rgb);

// Back to 4:4:4 planes, always BT.601 (the editor's rgb2yc; a Y4M has no
// tag for another matrix), in the layout's range:

// Row y's pixels from column `first` on, as they come back from the editor's
// YC form untouched, into the 4:4:4 frame `out`: what host_row_to_planes_444
// gives of planes_row_to_host's row.
void planes_row_to_planes_444(const YcbcrLayout &layout, const uint8_t *planes, int y,
                              size_t first, uint8_t *out);

// The first `count` pixels of a dithered RGB row (palette colours; any other
// colour takes the full conversion) into row y of the 4:4:4 frame `out`:
// what host_row_to_planes_444 gives of rgb2yc's row.
void dithered_row_to_planes_444(const YcbcrLayout &layout, const uint8_t *rgb, int y,
                                size_t count, uint8_t *out);

} // namespace tessapint
