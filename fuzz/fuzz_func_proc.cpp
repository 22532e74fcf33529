// libFuzzer target: the filter as the editor calls it, with arbitrary
// geometry, check values and pixels. Besides memory errors it traps when a
// pixel outside the filtered region changes or func_proc does not return TRUE.
#include "fuzz/fuzz_frame.h"
#include "module/descriptor.h"
#include "standin_host/standin_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzFrame frame;
    if (!fuzz_frame(data, size, frame))
        return 0;
    // One pixel past the frame, which nothing may touch.
    frame.pixels.push_back(PIXEL_YC{1, 2, 3});
    const std::vector<PIXEL_YC> before = frame.pixels;

    standin::FrameCall call(frame.pixels.data(), frame.w, frame.h, frame.max_w);
    call.set_checks(frame.checks[0], frame.checks[1]);
    if (call.run(GetFilterTable()->func_proc) != TRUE)
        __builtin_trap();

    const int region_w = frame.checks[1] != 0 ? frame.w >> 1 : frame.w;
    const size_t frame_pixels = frame.pixels.size() - 1;
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        const int x = frame.max_w > 0 ? static_cast<int>(i) % frame.max_w : 0;
        const bool inside = i < frame_pixels && x < region_w;
        if (!inside && std::memcmp(&frame.pixels[i], &before[i], sizeof(PIXEL_YC)) != 0)
            __builtin_trap();
    }
    return 0;
}
