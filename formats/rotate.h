// A displayed picture's rotation (a phone video's display matrix, a JPEG's
// orientation) applied to its pixels: by the tool to decoded frames, by the
// web page to the planes WebCodecs decodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessapint {

// Turns width x height packed pixels of `bytes` bytes each clockwise by
// `degrees` (90, 180 or 270) from `in` into `out`, which then holds a
// height x width picture for 90 and 270. `in` and `out` do not overlap.
void rotate_pixels(const uint8_t *in, int width, int height, int bytes, int degrees, uint8_t *out);

} // namespace tessapint
