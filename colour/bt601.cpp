/*
 * Implements the two BT.601 colour services per pixel in Q16. It converts packed RGB images by
 * passing them through a stack chunk of PIXELs, 256 at a time.
 */
#include "colour/bt601.h"

#include "dither/clamp.h"

BOOL HOST_CALL bt601_yc2rgb(PIXEL *dst, const PIXEL_YC *src, int count)
{
    for (int i = 0; i < count; ++i) {
        // The rounding is added once to the luma term and shared by all three channels: y 4096
        // with cb and cr 0 gives (4080 * 4096 + 32768) >> 16 = 255 in each.
        const int luma = bt601::yc_luma * src[i].y + bt601::yc_round;
        const int cb = src[i].cb;
        const int cr = src[i].cr;
        dst[i].r = clamp_byte((luma + bt601::red_cr * cr) >> 16);
        dst[i].g = clamp_byte((luma + bt601::green_cb * cb + bt601::green_cr * cr) >> 16);
        dst[i].b = clamp_byte((luma + bt601::blue_cb * cb) >> 16);
    }
    return TRUE;
}

BOOL HOST_CALL bt601_rgb2yc(PIXEL_YC *dst, const PIXEL *src, int count)
{
    for (int i = 0; i < count; ++i) {
        const int r = src[i].r;
        const int g = src[i].g;
        const int b = src[i].b;
        using namespace bt601;
        // The y weights sum to 1052688, so white (255, 255, 255) gives (268435440 + 32768) >> 16 =
        // 4096; the cb and cr weights each sum to 0, so any grey gets cb and cr 0.
        dst[i].y = static_cast<short>((y_r * r + y_g * g + y_b * b + yc_round) >> 16);
        dst[i].cb = static_cast<short>((cb_r * r + cb_g * g + cb_b * b + yc_round) >> 16);
        dst[i].cr = static_cast<short>((cr_r * r + cr_g * g + cr_b * b + yc_round) >> 16);
    }
    return TRUE;
}

// Through a small buffer of PIXEL, which stores blue first.
constexpr size_t conversion_chunk = 256;

void bt601_rgb_image_to_yc(const unsigned char *rgb, size_t pixels, PIXEL_YC *frame)
{
    PIXEL chunk[conversion_chunk];
    for (size_t start = 0; start < pixels; start += conversion_chunk) {
        // The last chunk takes the remainder: 600 pixels go as 256, 256 and 88, and 0 pixels make
        // no call. n never exceeds 256, so the int cast holds.
        const size_t n = pixels - start < conversion_chunk ? pixels - start : conversion_chunk;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char *p = rgb + (start + i) * 3;
            chunk[i] = PIXEL{p[2], p[1], p[0]};
        }
        bt601_rgb2yc(frame + start, chunk, static_cast<int>(n));
    }
}

void bt601_yc_to_rgb_image(const PIXEL_YC *frame, size_t pixels, unsigned char *rgb)
{
    PIXEL chunk[conversion_chunk];
    for (size_t start = 0; start < pixels; start += conversion_chunk) {
        const size_t n = pixels - start < conversion_chunk ? pixels - start : conversion_chunk;
        bt601_yc2rgb(chunk, frame + start, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) {
            unsigned char *p = rgb + (start + i) * 3;
            p[0] = chunk[i].r;
            p[1] = chunk[i].g;
            p[2] = chunk[i].b;
        }
    }
}
