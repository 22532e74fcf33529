// The size a picture or video is scaled to by --width and --height: both
// given, exactly that; one given, the other side keeps the aspect, rounded
// to the nearest pixel (halves up) and never below 1; neither, its own size.
// A size of 0 is "not given". Shared by the tool and the web page.
#pragma once

#include <algorithm>
#include <utility>

namespace tessapint {

constexpr std::pair<int, int> scaled_size(int asked_width, int asked_height, int width, int height)
{
    if (asked_width > 0 && asked_height > 0)
        return {asked_width, asked_height};
    if (asked_width > 0)
        return {asked_width,
                static_cast<int>(std::max(1LL, (static_cast<long long>(height) * asked_width + width / 2) /
                                                   width))};
    if (asked_height > 0)
        return {static_cast<int>(std::max(1LL, (static_cast<long long>(width) * asked_height + height / 2) /
                                                   height)),
                asked_height};
    return {width, height};
}

} // namespace tessapint
