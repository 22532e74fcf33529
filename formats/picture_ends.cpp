/*
 * Walks a JPEG's marker segments or a GIF's blocks by their length fields, without decoding image
 * data, to tell whether the bytes run to the format's end. Each function reads only within the
 * span and gives false once a needed field would lie past it.
 */
#include "formats/picture_ends.h"

#include <cstddef>
#include <cstring>

namespace tessapint {

bool jpeg_reaches_its_end(std::span<const uint8_t> jpeg)
{
    const size_t size = jpeg.size();
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    bool in_scan = false;
    for (size_t at = 2; at + 1 < size;) {
        if (jpeg[at] != 0xFF) {
            // Entropy-coded data runs up to the next marker.
            if (!in_scan)
                return false;
            ++at;
            continue;
        }
        const uint8_t marker = jpeg[at + 1];
        // End-of-image counts only after a start-of-scan has been passed, so headers alone never
        // reach the end.
        if (marker == 0xD9)
            return in_scan;
        // Stuffed zero, fill bytes, restart markers and lone markers have
        // no length.
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD8) ||
            marker == 0x01) {
            // A fill byte moves on by one only, so the 0xFF after it is read as the start of the
            // marker.
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (at + 3 >= size)
            return false;
        const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2)
            return false;
        // The length counts its own two bytes but not the marker's: a segment FF DB 00 43 moves
        // `at` on 2 + 67 = 69 bytes.
        at += 2 + length;
        if (marker == 0xDA)
            in_scan = true;
    }
    return false;
}

bool gif_blocks_complete(std::span<const uint8_t> bytes)
{
    const size_t size = bytes.size();
    size_t at = 0;
    // Sub-blocks from `at` to their empty terminator, inclusive.
    const auto skip_sub_blocks = [&] {
        for (;;) {
            if (at >= size)
                return false;
            const size_t length = bytes[at++];
            if (length == 0)
                return true;
            at += length;
        }
    };
    const auto colour_table_bytes = [](uint8_t flags) {
        // A table of size field n holds 2^(n+1) RGB entries: flags 0xF7 give 3 << 8 = 768 bytes.
        return (flags & 0x80) != 0 ? size_t{3} << ((flags & 7) + 1) : size_t{0};
    };
    if (size >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 ||
                      std::memcmp(bytes.data(), "GIF89a", 6) == 0)) {
        if (size < 13)
            return false;
        // 13 bytes are the six-byte signature and the seven-byte logical screen descriptor, whose
        // packed flags are byte 10.
        at = 13 + colour_table_bytes(bytes[10]);
    }
    while (at < size) {
        const uint8_t introducer = bytes[at];
        if (introducer == 0x3B)
            return true; // the trailer
        if (introducer == 0x21) {
            // Skips the introducer and the extension's label byte.
            at += 2;
        } else if (introducer == 0x2C) {
            if (at + 10 > size)
                return false;
            at += 10 + colour_table_bytes(bytes[at + 9]) + 1; // + LZW minimum code size
        } else {
            return false;
        }
        if (!skip_sub_blocks())
            return false;
    }
    // Blocks that end exactly at the end of the bytes count as complete without a trailer; a
    // sub-block reaching past the end does not.
    return at == size;
}

} // namespace tessapint
