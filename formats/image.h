// An 8-bit RGB picture with optional alpha, rows packed.
#pragma once

#include <cstdint>

#include "formats/big_buffer.h"

namespace tessapint {

// The planes are big buffers: resize() leaves new bytes as they are, since
// every user fills them, and a frame's megabytes sit on huge pages.
struct Image {
    int width = 0;
    int height = 0;
    bool has_alpha = false;
    Bytes rgb;   // width * height * 3
    Bytes alpha; // width * height when has_alpha, else empty
};

} // namespace tessapint
