/*
 * libtessapint: reduces a packed 8-bit image to the 216-colour palette
 * (levels 0, 51, ..., 255 in each channel) with serpentine error diffusion,
 * in place, with exactly the bytes of the tessapint command-line tool.
 *
 *   #include <tessapint.h>
 *   cc prog.c $(pkg-config --cflags --libs tessapint)
 *
 * The functions never abort, never allocate and touch no byte outside the
 * buffer they are given. They keep no state, so any number of threads may
 * call them at once on different images.
 */
#ifndef TESSAPINT_H
#define TESSAPINT_H

#include <stddef.h>

/* TESSAPINT_VERSION ("1.0.0") and TESSAPINT_VERSION_MAJOR, _MINOR and
 * _PATCH: the release this header belongs to, for checks at compile time;
 * tessapint_version() says which library is loaded at run time. */
#include "tessapint_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TESSAPINT_API __attribute__((visibility("default")))
#else
#define TESSAPINT_API
#endif

/* A status that is ignored hides a refused call, whose image is left as it
 * was: compilers that can say so warn when the result is dropped. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define TESSAPINT_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define TESSAPINT_NODISCARD __attribute__((warn_unused_result))
#else
#define TESSAPINT_NODISCARD
#endif

/* For C++ callers: nothing here throws. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define TESSAPINT_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define TESSAPINT_NOEXCEPT throw()
#else
#define TESSAPINT_NOEXCEPT
#endif

/* What tessapint_dither returns. Every code but TESSAPINT_OK means the
 * image was left untouched. */
typedef enum tessapint_status {
    TESSAPINT_OK = 0,
    TESSAPINT_ERROR_NULL_POINTER = 1,       /* pixels is NULL */
    TESSAPINT_ERROR_BAD_OPTIONS = 2,        /* options has bits other than the flags below */
    TESSAPINT_ERROR_BAD_PIXEL_SIZE = 3,     /* bytes_per_pixel is not 3 or 4 */
    TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS = 4, /* red, green, blue are not three adjacent
                                               bytes of the pixel, in some order */
    TESSAPINT_ERROR_BAD_SIZE = 5,           /* width or height is 0 */
    TESSAPINT_ERROR_TOO_LARGE = 6,          /* width or height over INT_MAX, or the
                                               image's extent overflows size_t */
    TESSAPINT_ERROR_STRIDE_TOO_SMALL = 7,   /* stride < width * bytes_per_pixel */
    TESSAPINT_ERROR_BUFFER_TOO_SMALL = 8    /* buffer_size < the image's extent */
} tessapint_status;

/* Options, or-ed together: the Floyd-Steinberg kernel instead of
 * Jarvis-Judice-Ninke; only the left floor(width / 2) columns. */
#define TESSAPINT_LIGHT 1u
#define TESSAPINT_LEFT_HALF 2u

/*
 * Dithers an image in place. Pixel (x, y) starts at
 * pixels[y * stride + x * bytes_per_pixel]; its red, green and blue bytes are
 * at red_offset, green_offset and blue_offset from there (RGB: 0 1 2, BGR:
 * 2 1 0, RGBA and RGBx: 0 1 2, BGRA: 2 1 0, ARGB: 1 2 3, ABGR: 3 2 1). A
 * fourth byte (alpha or padding) and the bytes between rows are never
 * written. The image's extent, (height - 1) * stride + width * bytes_per_pixel
 * bytes, must lie within buffer_size bytes: the last row needs no padding.
 */
TESSAPINT_NODISCARD TESSAPINT_API tessapint_status
tessapint_dither(unsigned char *pixels, size_t buffer_size, size_t width, size_t height,
                 size_t stride, unsigned bytes_per_pixel, unsigned red_offset,
                 unsigned green_offset, unsigned blue_offset, unsigned options) TESSAPINT_NOEXCEPT;

/* A sentence in English for a status, for messages; never NULL. */
TESSAPINT_API const char *tessapint_status_message(int status) TESSAPINT_NOEXCEPT;

/* The library's version, e.g. "1.0.0". */
TESSAPINT_API const char *tessapint_version(void) TESSAPINT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
