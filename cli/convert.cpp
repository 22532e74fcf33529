#include "cli/convert.h"

#include <unistd.h>

#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "cli/input.h"
#include "cli/process.h"
#include "formats/png_io.h"

namespace tessapint {

void convert(const Options &options)
{
    Input input(options.operands[0]);
    std::vector<uint8_t> start(9);
    if (input.size() >= 0) {
        // A regular file is looked at without moving its offset, so that a
        // PNG is read whole in one go and anything else from its start.
        const ssize_t got = ::pread(::fileno(input.file()), start.data(), start.size(), 0);
        if (got > 0 && looks_like_png(std::span(start.data(), static_cast<size_t>(got)))) {
            process_png(input, nullptr, options);
            return;
        }
    }
    start.resize(std::fread(start.data(), 1, start.size(), input.file()));
    input.check_read_error();
    if (looks_like_png(start)) {
        process_png(input, &start, options);
    } else if (start.size() == 9 && std::memcmp(start.data(), "YUV4MPEG2", 9) == 0 &&
               !scaling(options)) {
        process_y4m(input, options);
    } else {
        process_av(input, std::move(start), options);
    }
}

} // namespace tessapint
