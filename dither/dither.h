/*
 * The error-diffusion engine: reduces a frame to the 216-colour palette
 * (six levels per RGB channel, the multiples of 51) in place, spreading each
 * pixel's quantization error over neighbours not yet visited.
 */
#ifndef TESSAPINT_DITHER_H
#define TESSAPINT_DITHER_H

#include "host/filter.h"

/* Nearest palette level of an 8-bit channel value: 0..25 -> 0,
 * 26..76 -> 51, ..., 230..255 -> 255. */
int quantize_level(int value);

/* Adds one kernel tap's errors to the pixel at (row, column): through RGB,
 * clamped to 0..255 per channel, stored back as YC. Taps outside the filtered
 * region are dropped. */
void add_error(FILTER *fp, FILTER_PROC_INFO *fpip, int row, int column, int error_r,
               int error_g, int error_b);

/* The per-frame callback. check[0] == 1 picks the Floyd-Steinberg kernel,
 * anything else Jarvis-Judice-Ninke; a non-zero check[1] dithers only the
 * left floor(w / 2) columns. Always returns TRUE. */
BOOL HOST_CALL dither_proc(FILTER *fp, FILTER_PROC_INFO *fpip);

#endif
