#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tessapint {

// Whether the PNG in `file` is animated. A regular file is looked at by
// position; from a pipe, the bytes read to tell are added to `start`, which
// holds those read before.
bool png_input_is_animated(std::FILE *file, bool regular, std::vector<uint8_t> &start);

} // namespace tessapint
