/*
 * Reads a whole input into memory: a regular file by positioned reads from offset 0, a stream by
 * chunks after bytes already taken. Both readers refuse more than max_png_file bytes.
 * hold_in_memory swaps a stream for a memory-backed file, so readers that seek can use it.
 */
#include "cli/input.h"

#include <sys/mman.h>
#include <unistd.h>

#include "formats/read_at.h"

namespace tessapint {

Bytes read_regular_file(const Input &input)
{
    const int fd = ::fileno(input.file());
    // The cast turns a non-regular input's size of -1 into a huge value, which is refused, so only
    // a regular file gets past.
    if (static_cast<unsigned long long>(input.size()) > max_png_file)
        throw over_picture_bytes();
    Bytes file(static_cast<size_t>(input.size()));
    size_t got = read_at(fd, file.data(), file.size(), 0);
    // Once the size read earlier is filled, one byte more tells whether the
    // file has grown since.
    uint8_t past_end;
    // A file that grew since it was measured is read on, one byte at a time, until a read comes
    // back short or the cap is reached.
    while (got == file.size() && read_at(fd, &past_end, 1, static_cast<long long>(got)) == 1) {
        if (file.size() >= max_png_file)
            throw over_picture_bytes();
        file.push_back(past_end);
        ++got;
    }
    // This shrinks the buffer for a file that got shorter since it was measured.
    file.resize(got);
    return file;
}

void Input::hold_in_memory(std::span<const uint8_t> bytes)
{
    // memfd_create gives an anonymous file backed by memory; MFD_CLOEXEC keeps it from child
    // processes.
    const int fd = ::memfd_create("tessapint-input", MFD_CLOEXEC);
    std::FILE *memory = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!memory) {
        if (fd >= 0)
            ::close(fd);
        throw Failure(FailureKind::out_of_resources,
                      std::string("cannot hold the input in memory: ") + std::strerror(errno));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), memory) != bytes.size() ||
        std::fflush(memory) != 0 || std::fseek(memory, 0, SEEK_SET) != 0) {
        // errno is saved because fclose may change it.
        const int error = errno;
        std::fclose(memory);
        throw Failure(FailureKind::out_of_resources,
                      std::string("cannot hold the input in memory: ") + std::strerror(error));
    }
    // The old file is closed only when this Input opened it; standard input stays open.
    if (owned_)
        std::fclose(file_);
    file_ = memory;
    owned_ = true;
    // With a size of 0 or more, the input now counts as a regular file.
    size_ = static_cast<long long>(bytes.size());
}

Bytes read_stream(Input &input, std::span<const uint8_t> start)
{
    Bytes file(start.begin(), start.end());
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, input.file())) > 0) {
        file.insert(file.end(), chunk, chunk + got);
        // The cap is checked after each chunk, so up to one chunk past it is read before the input
        // is refused.
        if (file.size() > max_png_file)
            throw over_picture_bytes();
    }
    input.check_read_error();
    return file;
}

} // namespace tessapint
