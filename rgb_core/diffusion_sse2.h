// Both kernels' diffusion in SSE2, with the bytes of the portable loop in
// rgb_diffuser.cpp. SSE2 is part of every x86-64, so there is no runtime
// check: where the compiler does not target it, this is not built and the
// portable loop is used. The web page builds it for WebAssembly with
// -msse2, which emscripten translates to WebAssembly SIMD.
#pragma once

#if defined(__SSE2__)
#include <cstddef>
#include <cstdint>

namespace tessapint::detail {

// Diffuses rows first_row to end_row of the region of `width` x `height`
// pixels, `pixel_bytes` (3 or 4) apart with their three colour bytes first,
// in rows `stride` bytes apart, with Floyd-Steinberg if `light`, else
// Jarvis-Judice-Ninke. The rows before first_row must have been diffused.
void diffuse_sse2(uint8_t *first_colour, size_t stride, int width, int height, int first_row,
                  int end_row, int pixel_bytes, bool light);

} // namespace tessapint::detail
#endif
