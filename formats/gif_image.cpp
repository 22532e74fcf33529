#include "formats/gif_image.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tessapint {
namespace {

// The LZW coder of GIF image data, as giflib codes it (the same codes, code
// widths and clear points, so the bytes are giflib's): a dictionary of up to
// 4096 codes, each a known string plus one pixel, kept in a small hash
// table; codes go out least significant bit first in sub-blocks of at most
// 255 bytes.
class LzwEncoder {
public:
    LzwEncoder(int colour_bits, std::vector<uint8_t> &out)
        : out_(out), min_bits_(std::max(colour_bits, 2)), clear_code_(1 << min_bits_),
          end_code_(clear_code_ + 1)
    {
        out_.push_back(static_cast<uint8_t>(min_bits_));
        start_block();
        reset();
        put(clear_code_);
    }

    void encode(const uint8_t *pixels, size_t count)
    {
        if (count == 0)
            return;
        size_t i = 0;
        if (current_ < 0)
            current_ = pixels[i++];
        int current = current_;
        for (; i < count; ++i) {
            const uint8_t pixel = pixels[i];
            const uint32_t key = static_cast<uint32_t>(current) << 8 | pixel;
            const int found = find(key);
            if (found >= 0) {
                current = found;
                continue;
            }
            put(current);
            current = pixel;
            if (next_code_ >= max_code) {
                put(clear_code_);
                reset();
            } else {
                insert(key, next_code_++);
            }
        }
        current_ = current;
    }

    void finish()
    {
        if (current_ >= 0)
            put(current_);
        put(end_code_);
        while (bit_count_ > 0) {
            put_byte(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            bit_count_ -= 8;
        }
        // The last sub-block holds at least the end code; then the terminator.
        out_.push_back(0);
    }

private:
    static constexpr int max_code = 4095;
    static constexpr int slot_bits = 13;
    static constexpr uint32_t slots = 1u << slot_bits;
    static constexpr uint32_t empty = ~0u;

    void reset()
    {
        next_code_ = end_code_ + 1;
        code_bits_ = min_bits_ + 1;
        code_limit_ = 1 << code_bits_;
        std::fill(std::begin(table_), std::end(table_), empty);
    }
    static uint32_t slot_of(uint32_t key)
    {
        return ((key >> 12) ^ key) & (slots - 1);
    }
    int find(uint32_t key) const
    {
        for (uint32_t slot = slot_of(key);; slot = (slot + 1) & (slots - 1)) {
            const uint32_t entry = table_[slot];
            if (entry == empty)
                return -1;
            if (entry >> 12 == key)
                return static_cast<int>(entry & 0xfff);
        }
    }
    void insert(uint32_t key, int code)
    {
        uint32_t slot = slot_of(key);
        while (table_[slot] != empty)
            slot = (slot + 1) & (slots - 1);
        table_[slot] = key << 12 | static_cast<uint32_t>(code);
    }
    void put(int code)
    {
        bits_ |= static_cast<uint64_t>(code) << bit_count_;
        bit_count_ += code_bits_;
        while (bit_count_ >= 8) {
            put_byte(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            bit_count_ -= 8;
        }
        // The decoder widens its codes once the dictionary reaches the
        // current width's limit.
        if (next_code_ >= code_limit_ && code_bits_ < 12)
            code_limit_ = 1 << ++code_bits_;
    }
    void put_byte(uint8_t byte)
    {
        if (out_[block_start_] == 255)
            start_block();
        out_.push_back(byte);
        ++out_[block_start_];
    }
    void start_block()
    {
        block_start_ = out_.size();
        out_.push_back(0);
    }

    std::vector<uint8_t> &out_;
    const int min_bits_, clear_code_, end_code_;
    int next_code_ = 0, code_bits_ = 0, code_limit_ = 0;
    int current_ = -1; // the code of the string read so far, -1 before the first pixel
    uint64_t bits_ = 0;
    int bit_count_ = 0;
    size_t block_start_ = 0;
    uint32_t table_[slots];
};

} // namespace

std::vector<uint8_t> encode_gif_image(const uint8_t *indices, int width, int height,
                                      int colour_bits)
{
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Image descriptor: at (0, 0), the whole screen, no local colour table,
    // not interlaced.
    const uint8_t descriptor[10] = {0x2c, 0, 0, 0, 0, static_cast<uint8_t>(width),
                                    static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
                                    static_cast<uint8_t>(height >> 8), 0};
    std::vector<uint8_t> out(std::begin(descriptor), std::end(descriptor));
    // Dithered frames code to under a byte a pixel.
    out.reserve(pixels + pixels / 4 + 64);
    LzwEncoder lzw(colour_bits, out);
    lzw.encode(indices, pixels);
    lzw.finish();
    return out;
}

const std::vector<std::array<uint8_t, 3>> &dither_palette()
{
    static const std::vector<std::array<uint8_t, 3>> palette = [] {
        std::vector<std::array<uint8_t, 3>> entries;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    entries.push_back({static_cast<uint8_t>(51 * r), static_cast<uint8_t>(51 * g),
                                       static_cast<uint8_t>(51 * b)});
        return entries;
    }();
    return palette;
}

bool dither_palette_indices(const uint8_t *rgb, size_t pixels, uint8_t *indices)
{
    // A level's step number, or 255 for a value that is not a level.
    static const std::array<uint8_t, 256> step = [] {
        std::array<uint8_t, 256> table;
        table.fill(255);
        for (int i = 0; i < 6; ++i)
            table[static_cast<size_t>(51 * i)] = static_cast<uint8_t>(i);
        return table;
    }();
    for (size_t i = 0; i < pixels; ++i, rgb += 3) {
        const int r = step[rgb[0]], g = step[rgb[1]], b = step[rgb[2]];
        if (r == 255 || g == 255 || b == 255)
            return false;
        indices[i] = static_cast<uint8_t>(r * 36 + g * 6 + b);
    }
    return true;
}

std::vector<uint8_t> dither_animation_start(int width, int height)
{
    std::vector<uint8_t> bytes{'G', 'I', 'F', '8', '9', 'a'};
    const auto put16 = [&bytes](int value) {
        bytes.push_back(static_cast<uint8_t>(value & 255));
        bytes.push_back(static_cast<uint8_t>(value >> 8 & 255));
    };
    put16(width);
    put16(height);
    // A global table of 2^8 entries, 8 bits of colour resolution; background
    // 0, no aspect.
    bytes.insert(bytes.end(), {0xf7, 0, 0});
    const std::vector<std::array<uint8_t, 3>> &palette = dither_palette();
    for (const std::array<uint8_t, 3> &colour : palette)
        bytes.insert(bytes.end(), colour.begin(), colour.end());
    bytes.resize(bytes.size() + 3 * (256 - palette.size()), 0);
    static constexpr char application[] = "NETSCAPE2.0";
    bytes.insert(bytes.end(), {0x21, 0xff, 11});
    bytes.insert(bytes.end(), application, application + 11);
    // Sub-block 1: loop count 0, forever.
    bytes.insert(bytes.end(), {3, 1, 0, 0, 0});
    return bytes;
}

std::array<uint8_t, 8> gif_frame_control(int delay)
{
    return {0x21, 0xf9, 4, 0, static_cast<uint8_t>(delay & 255), static_cast<uint8_t>(delay >> 8 & 255),
            0xff, 0};
}

} // namespace tessapint
