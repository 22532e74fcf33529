// Hosts for checking the engine's arithmetic exactly.
//
// The transparent host keeps RGB in the YC fields unchanged (y = r, cb = g,
// cr = b), so every value the engine computes can be read straight off the
// frame. The recording host converts the same way and also logs every call.
#pragma once

#include <vector>

#include "host/filter.h"

namespace test_hosts {

extern EXFUNC transparent;
extern EXFUNC recording;

struct ServiceCall {
    enum Service { to_rgb, to_yc } service;
    int count;
    // What the service was given: y, cb, cr for to_rgb, r, g, b for to_yc.
    int first, second, third;
};

// The calls made through `recording` since the last clear.
std::vector<ServiceCall> &recorded_calls();

// A transparent pixel holding r, g, b.
inline PIXEL_YC rgb(int r, int g, int b)
{
    return PIXEL_YC{static_cast<short>(r), static_cast<short>(g), static_cast<short>(b)};
}

} // namespace test_hosts
