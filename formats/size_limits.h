// The size of picture the tool takes, for every reader and writer.
#pragma once

#include <string>

namespace tessapint {

// Largest frame the tool accepts, checked before anything is allocated: 16384
// pixels a side and 32 Mpixel in all (8K UHD fits), which bounds one frame in
// the editor's YC form to 192 MiB.
constexpr long long max_side = 16384;
constexpr long long max_pixels = 1LL << 25;

// Most bytes read for one picture: a PNG is read whole into memory, and a
// pipe that never ends must not be read for ever.
constexpr long long max_picture_bytes = 1LL << 30;

// Throws Failure when a width x height picture, named `what` in the
// message, has no pixels or is over the limits.
void check_dimensions(long long width, long long height, const std::string &what);

} // namespace tessapint
