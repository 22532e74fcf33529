/*
 * Parses "N:D" text into a Ratio for frame rates and pixel aspects, and turns a Ratio back into
 * that text. Both parsers share parse_ratio and throw a bad_ratio Failure that names the field and
 * quotes the text; they differ only in that an aspect may be 0:0.
 */
#include "formats/frame_rate.h"

#include <charconv>
#include <optional>

#include "formats/failure.h"

namespace tessapint {
namespace {

std::optional<int> parse_term(std::string_view text)
{
    int value = 0;
    const char *end = text.data() + text.size();
    // from_chars takes no '+' and no spaces, and reports out_of_range for a term over
    // max_ratio_term, so "3000000000" fails; anything after the digits fails the ptr check.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0)
        return std::nullopt;
    return value;
}

std::optional<Ratio> parse_ratio(std::string_view text)
{
    // Only the first colon splits: in "1:2:3" the denominator text "2:3" stops at its colon and
    // fails.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> numerator = parse_term(text.substr(0, colon));
    const std::optional<int> denominator = parse_term(text.substr(colon + 1));
    if (!numerator || !denominator)
        return std::nullopt;
    return Ratio{*numerator, *denominator};
}

} // namespace

Ratio parse_frame_rate(std::string_view text, const std::string &what)
{
    const std::optional<Ratio> rate = parse_ratio(text);
    if (!rate || rate->numerator == 0 || rate->denominator == 0)
        throw Failure(FailureKind::bad_ratio,
                      "Y4M: bad " + what + " '" + std::string(text) +
                          "': it must be N:D, two whole numbers from 1 to " +
                          std::to_string(max_ratio_term));
    return *rate;
}

Ratio parse_aspect(std::string_view text, const std::string &what)
{
    const std::optional<Ratio> aspect = parse_ratio(text);
    // Only 0:0 together means unknown; 0:1 or 1:0 still throws.
    const bool unknown = aspect && aspect->numerator == 0 && aspect->denominator == 0;
    if (!aspect || (!unknown && (aspect->numerator == 0 || aspect->denominator == 0)))
        throw Failure(FailureKind::bad_ratio,
                      "Y4M: bad " + what + " '" + std::string(text) +
                          "': it must be N:D, two whole numbers from 1 to " +
                          std::to_string(max_ratio_term) + ", or 0:0 for unknown");
    return *aspect;
}

std::string to_string(Ratio ratio)
{
    return std::to_string(ratio.numerator) + ":" + std::to_string(ratio.denominator);
}

} // namespace tessapint
