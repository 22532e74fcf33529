#include "timeline/frame_timeline.h"

#include <cmath>
#include <numeric>
#include <string>

#include "formats/failure.h"

namespace tessapint {
namespace {

// 128 bits hold a time of any 64-bit count of 32-bit ratio units times a
// rate, so no product below overflows.
__extension__ using Wide = __int128;

Wide floor_div(Wide a, Wide b)
{
    const Wide q = a / b;
    return q * b != a && (a < 0) != (b < 0) ? q - 1 : q;
}

Wide ceil_div(Wide a, Wide b)
{
    return -floor_div(-a, b);
}

// Whether one frame every 1 / rate seconds lasts longer than a GIF delay.
bool too_slow_for_gif(Ratio rate)
{
    return Wide{100} * rate.denominator > Wide{gif_max_delay} * rate.numerator;
}

} // namespace

Ratio fps_ratio(double fps)
{
    const long long thousandths = std::llround(fps * 1000);
    const long long common = std::gcd(thousandths, 1000LL);
    return {static_cast<int>(thousandths / common), static_cast<int>(1000 / common)};
}

FrameTimeline::FrameTimeline(std::optional<Ratio> limit, bool gif, std::optional<Ratio> nominal)
    : gif_(gif)
{
    if (nominal && (nominal->numerator <= 0 || nominal->denominator <= 0))
        throw Failure(FailureKind::bad_ratio,
                      "a frame rate must be positive, not " + to_string(*nominal));
    const Ratio gif_cap{gif_max_fps, 1};
    if (gif && (!limit || Wide{limit->numerator} * gif_cap.denominator >
                              Wide{gif_cap.numerator} * limit->denominator)) {
        limit = gif_cap;
        capped_for_gif_ = true;
    }
    if (limit) {
        limit_ = *limit;
        dropping_ = !nominal || Wide{nominal->numerator} * limit->denominator >
                                    Wide{limit->numerator} * nominal->denominator;
    }
    output_rate_ = dropping_ ? limit_ : nominal.value_or(Ratio{25, 1});
    if (gif && too_slow_for_gif(output_rate_))
        throw Failure(FailureKind::bad_ratio,
                      "a GIF shows a frame for at most 655.35 s, and the frame rate " +
                          to_string(output_rate_) + " is slower: write Y4M instead");
}

bool FrameTimeline::keep(const FrameTime &time)
{
    ++frames_read_;
    // The time the frame ends at: in ticks of 1 / limit_, rounded up, when
    // frames are dropped; in hundredths, rounded down, for a GIF.
    const Wide end = time.end, unit_n = time.unit.numerator, unit_d = time.unit.denominator;
    Wide end_hundredths;
    if (dropping_) {
        Wide end_tick = ceil_div(end * unit_n * limit_.numerator, unit_d * limit_.denominator);
        // A frame that starts at or after the last tick shown has no tick of
        // its own; the first frame has the first.
        if (frames_kept_ == 0 && end_tick < 1)
            end_tick = 1;
        if (end_tick <= ticks_shown_)
            return false;
        ticks_shown_ = end_tick;
        end_hundredths = floor_div(end_tick * 100 * limit_.denominator, limit_.numerator);
    } else {
        end_hundredths = floor_div(end * unit_n * 100, unit_d);
    }
    ++frames_kept_;
    if (!gif_)
        return true;
    const Wide delay = end_hundredths - hundredths_shown_;
    if (delay > gif_max_delay)
        throw Failure(FailureKind::output_cannot_hold,
                      "frame " + std::to_string(frames_read_) +
                          " is shown for longer than the 655.35 s a GIF shows a frame at most: "
                          "write Y4M instead");
    delay_ = delay < gif_min_delay ? gif_min_delay : static_cast<int>(delay);
    hundredths_shown_ += delay_;
    return true;
}

} // namespace tessapint
