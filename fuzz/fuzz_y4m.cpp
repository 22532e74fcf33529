// libFuzzer target: the Y4M header parser and frame reader, and the sample
// conversions both ways.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/failure.h"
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
            }
        }
    } catch (const tessapint::Failure &) {
    }
    std::fclose(in);
    return 0;
}
