#include "cli/frame_filter.h"

#include "colour/bt601.h"
#include "colour/y4m_rgb.h"
#include "colour/y4m_yc.h"
#include "formats/big_buffer.h"
#include "formats/failure.h"
#include "rgb_core/rgb_diffuser.h"
#include "module/descriptor.h"
#include "standin_host/standin_host.h"
#include "tessapint.h"

namespace tessapint {
namespace {

// Packed RGB through the library's C interface, as every front end dithers.
void dither_rgb(uint8_t *rgb, int width, int height, size_t stride, FilterOptions options)
{
    const tessapint_status status = tessapint_dither(
        rgb, stride * static_cast<size_t>(height), static_cast<size_t>(width),
        static_cast<size_t>(height), stride, 3, 0, 1, 2,
        (options.light ? TESSAPINT_LIGHT : 0u) | (options.left_half ? TESSAPINT_LEFT_HALF : 0u));
    if (status != TESSAPINT_OK)
        throw Failure(FailureKind::internal,
                      std::string("cannot dither: ") + tessapint_status_message(status));
}

} // namespace

FrameFilter::FrameFilter(FilterOptions options)
    : options_(options), func_proc_(GetFilterTable()->func_proc)
{
    if (func_proc_ == nullptr)
        throw Failure(FailureKind::internal, "the filter has no frame callback");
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

void FrameFilter::filter_planes(const Y4mHeader &header, const uint8_t *in, uint8_t *out) const
{
    const int w = header.width, h = header.height;
    if (options_.through_plugin) {
        thread_local std::vector<PIXEL_YC> frame;
        frame.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        planes_to_host(header, in, frame.data());
        filter_frame(frame, w, h);
        host_to_planes_444(header, frame.data(), out);
        return;
    }
    // Row by row, so that no whole frame is held in the editor's YC form:
    // each input row is converted once; its region goes to RGB, and the rest
    // goes straight back out, as it was. The dithered region comes back
    // through a table: its pixels are all palette colours.
    const int region = options_.left_half ? w >> 1 : w;
    const size_t stride = static_cast<size_t>(region) * 3;
    thread_local std::vector<uint8_t> rgb;
    size_frame_buffer(rgb, stride * static_cast<size_t>(h));
    // data() + offset, not &rgb[offset]: the rows are empty when the half of
    // a one-pixel-wide frame leaves no region.
    for (int y = 0; y < h; ++y) {
        planes_row_to_rgb(header, in, y, static_cast<size_t>(region), rgb.data() + y * stride);
        if (region < w)
            planes_row_to_planes_444(header, in, y, static_cast<size_t>(region), out);
    }
    // The buffer holds the region alone, which is dithered whole.
    if (region > 0)
        dither_rgb(rgb.data(), region, h, stride, {options_.light, false, false});
    for (int y = 0; y < h; ++y)
        dithered_row_to_planes_444(header, rgb.data() + y * stride, y, static_cast<size_t>(region),
                                   out);
}

void FrameFilter::filter_planes_to_rgb(const Y4mHeader &header, const uint8_t *in,
                                       uint8_t *rgb) const
{
    const int w = header.width, h = header.height;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (options_.through_plugin) {
        thread_local std::vector<PIXEL_YC> frame;
        frame.resize(pixels);
        planes_to_host(header, in, frame.data());
        filter_frame(frame, w, h);
        bt601_yc_to_rgb_image(frame.data(), pixels, rgb);
        return;
    }
    const size_t stride = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y)
        planes_row_to_rgb(header, in, y, static_cast<size_t>(w), rgb + y * stride);
    dither_rgb(rgb, w, h, stride, options_);
}

void FrameFilter::filter_image(Image &image) const
{
    if (!options_.through_plugin) {
        dither_rgb(image.rgb.data(), image.width, image.height,
                   static_cast<size_t>(image.width) * 3, options_);
        return;
    }
    standin::filter_rgb_image(func_proc_, image.rgb.data(), image.width, image.height,
                              options_.light, options_.left_half);
}

std::optional<RowWork> FrameFilter::image_rows() const
{
    if (options_.through_plugin)
        return std::nullopt;
    const CheckValues checks{options_.light ? 1 : 0, options_.left_half ? 1 : 0};
    return RowWork{rows_reached_below,
                   [checks](uint8_t *rgb, int width, int height, int first_row, int end_row) {
                       diffuse_rgb_rows(rgb, width, height, static_cast<size_t>(width) * 3, checks,
                                        first_row, end_row);
                   }};
}

} // namespace tessapint
