// A video or animation read through FFmpeg's libraries, dithered frame by
// frame on the pipeline's workers, and written as an animated GIF or a 4:4:4
// Y4M stream.
#pragma once

#include <functional>
#include <string>

#include "cli/frame_filter.h"
#include "formats/av_source.h"

namespace tessapint {

struct AvVideoJob {
    std::string output;
    bool gif = true;   // else Y4M
    FilterOptions filter;
    int jobs = 1;
    double fps = 0;    // --fps, 0 for none
    std::function<void()> frame_done = [] {};
};

struct AvVideoResult {
    long long frames_read = 0;
    long long frames_written = 0;
    bool dropped_for_gif = false; // frames dropped for GIF's 50 fps, not for --fps
};

AvVideoResult dither_av_video(AvSource &input, const AvVideoJob &job);

} // namespace tessapint
