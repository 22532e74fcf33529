// Which frames of a video an output keeps (--fps, and the 50 frames a second
// a GIF plays at most), and how long a GIF shows each kept frame. Every
// reader of videos goes through this one timeline, in exact ratios, so that
// the same clip comes out the same whatever reads it.
#pragma once

#include <optional>

#include "formats/av_source.h"
#include "formats/frame_rate.h"

namespace tessapint {

// GIF delays are whole hundredths of a second, up to 65535; players show
// delays under 2 as 10, so no delay is below 2, and a GIF plays at most 50
// frames a second.
constexpr int gif_min_delay = 2;
constexpr int gif_max_delay = 65535;
constexpr int gif_max_fps = 50;

// A rate in frames a second, such as --fps, as a ratio to a thousandth.
Ratio fps_ratio(double fps);

class FrameTimeline {
public:
    // `limit`: at most that many frames a second (--fps), or none. `gif`:
    // the output is a GIF, which also caps the rate at 50. `nominal`: the
    // source's nominal rate, when known. Throws Failure when the output is a
    // GIF and its frames would be longer than a GIF delay holds.
    FrameTimeline(std::optional<Ratio> limit, bool gif, std::optional<Ratio> nominal);

    // Takes the next frame of the source, shown over `time`: whether the
    // output keeps it. Frames are dropped only when the source's nominal
    // rate is over the limit (or unknown): the output then shows, at each
    // tick of 1 / limit seconds, the latest frame that started by then, so
    // that frames are dropped evenly and the durations add up. The first
    // frame is always kept. Throws Failure when a GIF cannot show a kept
    // frame that long.
    bool keep(const FrameTime &time);

    // The GIF delay of the frame kept last, in hundredths of a second: the
    // time it ends at, rounded down to a hundredth, less the time the frames
    // before it were shown; never under 2 (the next frame then makes up for
    // it).
    int delay() const { return delay_; }

    // The output's frame rate: the limit when frames are dropped, else the
    // source's nominal rate (25 when unknown, as ffmpeg takes it).
    Ratio output_rate() const { return output_rate_; }

    long long frames_read() const { return frames_read_; }
    long long frames_kept() const { return frames_kept_; }
    // Whether frames were dropped for GIF's 50 fps rather than for --fps.
    bool dropped_for_gif() const { return capped_for_gif_ && frames_kept_ < frames_read_; }

private:
    bool gif_;
    bool dropping_ = false;
    bool capped_for_gif_ = false;
    Ratio limit_{};
    Ratio output_rate_{};
    __extension__ using Wide = __int128;
    Wide ticks_shown_ = 0;      // ticks of 1 / limit covered by the frames kept
    Wide hundredths_shown_ = 0; // GIF delays written so far
    int delay_ = 0;
    long long frames_read_ = 0, frames_kept_ = 0;
};

} // namespace tessapint
