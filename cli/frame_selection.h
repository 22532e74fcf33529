// Which frames of a video an output keeps at a frame rate limit (--fps, and
// GIF's 50 frames a second), and when each kept frame is shown.
#pragma once

#include "formats/av_source.h"
#include "formats/frame_rate.h"

namespace tessapint {

class FrameSelector {
public:
    // `limit` frames a second at most; 0 for no limit. `source_rate` is the
    // input's nominal rate (0 when unknown).
    FrameSelector(double limit, double source_rate);

    // Whether the frame shown over `time` is kept. When frames are dropped,
    // the output shows one frame at each tick of 1 / limit seconds, the
    // latest frame that started by then, so that frames are dropped evenly
    // and the durations add up; `time` becomes the span the kept frame is
    // shown for. A source at or below the limit keeps every frame and its
    // own times.
    bool keep(FrameTime &time) const;

    // Whether frames are dropped at all; the output's rate is then limit().
    bool dropping() const { return dropping_; }
    double limit() const { return limit_; }

private:
    double limit_;
    bool dropping_;
};

// The frame rate limit of a GIF: --fps (0 for none), and never over the 50
// frames a second GIF players show.
double gif_fps_limit(double fps);

// A rate in frames a second as a ratio, to a thousandth.
Ratio fps_ratio(double fps);

// GIF delays in hundredths of a second for frames shown over given spans:
// times are rounded, not durations, so that the total stays right; no delay
// is under 2 hundredths, which is what players show at most.
class GifTimeline {
public:
    int delay(const FrameTime &time);

private:
    long long shown_until_ = 0; // hundredths
};

} // namespace tessapint
