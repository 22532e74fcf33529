#include "cli/frame_filter.h"

#include <array>

#include "formats/failure.h"
#include "rgb_core/rgb_diffuser.h"
#include "host/descriptor.h"
#include "standin_host/standin_host.h"

namespace tessapint {
namespace {

// A palette level's step (0 to 5), or not_a_level for any other value.
constexpr uint8_t not_a_level = 0xff;
const std::array<uint8_t, 256> level_step = [] {
    std::array<uint8_t, 256> table;
    table.fill(not_a_level);
    for (int i = 0; i < 6; ++i)
        table[static_cast<size_t>(51 * i)] = static_cast<uint8_t>(i);
    return table;
}();

// One pixel's YC as 4:4:4 samples (luma, Cb, Cr) of the given range, by the
// planes conversion itself.
const uint8_t *convert_one(bool full_range, const PIXEL_YC &yc)
{
    thread_local uint8_t samples[3];
    Y4mHeader one;
    one.width = 1;
    one.height = 1;
    one.full_range = full_range;
    host_row_to_planes_444(one, &yc, 0, samples);
    return samples;
}

// The 4:4:4 samples of each of the 216 palette colours (index r * 36 + g * 6
// + b by steps), made by the same BT.601 and planes conversions as every
// other pixel, so looking them up gives the same bytes.
using PaletteSamples = std::array<std::array<uint8_t, 3>, 216>;
PaletteSamples make_palette_samples(bool full_range)
{
    PaletteSamples samples;
    for (int i = 0; i < 216; ++i) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(51 * (i / 36)),
                                static_cast<uint8_t>(51 * (i / 6 % 6)),
                                static_cast<uint8_t>(51 * (i % 6))};
        PIXEL_YC yc;
        bt601_rgb_image_to_yc(rgb, 1, &yc);
        const uint8_t *converted = convert_one(full_range, yc);
        samples[static_cast<size_t>(i)] = {converted[0], converted[1], converted[2]};
    }
    return samples;
}

const PaletteSamples &palette_samples(bool full_range)
{
    static const PaletteSamples limited = make_palette_samples(false);
    static const PaletteSamples full = make_palette_samples(true);
    return full_range ? full : limited;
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
    thread_local std::vector<PIXEL_YC> row;
    thread_local std::vector<uint8_t> rgb;
    row.resize(static_cast<size_t>(w));
    rgb.resize(stride * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        planes_row_to_host(header, in, y, row.data());
        // data() + offset, not &rgb[offset]: the rows are empty when the
        // half of a one-pixel-wide frame leaves no region.
        bt601_yc_to_rgb_image(row.data(), static_cast<size_t>(region), rgb.data() + y * stride);
        if (region < w)
            host_row_to_planes_444(header, row.data(), y, out, static_cast<size_t>(region));
    }
    diffuse_rgb(rgb.data(), w, h, stride, {options_.light, options_.left_half});
    const PaletteSamples &samples = palette_samples(header.full_range);
    const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (int y = 0; y < h; ++y) {
        const uint8_t *pixel = rgb.data() + y * stride;
        uint8_t *luma = out + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < region; ++x, pixel += 3) {
            const uint8_t r = level_step[pixel[0]], g = level_step[pixel[1]],
                          b = level_step[pixel[2]];
            if ((r | g | b) == not_a_level) {
                // Not a palette colour (the engine makes none): the full way.
                PIXEL_YC yc;
                bt601_rgb_image_to_yc(pixel, 1, &yc);
                const uint8_t *converted = convert_one(header.full_range, yc);
                luma[x] = converted[0];
                luma[plane + x] = converted[1];
                luma[2 * plane + x] = converted[2];
                continue;
            }
            const std::array<uint8_t, 3> &entry = samples[r * 36 + g * 6 + b];
            luma[x] = entry[0];
            luma[plane + x] = entry[1];
            luma[2 * plane + x] = entry[2];
        }
    }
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
    thread_local std::vector<PIXEL_YC> row;
    row.resize(static_cast<size_t>(w));
    const size_t stride = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y) {
        planes_row_to_host(header, in, y, row.data());
        bt601_yc_to_rgb_image(row.data(), static_cast<size_t>(w), rgb + y * stride);
    }
    diffuse_rgb(rgb, w, h, stride, {options_.light, options_.left_half});
}

void FrameFilter::filter_image(Image &image) const
{
    if (!options_.through_plugin) {
        diffuse_rgb(image.rgb.data(), image.width, image.height,
                    static_cast<size_t>(image.width) * 3, {options_.light, options_.left_half});
        return;
    }
    standin::filter_rgb_image(func_proc_, image.rgb.data(), image.width, image.height,
                              options_.light, options_.left_half);
}

} // namespace tessapint
