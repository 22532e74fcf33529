/*
 * Writes PNG chunks in their stored form: a big-endian length, the four-byte type, the data, then
 * a CRC-32 over the type and data. ChunkWriter sends the signature when built and each chunk to
 * the sink as it is called, so callers must call header(), any other chunks, image_data() and
 * finish() in PNG's order.
 */
#include "formats/png_chunks.h"

#include <libdeflate.h>

#include <cstring>
#include <vector>

#include "formats/failure.h"

namespace tessapint {

// Big-endian, as every PNG integer is.
void put_u32(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

uint8_t *finish_chunk_in_place(uint8_t *chunk, const char *type, size_t length)
{
    put_u32(chunk, static_cast<uint32_t>(length));
    std::memcpy(chunk + 4, type, 4);
    // The CRC covers the type and the data.
    put_u32(chunk + 8 + length, libdeflate_crc32(0, chunk + 4, length + 4));
    // Framing adds twelve bytes: an IHDR chunk with 13 data bytes takes 25.
    return chunk + 12 + length;
}

// Only a reference to the sink is kept, so the sink must outlive the writer.
ChunkWriter::ChunkWriter(const PngSink &sink) : sink_(sink) { sink_(png_signature); }

void ChunkWriter::chunk(const char *type, std::span<const uint8_t> data)
{
    std::vector<uint8_t> bytes(12 + data.size());
    if (!data.empty())
        std::memcpy(&bytes[8], data.data(), data.size());
    finish_chunk_in_place(bytes.data(), type, data.size());
    sink_(bytes);
}

void ChunkWriter::header(int width, int height, int depth, PngColour colour)
{
    uint8_t ihdr[13] = {};
    put_u32(ihdr, static_cast<uint32_t>(width));
    put_u32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = static_cast<uint8_t>(depth);
    ihdr[9] = static_cast<uint8_t>(colour);
    // The zeros: deflate compression, adaptive filtering (every row's filter
    // byte is None), no interlace.
    chunk("IHDR", ihdr);
}

void ChunkWriter::image_data(const BandedStream &stream)
{
    const size_t size = stream.size();
    // A PNG chunk's length must fit in 31 bits.
    if (size > 0x7fffffff)
        throw Failure(FailureKind::internal,
                      "cannot encode the PNG: the image data does not fit one chunk");
    uint8_t head[8];
    put_u32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, "IDAT", 4);
    sink_(head);
    // The CRC starts over the type and is carried through each piece, which gives the same value
    // as one pass over the whole chunk.
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    stream.each_piece([&](std::span<const uint8_t> piece) {
        crc = libdeflate_crc32(crc, piece.data(), piece.size());
        sink_(piece);
    });
    uint8_t tail[4];
    put_u32(tail, crc);
    sink_(tail);
}

void ChunkWriter::finish() { chunk("IEND", {}); }

} // namespace tessapint
