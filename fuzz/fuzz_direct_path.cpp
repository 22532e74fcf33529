// libFuzzer target: the tool's direct RGB path against the plug-in's
// func_proc on the same frame, with arbitrary geometry, check values and
// pixels (YC far outside the ranges RGB converts to included). Traps on the
// first byte that differs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/rgb_diffuser.h"
#include "host/descriptor.h"
#include "standin_host/standin_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 11)
        return 0;
    const int w = static_cast<int8_t>(data[0]) % 40; // -39..39
    const int h = static_cast<int8_t>(data[1]) % 40;
    const int stride_extra = data[2] % 4;
    int checks[2];
    std::memcpy(checks, data + 3, sizeof checks);
    data += 11;
    size -= 11;

    const int max_w = (w > 0 ? w : 0) + stride_extra;
    const int rows = h > 0 ? h : 0;
    std::vector<PIXEL_YC> plugin(static_cast<size_t>(max_w * rows));
    std::memcpy(plugin.data(), data, std::min(size, plugin.size() * sizeof(PIXEL_YC)));
    std::vector<PIXEL_YC> direct = plugin;

    standin::FrameCall call(plugin.data(), w, h, max_w);
    call.set_checks(checks[0], checks[1]);
    call.run(GetFilterTable()->func_proc);
    tessapint::diffuse_yc(direct.data(), w, h, max_w, {checks[0], checks[1]});
    if (std::memcmp(plugin.data(), direct.data(), plugin.size() * sizeof(PIXEL_YC)) != 0)
        __builtin_trap();
    return 0;
}
