// The C interface over the RGB core: checks every argument before a byte is
// touched, then dithers the three colour bytes where they lie.
#include "libtessapint/tessapint.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "rgb_core/rgb_diffuser.h"
#include "tessapint_version.h"

namespace {

// Runs the tests in a fixed order and returns the first one that fails, so a call with several
// faults reports only the earliest. Each test relies on those before it: `bytes_per_pixel - 3`
// cannot wrap once the size is known to be 3 or 4, and `row_bytes` is formed only after the
// product is known to fit.
tessapint_status check(const unsigned char *pixels, size_t buffer_size, size_t width,
                       size_t height, size_t stride, unsigned bytes_per_pixel, unsigned red,
                       unsigned green, unsigned blue, unsigned options)
{
    if (pixels == nullptr)
        return TESSAPINT_ERROR_NULL_POINTER;
    if ((options & ~(TESSAPINT_LIGHT | TESSAPINT_LEFT_HALF)) != 0)
        return TESSAPINT_ERROR_BAD_OPTIONS;
    if (bytes_per_pixel != 3 && bytes_per_pixel != 4)
        return TESSAPINT_ERROR_BAD_PIXEL_SIZE;
    // The core diffuses each of three adjacent bytes on its own, so any order
    // of the three works; other layouts would need a copy.
    const unsigned first = std::min({red, green, blue});
    // Three distinct values whose largest is the smallest plus 2 can only be first, first + 1 and
    // first + 2. With 4-byte pixels first may be 0 or 1: ARGB's 1 2 3 passes, while 0 1 3 fails
    // because its largest is 3, not 2.
    if (red == green || green == blue || red == blue || first > bytes_per_pixel - 3 ||
        std::max({red, green, blue}) != first + 2)
        return TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS;
    if (width == 0 || height == 0)
        return TESSAPINT_ERROR_BAD_SIZE;
    // Both sides are later cast to int for the core, so this bound keeps that cast exact.
    if (width > INT_MAX || height > INT_MAX)
        return TESSAPINT_ERROR_TOO_LARGE;
    if (width > SIZE_MAX / bytes_per_pixel)
        return TESSAPINT_ERROR_TOO_LARGE;
    const size_t row_bytes = width * bytes_per_pixel;
    if (stride < row_bytes)
        return TESSAPINT_ERROR_STRIDE_TOO_SMALL;
    // Tests `(height - 1) * stride + row_bytes <= SIZE_MAX` without forming the product. The
    // divisor is never zero, because stride is at least `row_bytes` and `row_bytes` is at least 3.
    if ((height - 1) > (SIZE_MAX - row_bytes) / stride)
        return TESSAPINT_ERROR_TOO_LARGE;
    // Worked example: width 2, height 3, 4-byte pixels and stride 10 give `row_bytes` 8 and an
    // extent of 2 * 10 + 8 = 28 bytes.
    if ((height - 1) * stride + row_bytes > buffer_size)
        return TESSAPINT_ERROR_BUFFER_TOO_SMALL;
    return TESSAPINT_OK;
}

} // namespace

extern "C" {

tessapint_status tessapint_dither(unsigned char *pixels, size_t buffer_size, size_t width,
                                  size_t height, size_t stride, unsigned bytes_per_pixel,
                                  unsigned red_offset, unsigned green_offset,
                                  unsigned blue_offset, unsigned options) noexcept
{
    const tessapint_status status = check(pixels, buffer_size, width, height, stride,
                                          bytes_per_pixel, red_offset, green_offset, blue_offset,
                                          options);
    if (status != TESSAPINT_OK)
        return status;
    // The core receives a pointer to the lowest colour byte and treats the three colour bytes as
    // its first three, in whatever order they lie.
    const unsigned first = std::min({red_offset, green_offset, blue_offset});
    tessapint::diffuse_colour_bytes(
        pixels + first, static_cast<int>(width), static_cast<int>(height), stride,
        bytes_per_pixel == 4 ? tessapint::PixelSize::four_bytes : tessapint::PixelSize::three_bytes,
        {(options & TESSAPINT_LIGHT) != 0 ? 1 : 0, (options & TESSAPINT_LEFT_HALF) != 0 ? 1 : 0});
    return TESSAPINT_OK;
}

// Takes a plain int rather than the enum, so any value is accepted; one outside the cases gets the
// closing fallback text.
const char *tessapint_status_message(int status) noexcept
{
    switch (status) {
    case TESSAPINT_OK: return "no error";
    case TESSAPINT_ERROR_NULL_POINTER: return "the pixel pointer is null";
    case TESSAPINT_ERROR_BAD_OPTIONS: return "unknown option bits";
    case TESSAPINT_ERROR_BAD_PIXEL_SIZE: return "a pixel must be 3 or 4 bytes";
    case TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS:
        return "the red, green and blue offsets must be three adjacent bytes of the pixel";
    case TESSAPINT_ERROR_BAD_SIZE: return "the width and height must be at least 1";
    case TESSAPINT_ERROR_TOO_LARGE: return "the image is too large";
    case TESSAPINT_ERROR_STRIDE_TOO_SMALL: return "the stride is smaller than a row of pixels";
    case TESSAPINT_ERROR_BUFFER_TOO_SMALL: return "the buffer is smaller than the image";
    }
    return "unknown status";
}

const char *tessapint_version() noexcept { return TESSAPINT_VERSION; }

} // extern "C"
