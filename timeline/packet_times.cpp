#include "timeline/packet_times.h"

#include <cmath>
#include <numeric>

#include "timeline/frame_timeline.h"

namespace tessapint {
namespace {

__extension__ using Wide = __int128;

Wide round_div(Wide a, Wide b)
{
    if (b < 0) {
        a = -a;
        b = -b;
    }
    return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
}

Wide gcd(Wide a, Wide b)
{
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a < 0 ? -a : a;
}

// Containers round their times: 0.2 % is a millisecond's rounding of a
// frame at 2 fps, and far from any two rates in use.
constexpr double tolerance = 0.002;
// Past this the 1000/1001 rates' terms would not fit a Ratio; no video is
// that fast.
constexpr double max_average = 1e6;

} // namespace

std::optional<Ratio> nominal_rate_of_packets(long long packets, long long span, Ratio unit)
{
    if (packets <= 0 || span <= 0 || unit.numerator <= 0 || unit.denominator <= 0)
        return std::nullopt;
    // Frames a second: packets / (span * unit).
    const Wide numerator = Wide{packets} * unit.denominator;
    const Wide denominator = Wide{span} * unit.numerator;
    const double average = static_cast<double>(numerator) / static_cast<double>(denominator);
    if (average > max_average)
        return std::nullopt;
    // The nearer of the two kinds of rate: 29.97 is within 0.2 % of 30 too.
    const double whole = std::round(average);
    const double ntsc = std::round(average * 1.001);
    const double whole_off = std::abs(average - whole), ntsc_off = std::abs(average - ntsc / 1.001);
    if (ntsc >= 1 && ntsc_off < whole_off && ntsc_off < average * tolerance)
        return Ratio{static_cast<int>(ntsc) * 1000, 1001};
    if (whole >= 1 && whole_off < average * tolerance)
        return Ratio{static_cast<int>(whole), 1};
    const Wide common = gcd(numerator, denominator);
    if (numerator / common <= max_ratio_term && denominator / common <= max_ratio_term)
        return Ratio{static_cast<int>(numerator / common), static_cast<int>(denominator / common)};
    return fps_ratio(average);
}

long long units_of_microseconds(long long microseconds, Ratio unit)
{
    return static_cast<long long>(
        round_div(Wide{microseconds} * unit.denominator, Wide{1000000} * unit.numerator));
}

int gif_delay_as_read(long long hundredths)
{
    return hundredths < 2 ? 10 : static_cast<int>(hundredths);
}

} // namespace tessapint
