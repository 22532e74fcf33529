#include "standin_host/standin_host.h"

#include <vector>

#include <cstring>

#include "dither/clamp.h"


BOOL HOST_CALL bt601_yc2rgb(PIXEL *dst, const PIXEL_YC *src, int count)
{
    for (int i = 0; i < count; ++i) {
        const int luma = 4080 * src[i].y + 32768;
        const int cb = src[i].cb;
        const int cr = src[i].cr;
        dst[i].r = clamp_byte((luma + 5720 * cr) >> 16);
        dst[i].g = clamp_byte((luma - 1404 * cb - 2914 * cr) >> 16);
        dst[i].b = clamp_byte((luma + 7230 * cb) >> 16);
    }
    return TRUE;
}

BOOL HOST_CALL bt601_rgb2yc(PIXEL_YC *dst, const PIXEL *src, int count)
{
    for (int i = 0; i < count; ++i) {
        const int r = src[i].r;
        const int g = src[i].g;
        const int b = src[i].b;
        dst[i].y = static_cast<short>((314754 * r + 617928 * g + 120006 * b + 32768) >> 16);
        dst[i].cb = static_cast<short>((-177626 * r - 348718 * g + 526344 * b + 32768) >> 16);
        dst[i].cr = static_cast<short>((526344 * r - 440748 * g - 85596 * b + 32768) >> 16);
    }
    return TRUE;
}

// Through a small buffer of PIXEL, which stores blue first.
constexpr size_t conversion_chunk = 256;

void bt601_rgb_image_to_yc(const unsigned char *rgb, size_t pixels, PIXEL_YC *frame)
{
    PIXEL chunk[conversion_chunk];
    for (size_t start = 0; start < pixels; start += conversion_chunk) {
        const size_t n = pixels - start < conversion_chunk ? pixels - start : conversion_chunk;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char *p = rgb + (start + i) * 3;
            chunk[i] = PIXEL{p[2], p[1], p[0]};
        }
        bt601_rgb2yc(frame + start, chunk, static_cast<int>(n));
    }
}

void bt601_yc_to_rgb_image(const PIXEL_YC *frame, size_t pixels, unsigned char *rgb)
{
    PIXEL chunk[conversion_chunk];
    for (size_t start = 0; start < pixels; start += conversion_chunk) {
        const size_t n = pixels - start < conversion_chunk ? pixels - start : conversion_chunk;
        bt601_yc2rgb(chunk, frame + start, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) {
            unsigned char *p = rgb + (start + i) * 3;
            p[0] = chunk[i].r;
            p[1] = chunk[i].g;
            p[2] = chunk[i].b;
        }
    }
}

EXFUNC bt601_services = standin::poisoned_services(bt601_yc2rgb, bt601_rgb2yc);

namespace standin {

EXFUNC poisoned_services(decltype(EXFUNC::yc2rgb) yc2rgb, decltype(EXFUNC::rgb2yc) rgb2yc)
{
    EXFUNC services;
    std::memset(&services, poison_byte, sizeof services);
    services.yc2rgb = yc2rgb;
    services.rgb2yc = rgb2yc;
    return services;
}

FrameCall::FrameCall(PIXEL_YC *pixels, int w, int h, int max_w, Kernel kernel, Region region,
                     EXFUNC *services)
    : check_{kernel == Kernel::light ? 1 : 0, region == Region::left_half ? 1 : 0}
{
    std::memset(&filter_, poison_byte, sizeof filter_);
    filter_.check = check_;
    filter_.exfunc = services;
    std::memset(&info_, poison_byte, sizeof info_);
    info_.ycp_edit = pixels;
    info_.w = w;
    info_.h = h;
    info_.max_w = max_w;
}

void FrameCall::set_checks(int light, int left_half)
{
    check_[0] = light;
    check_[1] = left_half;
}

void filter_rgb_image(FILTER_PROC_FUNC func_proc, unsigned char *rgb, int w, int h,
                      int light_check, int left_half_check)
{
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<PIXEL_YC> frame(pixels);
    bt601_rgb_image_to_yc(rgb, pixels, frame.data());
    FrameCall call(frame.data(), w, h, w);
    call.set_checks(light_check, left_half_check);
    call.run(func_proc);
    bt601_yc_to_rgb_image(frame.data(), pixels, rgb);
}

} // namespace standin
