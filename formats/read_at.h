// Reading a file at an offset, without moving its position: the one place the
// tool reads with pread(2).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessapint {

// Reads up to `size` bytes of `fd` at `offset` into `data` and returns how
// many it read: fewer than `size` only at the end of the file. A read cut
// short by a signal goes on; a read error throws Failure (input_unreadable).
size_t read_at(int fd, uint8_t *data, size_t size, long long offset);

} // namespace tessapint
