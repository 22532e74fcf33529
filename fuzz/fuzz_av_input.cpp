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

namespace {

// Whether `a` starts before `b`. Each frame's times come in a unit of its own
// (the stream's time base, or the nominal rate where a frame keeps to it), so
// the counts are compared as exact fractions of a second.
bool starts_before(const tessapint::FrameTime &a, const tessapint::FrameTime &b)
{
    __extension__ using Wide = __int128;
    return Wide{a.start} * a.unit.numerator * b.unit.denominator <
           Wide{b.start} * b.unit.numerator * a.unit.denominator;
}

} // namespace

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
        tessapint::FrameTime time, last;
        for (int i = 0; i < 8 && input.read(frame, time); ++i) {
            const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
            if (frame.width != input.output_width() || frame.height != input.output_height() ||
                frame.rgb.size() != pixels * 3 || frame.alpha.size() != (frame.has_alpha ? pixels : 0) ||
                starts_before(time, last) || time.end <= time.start)
                __builtin_trap();
            last = time;
            filter.filter_image(frame);
        }
    } catch (const tessapint::Failure &) {
    }
    return 0;
}
