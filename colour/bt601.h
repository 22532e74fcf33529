/*
 * Full-range BT.601 between 8-bit RGB and the editor's 12-bit YC scale
 * (y 0..4096 for 0..255, cb and cr -2048..2048), in Q16 fixed point with
 * round-half-up: the editor's two colour services as this project supplies
 * them, and the one place their coefficients are written. The coefficients
 * are BT.601's scaled by 4096/255 one way and 255/4096 the other; with them
 * RGB -> YC -> RGB gives back every RGB triple exactly. yc2rgb clamps, since
 * a frame may hold YC outside the ranges.
 */
#ifndef TESSAPINT_COLOUR_BT601_H
#define TESSAPINT_COLOUR_BT601_H

#include <stddef.h>

#include "host/filter.h"

namespace bt601 {

// yc2rgb makes each channel clamp((yc_luma * y + yc_round + kb * cb + kr * cr)
// >> 16): (kb, kr) is (0, red_cr) for red, (green_cb, green_cr) for green and
// (blue_cb, 0) for blue.
constexpr int yc_luma = 4080;
constexpr int yc_round = 32768;
constexpr int red_cr = 5720;
constexpr int green_cb = -1404;
constexpr int green_cr = -2914;
constexpr int blue_cb = 7230;

// rgb2yc makes y, cb and cr each (r_k * r + g_k * g + b_k * b + yc_round)
// >> 16 of the 8-bit channels, with these (r_k, g_k, b_k).
constexpr int y_r = 314754, y_g = 617928, y_b = 120006;
constexpr int cb_r = -177626, cb_g = -348718, cb_b = 526344;
constexpr int cr_r = 526344, cr_g = -440748, cr_b = -85596;

} // namespace bt601

BOOL HOST_CALL bt601_yc2rgb(PIXEL *dst, const PIXEL_YC *src, int count);
BOOL HOST_CALL bt601_rgb2yc(PIXEL_YC *dst, const PIXEL *src, int count);

/* Packed 8-bit RGB images (red first, 3 bytes a pixel) to the editor's YC
 * and back, through the BT.601 services. */
void bt601_rgb_image_to_yc(const unsigned char *rgb, size_t pixels, PIXEL_YC *frame);
void bt601_yc_to_rgb_image(const PIXEL_YC *frame, size_t pixels, unsigned char *rgb);

#endif
