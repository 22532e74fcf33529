// A PNG file's framing: the signature and the chunks, each length, type,
// data and CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "formats/zlib_bands.h"

namespace tessapint {

constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG colour types.
enum class PngColour : uint8_t { grey = 0, rgb = 2, indexed = 3, grey_alpha = 4, rgba = 6 };

void put_u32(uint8_t *at, uint32_t value);

// Frames the `length` bytes of data already in place at chunk + 8: writes
// the length and type before them and the CRC after. Returns where the next
// chunk starts.
uint8_t *finish_chunk_in_place(uint8_t *chunk, const char *type, size_t length);

using PngSink = std::function<void(std::span<const uint8_t>)>;

// A PNG handed to a sink chunk by chunk as it is made; the image data goes
// in its pieces, with the chunk's CRC run across them, so the compressed
// bands are never gathered into one buffer.
class ChunkWriter {
public:
    // Writes the signature.
    explicit ChunkWriter(const PngSink &sink);

    void chunk(const char *type, std::span<const uint8_t> data);
    // IHDR, with deflate compression, adaptive filtering and no interlace.
    void header(int width, int height, int depth, PngColour colour);
    // One IDAT chunk holding the zlib stream.
    void image_data(const BandedStream &stream);
    void finish();

private:
    const PngSink &sink_;
};

} // namespace tessapint
