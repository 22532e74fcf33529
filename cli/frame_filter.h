// The filter as the tool runs it, by one of two paths with the same bytes:
//   - direct (the default): the plug-in's dithering done in RGB
//     (rgb_core/rgb_diffuser.h), with no service call per tap;
//   - through the plug-in: the editor's part played with the stand-in host,
//     obtaining the descriptor through GetFilterTable() and calling its
//     func_proc on frames in the editor's YC form. Nothing here reaches past
//     the descriptor into the filter.
#pragma once

#include <optional>
#include <vector>

#include "formats/image.h"
#include "formats/png_io.h"
#include "formats/y4m.h"
#include "host/filter.h"

namespace tessapint {

struct FilterOptions {
    bool light = false;          // first check box: Floyd-Steinberg
    bool left_half = false;      // second check box: leave the right half alone
    bool through_plugin = false; // call the module's func_proc for every frame
};

class FrameFilter {
public:
    explicit FrameFilter(FilterOptions options);

    // Filters a packed frame (stride = width) in the editor's YC form in place.
    void filter_frame(std::vector<PIXEL_YC> &frame, int width, int height) const;

    // Filters a Y4M frame: `in` holds the input's planes, `out` receives
    // the 4:4:4 planes, as if the frame went to the editor's YC form,
    // through the filter and back.
    void filter_planes(const Y4mHeader &header, const uint8_t *in, uint8_t *out) const;

    // The same frame as packed RGB (3 bytes a pixel, red first): what the
    // editor's yc2rgb shows of the filtered frame.
    void filter_planes_to_rgb(const Y4mHeader &header, const uint8_t *in, uint8_t *rgb) const;

    // Filters an RGB image in place, as if converted to YC with the stand-in's
    // services and back. Alpha is left as it is.
    void filter_image(Image &image) const;

    // The same on a picture that arrives a few rows at a time (recode_png's
    // work), or nothing through the plug-in, whose func_proc takes whole frames.
    std::optional<RowWork> image_rows() const;

private:
    FilterOptions options_;
    FILTER_PROC_FUNC func_proc_;
};

} // namespace tessapint
