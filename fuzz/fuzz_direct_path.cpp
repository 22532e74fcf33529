// libFuzzer target: the tool's direct RGB path against the plug-in's
// func_proc on the same frame, with arbitrary geometry, check values and
// pixels (YC far outside the ranges RGB converts to included). Traps on the
// first byte that differs.
#include "rgb_core/rgb_diffuser.h"
#include "fuzz/fuzz_frame.h"
#include "module/descriptor.h"
#include "standin_host/standin_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzFrame frame;
    if (!fuzz_frame(data, size, frame))
        return 0;
    std::vector<PIXEL_YC> direct = frame.pixels;

    standin::FrameCall call(frame.pixels.data(), frame.w, frame.h, frame.max_w);
    call.set_checks(frame.checks[0], frame.checks[1]);
    call.run(GetFilterTable()->func_proc);
    tessapint::diffuse_yc(direct.data(), frame.w, frame.h, frame.max_w,
                          {frame.checks[0], frame.checks[1]});
    if (!direct.empty() &&
        std::memcmp(frame.pixels.data(), direct.data(), direct.size() * sizeof(PIXEL_YC)) != 0)
        __builtin_trap();
    return 0;
}
