/*
 * Reads a span of a file at an offset with pread, calling it again until the span is full or the
 * file ends, so a short count means only end of file.
 */
#include "formats/read_at.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "formats/failure.h"

namespace tessapint {

size_t read_at(int fd, uint8_t *data, size_t size, long long offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, data + done, size - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        // An interrupted call is retried without advancing.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(FailureKind::input_unreadable,
                          std::string("cannot read: ") + std::strerror(errno));
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace tessapint
