#include "cli/test_card.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessapint {
namespace {

constexpr int card_width = 960;
constexpr int card_height = 540;

struct Rgb {
    double r, g, b;
};

// Hue 0..1 at full saturation and value.
Rgb hue_colour(double hue)
{
    const double h = std::fmod(hue, 1.0) * 6.0;
    const double f = h - std::floor(h);
    switch (static_cast<int>(h)) {
    case 0: return {1, f, 0};
    case 1: return {1 - f, 1, 0};
    case 2: return {0, 1, f};
    case 3: return {0, 1 - f, 1};
    case 4: return {f, 0, 1};
    default: return {1, 0, 1 - f};
    }
}

// Ramps across the whole width above; below, from left to right, a zone
// plate, a hue wheel on the centre line and thin lines, so that the
// --left-half split runs through the middle of each kind of content.
Rgb card_pixel(int x, int y)
{
    if (y < 300) {
        const double ramp = x / double(card_width - 1);
        switch (y / 75) {
        case 0: return {ramp, 0, 0};
        case 1: return {0, ramp, 0};
        case 2: return {0, 0, ramp};
        default: return {ramp, ramp, ramp};
        }
    }
    if (x >= 340 && x < 620) {
        const double dx = x - 480.0, dy = y - 420.0, radius = 115;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d > radius)
            return {0.5, 0.5, 0.5};
        const Rgb c = hue_colour(std::atan2(dy, dx) / (2 * std::numbers::pi) + 0.5);
        const double s = d / radius; // white at the centre, full colour at the rim
        return {1 - s + s * c.r, 1 - s + s * c.g, 1 - s + s * c.b};
    }
    if (x < 340) {
        // Zone plate: rings that get finer away from the centre.
        const double dx = x - 170.0, dy = y - 420.0;
        const double v = 0.5 + 0.5 * std::cos((dx * dx + dy * dy) * 0.012);
        return {v, v, v};
    }
    // Thin lines one to four pixels wide, in tinted greys.
    const int width = 1 + (y - 300) / 60;
    const double v = (x / width) % 2 ? 0.7 : 0.3;
    return {v, v * 0.85, v * 1.1};
}

} // namespace

Image make_test_card()
{
    Image card;
    card.width = card_width;
    card.height = card_height;
    card.rgb.resize(static_cast<size_t>(card_width) * card_height * 3);
    size_t i = 0;
    for (int y = 0; y < card_height; ++y) {
        for (int x = 0; x < card_width; ++x) {
            const Rgb c = card_pixel(x, y);
            for (double channel : {c.r, c.g, c.b})
                card.rgb[i++] = static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0, 1.0) * 255));
        }
    }
    return card;
}

} // namespace tessapint
