/*
 * Turns RGB pixels, with optional alpha, into one palette index a byte plus a palette of the
 * distinct (colour, alpha) pairs in order of first appearance. PaletteIndexer keeps its State
 * across add_rows calls, so rows given a few at a time share one palette. Opaque grid colours
 * reach their index through a 216-entry table, and every other colour through ColourIndex, an
 * open-addressed hash, with the last off-grid key cached. index_pixels runs one indexer over a
 * whole image into a caller's strided buffer, and to_indexed gives it a packed buffer of width
 * bytes a row.
 */
#include "formats/palette.h"

#include <array>
#include <memory>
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
        // Multiplicative hash: the product's top slot_bits (10) bits pick the start slot. A
        // collision probes the next slot, wrapping at 1024 through the mask below.
        size_t slot = (key * 2654435761u) >> (32 - slot_bits);
        for (;;) {
            if (!used_[slot]) {
                // The limit is checked only for a new key, so keys already stored are still found
                // once it is reached: with limit 256, the 257th distinct key gives -1.
                if (keys_.size() >= limit)
                    return -1;
                used_[slot] = true;
                keys_in_slot_[slot] = key;
                // A key's index is its position in keys_, so indices follow first appearance and
                // palette() lists the entries in that order.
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

// A channel's step on the 6x6x6 grid, or off_grid.
constexpr uint8_t off_grid = 0x80;
// Multiples of 51 map to steps 0..5 (153 gives 3); any other value, such as 100, gives off_grid, a
// bit that no step has.
const std::array<uint8_t, 256> grid_step = [] {
    std::array<uint8_t, 256> steps{};
    for (int value = 0; value < 256; ++value)
        steps[static_cast<size_t>(value)] =
            value % 51 == 0 ? static_cast<uint8_t>(value / 51) : off_grid;
    return steps;
}();

} // namespace

struct PaletteIndexer::State {
    size_t max_colours;
    ColourIndex colours;
    // The palette index of each grid colour seen so far, -1 before.
    std::array<int16_t, 216> grid_index;
    // Off-grid colours repeat in short runs: the last one is remembered.
    uint32_t last_key = 0;
    // Starting at -1 forces a lookup for the first off-grid pixel, whatever its key.
    int last_index = -1;
};

PaletteIndexer::PaletteIndexer(size_t max_colours) : state_(std::make_unique<State>())
{
    state_->max_colours = max_colours;
    state_->grid_index.fill(-1);
}

PaletteIndexer::~PaletteIndexer() = default;

bool PaletteIndexer::add_rows(const uint8_t *rgb, const uint8_t *alpha, size_t width, size_t rows,
                              uint8_t *out, size_t out_stride)
{
    State &s = *state_;
    for (size_t y = 0; y < rows; ++y) {
        uint8_t *row = out + y * out_stride;
        for (size_t x = 0; x < width; ++x, rgb += 3) {
            const uint32_t a = alpha ? *alpha++ : 255u;
            const unsigned r = grid_step[rgb[0]], g = grid_step[rgb[1]], b = grid_step[rgb[2]];
            // Red, green, blue and alpha are packed from the high byte to the low; palette()
            // unpacks them in the same order.
            const uint32_t key = uint32_t{rgb[0]} << 24 | uint32_t{rgb[1]} << 16 |
                                 uint32_t{rgb[2]} << 8 | a;
            // Only opaque grid colours take the table: (255, 0, 102) has steps 5, 0, 2 and so slot
            // 5*36 + 0*6 + 2 = 182. The hash still runs once for each grid colour, giving it its
            // place in the shared palette order.
            if (((r | g | b) & off_grid) == 0 && a == 255) {
                int16_t &index = s.grid_index[r * 36 + g * 6 + b];
                if (index < 0) {
                    const int added = s.colours.find_or_add(key, s.max_colours);
                    if (added < 0)
                        return false;
                    index = static_cast<int16_t>(added);
                }
                row[x] = static_cast<uint8_t>(index);
                continue;
            }
            if (key != s.last_key || s.last_index < 0) {
                s.last_index = s.colours.find_or_add(key, s.max_colours);
                if (s.last_index < 0)
                    return false;
                s.last_key = key;
            }
            row[x] = static_cast<uint8_t>(s.last_index);
        }
    }
    return true;
}

size_t PaletteIndexer::size() const { return state_->colours.keys().size(); }

Palette PaletteIndexer::palette() const
{
    Palette palette;
    for (uint32_t key : state_->colours.keys())
        palette.push_back({static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                           static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)});
    return palette;
}

std::optional<Palette> index_pixels(const Image &image, uint8_t *rows, size_t row_stride,
                                    size_t max_colours)
{
    PaletteIndexer indexer(max_colours);
    // Without alpha the indexer gets null and takes each pixel's alpha as 255.
    if (!indexer.add_rows(image.rgb.data(), image.has_alpha ? image.alpha.data() : nullptr,
                          static_cast<size_t>(image.width), static_cast<size_t>(image.height),
                          rows, row_stride))
        return std::nullopt;
    return indexer.palette();
}

std::optional<IndexedImage> to_indexed(const Image &image, size_t max_colours)
{
    IndexedImage indexed;
    indexed.width = image.width;
    indexed.height = image.height;
    // One byte per pixel; width is then passed as the stride, so the rows lie back to back.
    indexed.indices.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    std::optional<Palette> palette =
        index_pixels(image, indexed.indices.data(), static_cast<size_t>(image.width), max_colours);
    if (!palette)
        return std::nullopt;
    indexed.palette = std::move(*palette);
    return indexed;
}

} // namespace tessapint
