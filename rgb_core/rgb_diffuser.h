// The plug-in's dithering, done directly in RGB for the command-line tool.
//
// Inside the editor every kernel tap is a round trip through the host's
// colour services. With the stand-in host's BT.601 services that round trip
// gives back every RGB triple unchanged, so once a pixel has been converted
// to RGB its value stays exactly what the engine computed. A frame filtered
// through func_proc therefore equals: each pixel of the region converted to
// RGB once with yc2rgb, the error diffused in RGB with the same kernels,
// shares, clamps, region and scan order, and each pixel of the region
// converted back with rgb2yc. That is what this does, without a service call
// per tap. tests/direct_path_test.cpp and fuzz/fuzz_direct_path.cpp hold it
// to func_proc's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/filter.h"

namespace tessapint {

// The two check box values as the editor passes them: light == 1 picks
// Floyd-Steinberg, anything else Jarvis-Judice-Ninke; a non-zero left_half
// filters only the left floor(w / 2) columns.
struct CheckValues {
    int light = 0;
    int left_half = 0;
};

// Dithers a packed RGB image (3 bytes a pixel, red first, `stride` bytes a
// row) in place: what the plug-in does to the image converted to YC with the
// stand-in's rgb2yc, converted back with its yc2rgb.
void diffuse_rgb(uint8_t *rgb, int width, int height, size_t stride, CheckValues checks);

// The kernels reach this many rows below the pixel they diffuse from.
constexpr int rows_reached_below = 2;

// Rows first_row to end_row - 1 of the same diffusion, for a picture that
// arrives a few rows at a time: called on consecutive ranges from row 0 to
// `height`, it leaves the bytes diffuse_rgb leaves. The rows it dithers and
// the rows_reached_below rows after them (those inside the picture) must be
// there; the error carried down lives in those rows' bytes.
void diffuse_rgb_rows(uint8_t *rgb, int width, int height, size_t stride, CheckValues checks,
                      int first_row, int end_row);

enum class PixelSize { three_bytes, four_bytes };

// The same on pixels of three or four bytes whose three colour bytes come
// first from `first_colour` on (a fourth byte, alpha or padding, is left as
// it is). Each channel is diffused on its own with the same arithmetic, so
// the colour bytes may be in any order: BGR gives the bytes of RGB, swapped.
// This lets RGBA, BGRx or (from their second byte) ARGB frames be dithered in
// place, with no copy. Where the compiler targets SSE2 (every x86-64), this,
// diffuse_rgb and diffuse_yc run SSE2 loops that give the portable loop's
// bytes.
void diffuse_colour_bytes(uint8_t *first_colour, int width, int height, size_t stride,
                          PixelSize pixel_size, CheckValues checks);

// Dithers a frame in the editor's YC form (pixel (x, y) at
// frame[y * max_w + x]) with exactly the bytes that func_proc gives through
// the stand-in's services.
void diffuse_yc(PIXEL_YC *frame, int width, int height, int max_w, CheckValues checks);

} // namespace tessapint
