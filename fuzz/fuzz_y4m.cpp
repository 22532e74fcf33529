// libFuzzer target: the Y4M header parser and frame reader, the sample
// conversions both ways, and the tool's direct path on small frames against
// its path through the plug-in's func_proc (table conversions included).
// Traps on the first byte that differs.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/frame_filter.h"
#include "formats/failure.h"
#include "colour/y4m_yc.h"
#include "formats/y4m.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9 || std::memcmp(data, "YUV4MPEG2", 9) != 0 || size > (1 << 20))
        return 0;
    std::FILE *in = fmemopen(const_cast<uint8_t *>(data) + 9, size - 9, "rb");
    if (!in)
        return 0;
    try {
        std::string line;
        const tessapint::Y4mHeader header = tessapint::read_y4m_header(in, line);
        if (header.frame_bytes() <= (1 << 20)) {
            std::vector<uint8_t> planes;
            std::vector<PIXEL_YC> host(static_cast<size_t>(header.width) * header.height);
            std::vector<uint8_t> out(host.size() * 3);
            for (long long i = 0; i < 4 && tessapint::read_y4m_frame(in, header, i, planes); ++i) {
                tessapint::planes_to_host(header, planes.data(), host.data());
                tessapint::host_to_planes_444(header, host.data(), out.data());
                if (host.size() > 4096)
                    continue;
                // The check boxes from the frame's first byte, where it has one.
                const uint8_t checks = planes.empty() ? 0 : planes[0];
                tessapint::FilterOptions options{(checks & 1) != 0, (checks & 2) != 0, false};
                std::vector<uint8_t> direct(out.size()), plugin(out.size());
                tessapint::FrameFilter(options).filter_planes(header, planes.data(), direct.data());
                options.through_plugin = true;
                tessapint::FrameFilter(options).filter_planes(header, planes.data(), plugin.data());
                if (direct != plugin)
                    __builtin_trap();
                options.through_plugin = false;
                tessapint::FrameFilter(options).filter_planes_to_rgb(header, planes.data(),
                                                                     direct.data());
                options.through_plugin = true;
                tessapint::FrameFilter(options).filter_planes_to_rgb(header, planes.data(),
                                                                     plugin.data());
                if (direct != plugin)
                    __builtin_trap();
            }
        }
    } catch (const tessapint::Failure &) {
    }
    std::fclose(in);
    return 0;
}
