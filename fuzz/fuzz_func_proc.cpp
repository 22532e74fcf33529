// libFuzzer target: the filter as the editor calls it, with arbitrary
// geometry, check values and pixels. Besides memory errors it traps when a
// pixel outside the filtered region changes or func_proc does not return TRUE.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/descriptor.h"
#include "standin_host/standin_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 11)
        return 0;
    const int w = static_cast<int8_t>(data[0]) % 40;  // -39..39
    const int h = static_cast<int8_t>(data[1]) % 40;
    const int stride_extra = data[2] % 4;
    int checks[2];
    std::memcpy(checks, data + 3, sizeof checks);
    data += 11;
    size -= 11;

    const int max_w = (w > 0 ? w : 0) + stride_extra;
    const int rows = h > 0 ? h : 0;
    std::vector<PIXEL_YC> frame(static_cast<size_t>(max_w * rows) + 1);
    std::memcpy(frame.data(), data, std::min(size, frame.size() * sizeof(PIXEL_YC)));
    const std::vector<PIXEL_YC> before = frame;

    standin::FrameCall call(frame.data(), w, h, max_w);
    call.set_checks(checks[0], checks[1]);
    if (call.run(GetFilterTable()->func_proc) != TRUE)
        __builtin_trap();

    const int region_w = checks[1] != 0 ? w >> 1 : w;
    for (size_t i = 0; i < frame.size(); ++i) {
        const int x = max_w > 0 ? static_cast<int>(i) % max_w : 0;
        const bool inside = i < static_cast<size_t>(max_w * rows) && x < region_w;
        if (!inside && std::memcmp(&frame[i], &before[i], sizeof(PIXEL_YC)) != 0)
            __builtin_trap();
    }
    return 0;
}
