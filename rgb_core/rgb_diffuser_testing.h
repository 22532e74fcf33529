// For tests and benchmarks only: the portable loop beside the SIMD one that
// diffuse_colour_bytes takes where it can, so that the two can be set side by
// side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rgb_core/rgb_diffuser.h"

namespace tessapint {

// diffuse_colour_bytes as on a processor without SIMD: the portable loop.
void diffuse_colour_bytes_portable(uint8_t *first_colour, int width, int height, size_t stride,
                                   PixelSize pixel_size, CheckValues checks);

// Whether this build has the SIMD loop, i.e. whether diffuse_colour_bytes
// runs other code than diffuse_colour_bytes_portable.
bool has_simd_diffusion();

} // namespace tessapint
