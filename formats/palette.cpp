#include "formats/palette.h"

#include <utility>

namespace tessapint {
namespace {

// Open addressing over (colour, alpha) packed in 32 bits; 1024 slots keep
// 257 keys at most a quarter full.
class ColourIndex {
public:
    // The key's palette index, adding it if new; -1 once more than `limit`
    // keys have been seen.
    int find_or_add(uint32_t key, size_t limit)
    {
        size_t slot = (key * 2654435761u) >> (32 - slot_bits);
        for (;;) {
            if (!used_[slot]) {
                if (keys_.size() >= limit)
                    return -1;
                used_[slot] = true;
                keys_in_slot_[slot] = key;
                index_in_slot_[slot] = static_cast<uint16_t>(keys_.size());
                keys_.push_back(key);
                return index_in_slot_[slot];
            }
            if (keys_in_slot_[slot] == key)
                return index_in_slot_[slot];
            slot = (slot + 1) & (slots - 1);
        }
    }
    const std::vector<uint32_t> &keys() const { return keys_; }

private:
    static constexpr int slot_bits = 10;
    static constexpr size_t slots = size_t{1} << slot_bits;
    std::array<bool, slots> used_{};
    std::array<uint32_t, slots> keys_in_slot_{};
    std::array<uint16_t, slots> index_in_slot_{};
    std::vector<uint32_t> keys_;
};

} // namespace

std::optional<Palette> index_pixels(const Image &image, uint8_t *rows, size_t row_stride,
                                    size_t max_colours)
{
    const size_t width = static_cast<size_t>(image.width);
    const size_t height = static_cast<size_t>(image.height);
    ColourIndex colours;
    // Dithered pictures repeat colours in short runs: remember the last one.
    uint32_t last_key = 0;
    int last_index = -1;
    const uint8_t *rgb = image.rgb.data();
    const uint8_t *alpha = image.alpha.data();
    for (size_t y = 0; y < height; ++y) {
        uint8_t *row = rows + y * row_stride;
        for (size_t x = 0; x < width; ++x, rgb += 3) {
            const uint32_t a = image.has_alpha ? *alpha++ : 255u;
            const uint32_t key = uint32_t{rgb[0]} << 24 | uint32_t{rgb[1]} << 16 |
                                 uint32_t{rgb[2]} << 8 | a;
            if (key != last_key || last_index < 0) {
                last_index = colours.find_or_add(key, max_colours);
                if (last_index < 0)
                    return std::nullopt;
                last_key = key;
            }
            row[x] = static_cast<uint8_t>(last_index);
        }
    }
    Palette palette;
    for (uint32_t key : colours.keys())
        palette.push_back({static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                           static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)});
    return palette;
}

std::optional<IndexedImage> to_indexed(const Image &image, size_t max_colours)
{
    IndexedImage indexed;
    indexed.width = image.width;
    indexed.height = image.height;
    indexed.indices.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    std::optional<Palette> palette =
        index_pixels(image, indexed.indices.data(), static_cast<size_t>(image.width), max_colours);
    if (!palette)
        return std::nullopt;
    indexed.palette = std::move(*palette);
    return indexed;
}

} // namespace tessapint
