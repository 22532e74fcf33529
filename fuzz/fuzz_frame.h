// A frame for the filter made of fuzzer bytes: 11 bytes of geometry and
// check values (width and height -39..39, 0..3 pixels of extra stride, two
// raw check values), then the pixels, zero where the bytes run out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/filter.h"

struct FuzzFrame {
    int w = 0, h = 0, max_w = 0;
    int checks[2] = {0, 0};
    std::vector<PIXEL_YC> pixels; // max_w * max(h, 0)
};

inline bool fuzz_frame(const uint8_t *data, size_t size, FuzzFrame &frame)
{
    if (size < 11)
        return false;
    frame.w = static_cast<int8_t>(data[0]) % 40;
    frame.h = static_cast<int8_t>(data[1]) % 40;
    frame.max_w = (frame.w > 0 ? frame.w : 0) + data[2] % 4;
    std::memcpy(frame.checks, data + 3, sizeof frame.checks);
    data += 11;
    size -= 11;
    const int rows = frame.h > 0 ? frame.h : 0;
    frame.pixels.assign(static_cast<size_t>(frame.max_w * rows), PIXEL_YC{0, 0, 0});
    const size_t bytes = std::min(size, frame.pixels.size() * sizeof(PIXEL_YC));
    if (bytes > 0)
        std::memcpy(frame.pixels.data(), data, bytes);
    return true;
}
