// Scaling by area, for the web page, where swscale is not at hand: each
// output sample is the mean of the source samples it covers, each weighted
// by how much of it is covered, rounded to nearest (halves up). Integer
// arithmetic throughout, so that every browser gets the same bytes.
#pragma once

#include <cstdint>

namespace tessapint {

// `in` (in_w x in_h pixels of `channels` interleaved bytes, 1 to 4, rows
// packed) scaled to out_w x out_h at `out`. Channels are scaled each on its
// own: alpha is not a weight.
void area_scale(const uint8_t *in, int in_w, int in_h, uint8_t *out, int out_w, int out_h,
                int channels);

} // namespace tessapint
