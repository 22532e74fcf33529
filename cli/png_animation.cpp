/*
 * Tells whether a PNG is animated by giving png_is_animated a reader of bytes at given offsets.
 * That reader reads a regular file by position, or serves a pipe from a growing buffer.
 */
#include "cli/png_animation.h"

#include <cstring>

#include "formats/png_io.h"
#include "formats/read_at.h"

namespace tessapint {

bool png_input_is_animated(std::FILE *file, bool regular, std::vector<uint8_t> &start)
{
    const int fd = ::fileno(file);
    return png_is_animated([&](uint64_t offset, uint8_t *to, size_t count) {
        if (regular)
            return read_at(fd, to, count, static_cast<long long>(offset)) == count;
        // The chunks passed over stay in `start`, for the reader that follows.
        const size_t end = static_cast<size_t>(offset) + count;
        if (start.size() < end) {
            const size_t had = start.size();
            start.resize(end);
            // Shrinks start back to what fread delivered. With 8 bytes held and a request at
            // offset 33 for 8, it asks for 33 more.
            start.resize(had + std::fread(start.data() + had, 1, end - had, file));
        }
        if (start.size() < end)
            return false;
        std::memcpy(to, start.data() + offset, count);
        return true;
    });
}

} // namespace tessapint
