// One way through for every video: frames read in order from a source, kept
// or dropped by the frame timeline, dithered on the pipeline's workers, and
// written as an animated GIF or a 4:4:4 Y4M stream. Sources differ only in
// how they read and convert their frames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/frame_filter.h"
#include "cli/ordered_pipeline.h"
#include "formats/av_source.h"
#include "formats/frame_rate.h"
#include "formats/y4m.h"

namespace tessapint {

class VideoSource {
public:
    virtual ~VideoSource() = default;

    // What a Y4M output's header passes on: the frames' size, aspect and
    // range. Its rate is the timeline's.
    virtual const Y4mHeader &header() const = 0;
    // The nominal frame rate, when known.
    virtual std::optional<Ratio> rate() const = 0;
    // The number of frames, where it can be told before reading; else -1.
    virtual long long frame_count() const = 0;

    // On the reader thread, in order: the next frame into `frame` and when
    // it is shown; false at the end. Only what must be done in order.
    virtual bool read(FrameBuffers &frame, FrameTime &time) = 0;

    // On any worker: the frame read into `frame`, filtered, as packed RGB
    // (3 bytes a pixel, red first) in a buffer of this thread's own that
    // stays valid until its next call.
    virtual const uint8_t *dither_to_rgb(FrameBuffers &frame, const FrameFilter &filter) = 0;
    // The same as header()'s 4:4:4 planes, into `planes`.
    virtual void dither_to_planes(FrameBuffers &frame, const FrameFilter &filter,
                                  uint8_t *planes) = 0;
};

struct VideoJob {
    std::string output;
    bool gif = true; // else Y4M
    FilterOptions filter;
    int jobs = 1;
    std::optional<Ratio> fps; // --fps
    std::function<void()> frame_done = [] {};
};

struct VideoResult {
    long long frames_read = 0;
    long long frames_written = 0;
    bool dropped_for_gif = false; // frames dropped for GIF's 50 fps, not for --fps
};

// Throws Failure when a GIF would have no frame.
VideoResult dither_video(VideoSource &source, const VideoJob &job);

} // namespace tessapint
