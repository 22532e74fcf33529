// zlib streams for the page's PNG reading and writing, through libdeflate
// compiled in: in Chromium its (De)CompressionStream took several times
// longer than the dither on a 1080p picture.
#include <cstddef>
#include <cstdint>

#include "libdeflate.h"

namespace {

libdeflate_decompressor *decompressor()
{
    static libdeflate_decompressor *const made = libdeflate_alloc_decompressor();
    return made;
}

libdeflate_compressor *compressor(int level)
{
    static libdeflate_compressor *made[13] = {};
    if (level < 1 || level > 12)
        return nullptr;
    if (!made[level])
        made[level] = libdeflate_alloc_compressor(level);
    return made[level];
}

} // namespace

extern "C" {

// Inflates the zlib stream of `in_size` bytes into `out_size` bytes at
// `out`. Returns 0 when it holds exactly that many, 1 when it holds more
// (`out` is then not all written), 2 when fewer, 3 when it is damaged, 4
// when out of memory.
int tessapint_inflate(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size)
{
    libdeflate_decompressor *d = decompressor();
    if (!d)
        return 4;
    size_t written = 0;
    switch (libdeflate_zlib_decompress(d, in, in_size, out, out_size, &written)) {
    case LIBDEFLATE_SUCCESS:
        return written == out_size ? 0 : 2;
    case LIBDEFLATE_SHORT_OUTPUT:
        return 2;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return 1;
    default:
        return 3;
    }
}

// The most bytes tessapint_deflate can write for `size` bytes in.
size_t tessapint_deflate_bound(size_t size)
{
    return libdeflate_zlib_compress_bound(nullptr, size);
}

// `size` bytes as one zlib stream at libdeflate's `level` (1 to 12): its
// length, or 0 when out of memory or the level is not one.
size_t tessapint_deflate(const uint8_t *in, size_t size, uint8_t *out, size_t capacity, int level)
{
    libdeflate_compressor *c = compressor(level);
    return c ? libdeflate_zlib_compress(c, in, size, out, capacity) : 0;
}

} // extern "C"
