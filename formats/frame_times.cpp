/*
 * Times each frame of a stream from its container's stamps and lengths. Between calls it keeps the
 * first stamp, the last start and a count of frames, so next must be called once per frame, in
 * display order. A frame whose start and end fall within one unit of the nominal rate's frame
 * times is given as frame numbers with one period as its unit. Any other frame keeps the
 * container's units.
 */
#include "formats/frame_times.h"

#include <algorithm>

namespace tessapint {
namespace {

// A long long time multiplied by two int terms can pass 64 bits; 128 bits holds the product.
__extension__ using Wide = __int128;

// a / b rounded to nearest, halves away from zero, for b > 0.
Wide round_div(Wide a, Wide b)
{
    // 7 / 2 gives (14 + 2) / 4 = 4, and -7 / 2 gives -4.
    return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
}

bool positive(Ratio ratio) { return ratio.numerator > 0 && ratio.denominator > 0; }

} // namespace

FrameTimes::FrameTimes(Ratio unit, std::optional<Ratio> nominal) : unit_(unit)
{
    if (nominal && positive(*nominal))
        nominal_ = nominal;
    // Seconds of one period: 1 / nominal, or a tenth.
    const bool usable = nominal_ && nominal_->numerator < Wide{1000} * nominal_->denominator;
    const Ratio period = usable ? Ratio{nominal_->denominator, nominal_->numerator} : Ratio{1, 10};
    // At 30000:1001 fps with a 1:1000 unit, 1001·1000 / 30000 = 33.37 rounds to 33 units. With no
    // positive unit the default stays 1.
    if (positive(unit_))
        default_duration_ = static_cast<long long>(
            std::max<Wide>(1, round_div(Wide{period.numerator} * unit_.denominator,
                                        Wide{period.denominator} * unit_.numerator)));
}

FrameTime FrameTimes::next(std::optional<long long> pts, long long duration,
                           std::optional<long long> next_pts)
{
    long long start = last_start_ < 0 ? 0 : last_start_ + default_duration_;
    if (pts) {
        if (!first_pts_)
            first_pts_ = pts;
        start = *pts - *first_pts_;
    }
    // A stamp earlier than the last frame's start is held at that start, so times never go back.
    start = std::max(start, std::max<long long>(last_start_, 0));
    last_start_ = start;
    long long end = start + (duration > 0 ? duration : default_duration_);
    if (next_pts && first_pts_ && *next_pts - *first_pts_ > start)
        end = *next_pts - *first_pts_;

    const long long n = frames_timed_++;
    const FrameTime own{start, end, unit_};
    if (!nominal_ || !positive(unit_))
        return own;
    const Ratio rate = *nominal_;
    const Wide one = Wide{rate.numerator} * unit_.numerator;
    const auto near = [&](long long time, long long frame) {
        // off is the gap in seconds scaled by N times the unit's denominator, so |off| < one means
        // within one unit. At 33 ms, frame 1 gives 990000 − 1001000, whose size is under 30000.
        const Wide off = Wide{time} * one - Wide{frame} * rate.denominator * unit_.denominator;
        return (off < 0 ? -off : off) < one;
    };
    if (near(start, n) && near(end, n + 1))
        return {n, n + 1, {rate.denominator, rate.numerator}};
    return own;
}

} // namespace tessapint
