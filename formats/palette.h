// An image's colours as a palette and one index per pixel, where they fit:
// a dithered picture has at most 216 colours, which palette formats (PNG
// colour type 3, GIF) store in a third of the bytes of RGB.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/image.h"

namespace tessapint {

// Red, green, blue, alpha of each entry, in the order of first appearance
// (row by row), at most 256.
using Palette = std::vector<std::array<uint8_t, 4>>;

struct IndexedImage {
    int width = 0;
    int height = 0;
    Palette palette;
    std::vector<uint8_t> indices; // width * height
};

// The image as palette and indices, or nothing when it has more than
// `max_colours` distinct (colour, alpha) pairs. Without alpha every entry's
// alpha is 255.
std::optional<IndexedImage> to_indexed(const Image &image, size_t max_colours = 256);

// The same palette, with each pixel's index written where its row of the
// output starts (`rows`, then every `row_stride` bytes), such as straight
// into a PNG's raw rows behind their filter bytes. On nothing, the bytes
// written so far are meaningless.
std::optional<Palette> index_pixels(const Image &image, uint8_t *rows, size_t row_stride,
                                    size_t max_colours = 256);

} // namespace tessapint
