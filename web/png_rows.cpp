// The per-byte loops of the page's PNG reading and writing, which in JS took
// longer than the dither itself on a 1080p picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

} // namespace

extern "C" {

// Undoes the filters of `rows` rows in place, each a filter byte and
// `row_bytes` bytes, `bpp` bytes a pixel (1 for depths under 8). Returns 0,
// or 1 at a filter type that does not exist.
int tessapint_unfilter(uint8_t *data, size_t row_bytes, size_t rows, size_t bpp)
{
    const uint8_t *above = nullptr; // the row before, unfiltered
    for (size_t y = 0; y < rows; y++) {
        const uint8_t filter = data[0];
        uint8_t *row = data + 1;
        if (filter > 4)
            return 1;
        // The first row's "above" is zeros: Up is then None, Average and
        // Paeth read only the left neighbour.
        if (filter == 1) {
            for (size_t i = bpp; i < row_bytes; i++)
                row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        } else if (filter == 2 && above) {
            for (size_t i = 0; i < row_bytes; i++)
                row[i] = static_cast<uint8_t>(row[i] + above[i]);
        } else if (filter == 3) {
            for (size_t i = 0; i < row_bytes; i++) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = above ? above[i] : 0;
                row[i] = static_cast<uint8_t>(row[i] + ((left + up) >> 1));
            }
        } else if (filter == 4) {
            for (size_t i = 0; i < row_bytes; i++) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = above ? above[i] : 0;
                const int up_left = above && i >= bpp ? above[i - bpp] : 0;
                row[i] = static_cast<uint8_t>(row[i] + paeth(left, up, up_left));
            }
        }
        above = row;
        data = row + row_bytes;
    }
    return 0;
}

// Unfiltered rows of 8-bit RGB (`channels` 3) or RGBA (4), each after its
// filter byte, as packed RGBA.
void tessapint_rows_to_rgba(const uint8_t *data, size_t width, size_t rows, int channels, uint8_t *rgba)
{
    for (size_t y = 0; y < rows; y++) {
        const uint8_t *in = data + y * (width * static_cast<size_t>(channels) + 1) + 1;
        for (size_t x = 0; x < width; x++, in += channels, rgba += 4) {
            rgba[0] = in[0];
            rgba[1] = in[1];
            rgba[2] = in[2];
            rgba[3] = channels == 4 ? in[3] : 255;
        }
    }
}

// Packed RGBA as palette rows: each row a filter byte (0) and one index a
// pixel, into `raw`; the (colour, alpha) entries in order of first
// appearance into `entries`, four bytes each. Returns the number of
// entries, or 0 when the pixels need more than 256.
int tessapint_index_rgba(const uint8_t *rgba, size_t width, size_t height, uint8_t *raw, uint8_t *entries)
{
    // Open addressing on the pixel's four bytes as one word.
    constexpr uint32_t slots = 1024;
    uint32_t keys[slots];
    int16_t values[slots];
    for (uint32_t i = 0; i < slots; i++)
        values[i] = -1;
    int count = 0;
    uint32_t last_word = 0;
    int last_entry = -1;
    for (size_t y = 0; y < height; y++) {
        *raw++ = 0;
        for (size_t x = 0; x < width; x++, rgba += 4) {
            const uint32_t word = static_cast<uint32_t>(rgba[0]) | static_cast<uint32_t>(rgba[1]) << 8 |
                                  static_cast<uint32_t>(rgba[2]) << 16 | static_cast<uint32_t>(rgba[3]) << 24;
            if (word != last_word || last_entry < 0) {
                uint32_t slot = (word * 0x9e3779b1u) >> 22;
                while (values[slot] >= 0 && keys[slot] != word)
                    slot = (slot + 1) & (slots - 1);
                if (values[slot] < 0) {
                    if (count == 256)
                        return 0;
                    keys[slot] = word;
                    values[slot] = static_cast<int16_t>(count);
                    for (int c = 0; c < 4; c++)
                        entries[4 * count + c] = rgba[c];
                    count++;
                }
                last_word = word;
                last_entry = values[slot];
            }
            *raw++ = static_cast<uint8_t>(last_entry);
        }
    }
    return count;
}

} // extern "C"
