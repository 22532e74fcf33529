// The dithering core as the page's worker calls it: plain C functions on
// pixels the caller has placed in the module's memory with malloc.
#include <cstddef>
#include <cstdint>

#include "rgb_core/rgb_diffuser.h"

namespace {

tessapint::CheckValues check_values(int light, int left_half)
{
    return {light != 0 ? 1 : 0, left_half != 0 ? 1 : 0};
}

} // namespace

extern "C" {

// RGBA pixels, rows packed: the colour is dithered, alpha kept as it is.
void tessapint_dither_rgba(uint8_t *pixels, int width, int height, int light, int left_half)
{
    tessapint::diffuse_colour_bytes(pixels, width, height, static_cast<size_t>(width) * 4,
                                    tessapint::PixelSize::four_bytes, check_values(light, left_half));
}

// RGB pixels, rows packed.
void tessapint_dither_rgb(uint8_t *pixels, int width, int height, int light, int left_half)
{
    tessapint::diffuse_colour_bytes(pixels, width, height, static_cast<size_t>(width) * 3,
                                    tessapint::PixelSize::three_bytes, check_values(light, left_half));
}

} // extern "C"
