// libFuzzer target: the PNG reader, then the writer and the filter on what it
// read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/failure.h"
#include "cli/frame_filter.h"
#include "formats/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        tessapint::Image image = tessapint::read_png(std::span(data, size));
        if (static_cast<long long>(image.width) * image.height > 256 * 256)
            return 0; // keep runs fast; the size checks have already run
        tessapint::FrameFilter(tessapint::FilterOptions{}).filter_image(image);
        const auto png = tessapint::write_png(image);
        const tessapint::Image back = tessapint::read_png(png);
        if (back.rgb != image.rgb)
            __builtin_trap();
        // An image whose alpha is all 255 may come back without any.
        const size_t pixels = image.rgb.size() / 3;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t want = image.has_alpha ? image.alpha[i] : 255;
            const uint8_t got = back.has_alpha ? back.alpha[i] : 255;
            if (want != got)
                __builtin_trap();
        }
    } catch (const tessapint::Failure &) {
    }
    return 0;
}
