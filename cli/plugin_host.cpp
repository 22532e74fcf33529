/*
 * Lets a filter's func_proc run on the tool's images. The constructor fetches the callback once
 * from the descriptor table. filter_frame hands it a packed YC frame with the chosen kernel and
 * region. filter_image wraps that with RGB-to-YC conversion before the call and back after,
 * working row by row through one reused PIXEL row.
 */
#include "cli/plugin_host.h"

#include "cli/failure.h"
#include "host/descriptor.h"
#include "standin_host/standin_host.h"

namespace tessapint {

PluginHost::PluginHost(FilterOptions options)
    : options_(options), func_proc_(GetFilterTable()->func_proc)
{
    // Checked here so that filter_frame can call func_proc_ without testing it each time.
    if (func_proc_ == nullptr)
        throw Failure("the filter has no frame callback");
}

void PluginHost::filter_frame(std::vector<PIXEL_YC> &frame, int width, int height) const
{
    // Width is passed twice, as the frame width and as the row stride, because the vector is
    // packed with no padding.
    standin::FrameCall call(frame.data(), width, height, width,
                            options_.light ? standin::Kernel::light : standin::Kernel::full,
                            options_.left_half ? standin::Region::left_half
                                               : standin::Region::whole_frame);
    call.run(func_proc_);
}

void PluginHost::filter_image(Image &image) const
{
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    std::vector<PIXEL_YC> frame(pixels);
    // PIXEL is stored blue first, the image red first.
    std::vector<PIXEL> row(static_cast<size_t>(image.width));
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *rgb = &image.rgb[static_cast<size_t>(y) * image.width * 3];
        for (int x = 0; x < image.width; ++x)
            row[x] = PIXEL{rgb[x * 3 + 2], rgb[x * 3 + 1], rgb[x * 3]};
        bt601_rgb2yc(&frame[static_cast<size_t>(y) * image.width], row.data(), image.width);
    }
    filter_frame(frame, image.width, image.height);
    // The same row buffer is reused on the way back, and its channels are written out red first.
    for (int y = 0; y < image.height; ++y) {
        bt601_yc2rgb(row.data(), &frame[static_cast<size_t>(y) * image.width], image.width);
        uint8_t *rgb = &image.rgb[static_cast<size_t>(y) * image.width * 3];
        for (int x = 0; x < image.width; ++x) {
            rgb[x * 3] = row[x].r;
            rgb[x * 3 + 1] = row[x].g;
            rgb[x * 3 + 2] = row[x].b;
        }
    }
}

} // namespace tessapint
