// The benchmarks' photograph: a PNG file read whole and decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/png_io.h"

namespace bench {

// Reads the whole file in 64 KiB chunks until fread gives nothing, closes it, then decodes the
// collected bytes with read_png; a path that cannot be opened throws a Failure of kind
// input_unreadable.
inline tessapint::Image read_photo_png(const std::string &path)
{
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        throw tessapint::Failure(tessapint::FailureKind::input_unreadable, "cannot open " + path);
    std::vector<uint8_t> bytes;
    // The chunk lives on the stack, so reading needs no allocation beyond the growing byte vector.
    uint8_t chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);
    return tessapint::read_png(bytes);
}

} // namespace bench
