// Plays the editor's part: obtains the filter's descriptor through
// GetFilterTable() and calls its func_proc on frames in the editor's YC form,
// with the stand-in host's colour services. Nothing here reaches past the
// descriptor into the filter.
#pragma once

#include <vector>

#include "cli/image.h"
#include "host/filter.h"

namespace tessapint {

struct FilterOptions {
    bool light = false;     // first check box: Floyd-Steinberg
    bool left_half = false; // second check box: leave the right half alone
};

class PluginHost {
public:
    explicit PluginHost(FilterOptions options);

    // Filters a packed frame (stride = width) in place.
    void filter_frame(std::vector<PIXEL_YC> &frame, int width, int height) const;

    // Converts to YC with the stand-in's services, filters, converts back.
    // Alpha is left as it is.
    void filter_image(Image &image) const;

private:
    FilterOptions options_;
    FILTER_PROC_FUNC func_proc_;
};

} // namespace tessapint
