// Frames of 8-bit Y'CbCr samples (a Y4M frame's) to and from the editor's YC form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/ycbcr.h"
#include "host/filter.h"

namespace tessapint {

// Y'CbCr samples to the editor's YC scale and back. Limited range maps
// 16..235 / 16..240 onto the full scale; both ways round to nearest, so a
// sample that goes in comes back unchanged.
void planes_to_host(const YcbcrLayout &layout, const uint8_t *planes, PIXEL_YC *frame);
void host_to_planes_444(const YcbcrLayout &layout, const PIXEL_YC *frame, uint8_t *planes);
// The same for row y alone: `planes` is the whole frame, `row` one row;
// back to the planes only the pixels from column `first` on.
void planes_row_to_host(const YcbcrLayout &layout, const uint8_t *planes, int y, PIXEL_YC *row);
void host_row_to_planes_444(const YcbcrLayout &layout, const PIXEL_YC *row, int y, uint8_t *planes,
                            size_t first = 0);

} // namespace tessapint
