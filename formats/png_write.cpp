#include "formats/png_write.h"

#include <cstring>
#include <optional>
#include <span>

namespace tessapint {
namespace {

// The smallest PNG palette depth for this many entries.
int palette_depth(size_t entries)
{
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// Turns rows of one index a byte, each behind a byte left for its filter
// type, into the PNG's raw rows at `depth` bits an index (several a byte
// below 8 bits, the first in the highest bits), every filter byte None.
// In place: a packed row never starts after its unpacked one, nor reaches
// an index not yet read. Returns the length of a row with its filter byte.
size_t finish_index_rows(Bytes &raw, size_t width, size_t height, int depth)
{
    const size_t stride = 1 + width;
    if (depth == 8) {
        for (size_t y = 0; y < height; ++y)
            raw[y * stride] = 0;
        return stride;
    }
    const size_t packed = 1 + (width * static_cast<size_t>(depth) + 7) / 8;
    const size_t per_byte = static_cast<size_t>(8 / depth);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t *index = &raw[y * stride + 1];
        uint8_t *row = &raw[y * packed];
        row[0] = 0;
        for (size_t x = 0; x < width; x += per_byte) {
            unsigned byte = 0;
            for (size_t i = 0; i < per_byte && x + i < width; ++i)
                byte |= unsigned{index[x + i]} << (8 - depth * static_cast<int>(i + 1));
            row[1 + x / per_byte] = static_cast<uint8_t>(byte);
        }
    }
    raw.resize(packed * height);
    return packed;
}

// Rows are written unfiltered (filter byte 0): dithered pictures hold few
// levels in noisy patterns, which row filters turn into high-entropy
// residuals, so unfiltered rows come out both smaller and faster. The
// palette indices go straight into the raw rows.
bool encode_palette_png(const Image &image, const PngCompression &compression, const PngSink &sink)
{
    const size_t width = static_cast<size_t>(image.width);
    const size_t height = static_cast<size_t>(image.height);
    Bytes raw((1 + width) * height);
    const std::optional<Palette> palette = index_pixels(image, raw.data() + 1, 1 + width);
    if (!palette)
        return false;
    const int depth = palette_depth(palette->size());
    const size_t row_bytes = finish_index_rows(raw, width, height, depth);

    write_palette_png(sink, image.width, image.height, depth, *palette,
                      compress_in_bands(raw, row_bytes, compression));
    return true;
}

} // namespace

void write_palette_png(const PngSink &sink, int width, int height, int depth, const Palette &palette,
                       const BandedStream &image_data)
{
    ChunkWriter png(sink);
    png.header(width, height, depth, PngColour::indexed);
    std::vector<uint8_t> plte, trns;
    for (const auto &[r, g, b, a] : palette) {
        plte.insert(plte.end(), {r, g, b});
        trns.push_back(a);
    }
    // tRNS stops after the last entry that is not opaque.
    while (!trns.empty() && trns.back() == 255)
        trns.pop_back();
    png.chunk("PLTE", plte);
    if (!trns.empty())
        png.chunk("tRNS", trns);
    png.image_data(image_data);
    png.finish();
}

void encode_png(const Image &image, const PngCompression &compression, bool palette,
                const PngSink &sink)
{
    if (palette && encode_palette_png(image, compression, sink))
        return;

    const size_t width = static_cast<size_t>(image.width);
    const size_t height = static_cast<size_t>(image.height);
    const size_t channels = image.has_alpha ? 4 : 3;
    const size_t row_bytes = width * channels;
    Bytes raw((1 + row_bytes) * height);
    for (size_t y = 0; y < height; ++y) {
        uint8_t *row = &raw[y * (1 + row_bytes)];
        *row++ = 0;
        const uint8_t *rgb = &image.rgb[y * width * 3];
        if (!image.has_alpha) {
            std::memcpy(row, rgb, row_bytes);
            continue;
        }
        const uint8_t *alpha = &image.alpha[y * width];
        for (size_t x = 0; x < width; ++x, row += 4, rgb += 3) {
            std::memcpy(row, rgb, 3);
            row[3] = alpha[x];
        }
    }
    ChunkWriter png(sink);
    png.header(image.width, image.height, 8, image.has_alpha ? PngColour::rgba : PngColour::rgb);
    png.image_data(compress_in_bands(raw, 1 + row_bytes, compression));
    png.finish();
}
std::vector<uint8_t> write_png(const Image &image, PngCompression compression, bool palette)
{
    std::vector<uint8_t> png;
    encode_png(image, compression, palette, [&png](std::span<const uint8_t> piece) {
        png.insert(png.end(), piece.begin(), piece.end());
    });
    return png;
}

void write_png(OutputFile &out, const Image &image, const PngCompression &compression)
{
    encode_png(image, compression, true, [&out](std::span<const uint8_t> piece) { out.write(piece); });
}

} // namespace tessapint
