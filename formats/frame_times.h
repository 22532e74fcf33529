// When each frame of a video is shown, from the times its container gives:
// the rule every reader of videos follows (FFmpeg's libraries in the tool,
// WebCodecs in the page), so that a clip is timed alike whatever reads it.
#pragma once

#include <optional>

#include "formats/av_source.h"
#include "formats/frame_rate.h"

namespace tessapint {

class FrameTimes {
public:
    // `unit`: the container's time unit in seconds (a stream's time base).
    // `nominal`: the stream's nominal frame rate, when known.
    FrameTimes(Ratio unit, std::optional<Ratio> nominal);

    // A frame's length when its container gives none: one period of the
    // nominal rate (a tenth of a second when unknown or over 1000 fps), in
    // units rounded to nearest, at least one.
    long long default_duration() const { return default_duration_; }

    // The next frame, in the order shown: its time stamp and length in
    // units, when known, and the time stamp of the frame after it, when
    // there is one. Times count from the first frame's and never go back.
    // A frame ends where the next starts, if later, else after its length.
    // One whose start and end are within a unit of the nominal rate's
    // times is taken at those exact times, since containers round their
    // times (Matroska to the millisecond).
    FrameTime next(std::optional<long long> pts, long long duration,
                   std::optional<long long> next_pts);

private:
    Ratio unit_;
    std::optional<Ratio> nominal_;
    long long default_duration_ = 1;
    std::optional<long long> first_pts_;
    long long last_start_ = -1;
    long long frames_timed_ = 0;
};

} // namespace tessapint
