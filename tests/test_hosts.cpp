/*
 * Provides two host service tables whose conversions keep RGB in the YC fields as they are,
 * clamping to bytes on the way back. The recording pair first appends the service, the count and
 * the first pixel's values to one shared vector, then delegates to the transparent pair.
 */
#include "tests/test_hosts.h"

#include "dither/clamp.h"
#include "standin_host/standin_host.h"

namespace test_hosts {
namespace {

BOOL HOST_CALL transparent_yc2rgb(PIXEL *dst, const PIXEL_YC *src, int count)
{
    for (int i = 0; i < count; ++i) {
        // Values outside 0..255 are clamped, so out-of-range results read back as 0 or 255.
        dst[i].r = clamp_byte(src[i].y);
        dst[i].g = clamp_byte(src[i].cb);
        dst[i].b = clamp_byte(src[i].cr);
    }
    return TRUE;
}

BOOL HOST_CALL transparent_rgb2yc(PIXEL_YC *dst, const PIXEL *src, int count)
{
    for (int i = 0; i < count; ++i)
        dst[i] = rgb(src[i].r, src[i].g, src[i].b);
    return TRUE;
}

BOOL HOST_CALL recording_yc2rgb(PIXEL *dst, const PIXEL_YC *src, int count)
{
    // Only the first pixel's values are logged, alongside the count.
    recorded_calls().push_back({ServiceCall::to_rgb, count, src->y, src->cb, src->cr});
    return transparent_yc2rgb(dst, src, count);
}

BOOL HOST_CALL recording_rgb2yc(PIXEL_YC *dst, const PIXEL *src, int count)
{
    recorded_calls().push_back({ServiceCall::to_yc, count, src->r, src->g, src->b});
    return transparent_rgb2yc(dst, src, count);
}

} // namespace

EXFUNC transparent = standin::poisoned_services(transparent_yc2rgb, transparent_rgb2yc);
EXFUNC recording = standin::poisoned_services(recording_yc2rgb, recording_rgb2yc);

std::vector<ServiceCall> &recorded_calls()
{
    // A function-local static, built on first use and shared by every caller.
    static std::vector<ServiceCall> calls;
    return calls;
}

} // namespace test_hosts
