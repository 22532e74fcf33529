// Frame rates and pixel aspects as the Y4M header gives them: "N:D", two
// whole numbers. Parsed here once, for every reader and writer.
#pragma once

#include <string>
#include <string_view>

namespace tessapint {

struct Ratio {
    int numerator = 0;
    int denominator = 0;
    bool operator==(const Ratio &) const = default;
};

// The largest term of a ratio: what a signed 32-bit field holds, as every
// Y4M reader expects.
constexpr int max_ratio_term = 2147483647;

// "N:D" with both terms from 1 to max_ratio_term; throws Failure naming
// `what` and the text otherwise.
Ratio parse_frame_rate(std::string_view text, const std::string &what = "frame rate");

// The same for a pixel aspect, which may also be "0:0", unknown.
Ratio parse_aspect(std::string_view text, const std::string &what = "aspect");

// "N:D".
std::string to_string(Ratio ratio);

} // namespace tessapint
