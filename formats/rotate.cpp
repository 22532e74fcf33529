#include "formats/rotate.h"

#include <cstring>

namespace tessapint {

void rotate_pixels(const uint8_t *in, int width, int height, int bytes, int degrees, uint8_t *out)
{
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t b = static_cast<size_t>(bytes);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            size_t to;
            if (degrees == 90)
                to = x * h + (h - 1 - y); // (x, y) -> (h - 1 - y, x) in an h-wide picture
            else if (degrees == 180)
                to = (h - 1 - y) * w + (w - 1 - x);
            else if (degrees == 270)
                to = (w - 1 - x) * h + y; // (x, y) -> (y, w - 1 - x)
            else
                to = y * w + x;
            std::memcpy(out + to * b, in + (y * w + x) * b, b);
        }
}

} // namespace tessapint
