// libFuzzer target: pictures and videos through FFmpeg's libraries, as the
// tool reads them (format probing, decoding, rotation, conversion, scaling),
// then the filter on the frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cli/frame_filter.h"
#include "formats/av_input.h"
#include "formats/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        tessapint::AvInput input(std::span(data, size), "input");
        // Keep runs fast: large pictures are scaled down, which also
        // exercises the scaler; the size checks have already run.
        if (static_cast<long long>(input.width()) * input.height() > 128 * 128)
            input.set_output_size(std::min(input.width(), 128), std::min(input.height(), 128));
        const tessapint::FrameFilter filter(tessapint::FilterOptions{});
        tessapint::Image frame;
        tessapint::FrameTime time;
        double last_start = 0;
        for (int i = 0; i < 8 && input.read(frame, time); ++i) {
            const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
            if (frame.width != input.output_width() || frame.height != input.output_height() ||
                frame.rgb.size() != pixels * 3 || frame.alpha.size() != (frame.has_alpha ? pixels : 0) ||
                time.start < last_start || time.end <= time.start)
                __builtin_trap();
            last_start = time.start;
            filter.filter_image(frame);
        }
    } catch (const tessapint::Failure &) {
    }
    return 0;
}
