/*
 * Decides which frames survive a frame rate limit, and turns the times of the kept frames into GIF
 * delays. Kept frames are moved onto ticks of 1 / limit seconds, and GifTimeline keeps a running
 * total across calls.
 */
#include "cli/frame_selection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessapint {
namespace {

// Times are sums of frame durations: allow for rounding in them.
constexpr double tick_slack = 1e-6;

} // namespace

// An unknown rate (0) counts as over the limit. The slack lets a rate just past the limit, such as
// 30.0000001 against 30, keep every frame.
FrameSelector::FrameSelector(double limit, double source_rate)
    : limit_(limit), dropping_(limit > 0 && !(source_rate > 0 && source_rate <= limit + tick_slack))
{
}

bool FrameSelector::keep(FrameTime &time) const
{
    if (!dropping_)
        return true;
    // Ticks k / limit with start <= tick < end.
    const double first_tick = std::ceil(time.start * limit_ - tick_slack);
    const double end_tick = std::ceil(time.end * limit_ - tick_slack);
    if (first_tick >= end_tick)
        return false;
    time.start = first_tick / limit_;
    time.end = end_tick / limit_;
    return true;
}

double gif_fps_limit(double fps)
{
    constexpr double gif_max_fps = 50;
    // A limit of 0 or less, or one at 50 or over, becomes 50.
    return fps > 0 && fps < gif_max_fps ? fps : gif_max_fps;
}

Ratio fps_ratio(double fps)
{
    // For example, 29.97 gives 29970 thousandths and gcd 10, so 2997/100; 30 gives 30/1.
    const long long thousandths = std::llround(fps * 1000);
    if (thousandths % 1000 == 0)
        return {static_cast<int>(thousandths / 1000), 1};
    const long long common = std::gcd(thousandths, 1000LL);
    return {static_cast<int>(thousandths / common), static_cast<int>(1000 / common)};
}

int GifTimeline::delay(const FrameTime &time)
{
    // For example, frames ending at 0.033 s and 0.067 s get delays 3 and 4, so the total stays at
    // 7. A delay raised to 2 moves shown_until_ ahead, and later delays make up for it.
    const long long end = std::llround(time.end * 100);
    const int delay = static_cast<int>(std::max(2LL, end - shown_until_));
    shown_until_ += delay;
    return delay;
}

} // namespace tessapint
