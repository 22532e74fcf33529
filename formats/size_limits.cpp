/*
 * Checks a picture's width and height against the shared limits, telling an empty size
 * (input_corrupt) apart from an oversized one (input_too_large).
 */
#include "formats/size_limits.h"

#include "formats/failure.h"

namespace tessapint {

void check_dimensions(long long width, long long height, const std::string &what)
{
    if (width <= 0 || height <= 0)
        throw Failure(FailureKind::input_corrupt, what + " has no pixels (" +
                                                      std::to_string(width) + "x" +
                                                      std::to_string(height) + ")");
    // The product cannot overflow: it is computed only once both sides are at most max_side, so it
    // is at most 2^28.
    if (width > max_side || height > max_side || width * height > max_pixels)
        throw Failure(FailureKind::input_too_large,
                      what + " is " + std::to_string(width) + "x" + std::to_string(height) +
                          ", over the limit of " + std::to_string(max_side) +
                          " pixels a side and " + std::to_string(max_pixels) + " pixels in all");
}

} // namespace tessapint
