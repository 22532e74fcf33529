#include "cli/frame_filter.h"

#include "cli/failure.h"
#include "cli/rgb_diffuser.h"
#include "host/descriptor.h"
#include "standin_host/standin_host.h"

namespace tessapint {

FrameFilter::FrameFilter(FilterOptions options)
    : options_(options), func_proc_(GetFilterTable()->func_proc)
{
    if (func_proc_ == nullptr)
        throw Failure("the filter has no frame callback");
}

void FrameFilter::filter_frame(std::vector<PIXEL_YC> &frame, int width, int height) const
{
    if (!options_.through_plugin) {
        diffuse_yc(frame.data(), width, height, width, {options_.light, options_.left_half});
        return;
    }
    standin::FrameCall call(frame.data(), width, height, width,
                            options_.light ? standin::Kernel::light : standin::Kernel::full,
                            options_.left_half ? standin::Region::left_half
                                               : standin::Region::whole_frame);
    call.run(func_proc_);
}

void FrameFilter::filter_image(Image &image) const
{
    if (!options_.through_plugin) {
        diffuse_rgb(image.rgb.data(), image.width, image.height,
                    static_cast<size_t>(image.width) * 3, {options_.light, options_.left_half});
        return;
    }
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    std::vector<PIXEL_YC> frame(pixels);
    bt601_rgb_image_to_yc(image.rgb.data(), pixels, frame.data());
    filter_frame(frame, image.width, image.height);
    bt601_yc_to_rgb_image(frame.data(), pixels, image.rgb.data());
}

} // namespace tessapint
