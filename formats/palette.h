// An image's colours as a palette and one index per pixel, where they fit:
// a dithered picture has at most 216 colours, which palette formats (PNG
// colour type 3, GIF) store in a third of the bytes of RGB.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

// The same, a few rows at a time: rows given in order, from the first, get
// the indices index_pixels gives them. Colours on the 6x6x6 grid (channels
// multiples of 51, opaque), which every dithered pixel is, are found by
// formula; any other colour by hashing.
class PaletteIndexer {
public:
    explicit PaletteIndexer(size_t max_colours = 256);
    ~PaletteIndexer();

    // Indexes `rows` rows of `width` pixels (`alpha` null when opaque), the
    // indices of each row written at `out`, then every `out_stride` bytes.
    // False once the picture has more than max_colours colours.
    bool add_rows(const uint8_t *rgb, const uint8_t *alpha, size_t width, size_t rows,
                  uint8_t *out, size_t out_stride);
    size_t size() const;
    Palette palette() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tessapint
