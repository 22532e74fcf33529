#include "standin_host/standin_host.h"

#include <vector>

#include <cstring>



EXFUNC bt601_services = standin::poisoned_services(bt601_yc2rgb, bt601_rgb2yc);

namespace standin {

EXFUNC poisoned_services(decltype(EXFUNC::yc2rgb) yc2rgb, decltype(EXFUNC::rgb2yc) rgb2yc)
{
    EXFUNC services;
    // Poison first, then the two slots, so every other entry stays poisoned.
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
    // Points at check_ inside this object, so set_checks changes what func_proc reads without
    // touching filter_.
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
    // max_w equal to w means rows are packed with no gap, matching frame's w * h entries.
    FrameCall call(frame.data(), w, h, w);
    call.set_checks(light_check, left_half_check);
    call.run(func_proc);
    bt601_yc_to_rgb_image(frame.data(), pixels, rgb);
}

} // namespace standin
