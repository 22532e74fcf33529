// An 8-bit RGB picture with optional alpha, rows packed.
#pragma once

#include <cstdint>
#include <vector>

namespace tessapint {

struct Image {
    int width = 0;
    int height = 0;
    bool has_alpha = false;
    std::vector<uint8_t> rgb;   // width * height * 3
    std::vector<uint8_t> alpha; // width * height when has_alpha, else empty
};

} // namespace tessapint
