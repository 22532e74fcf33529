#include "cli/convert.h"

#include <unistd.h>

#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "cli/input.h"
#include "cli/png_animation.h"
#include "cli/process.h"
#include "formats/failure.h"
#include "formats/jpeg_read.h"
#include "formats/png_io.h"
#include "formats/read_at.h"

namespace tessapint {

namespace {

// Reads operands[0], of any format, into its output.
void convert_input(const Options &options)
{
    Input input(options.operands[0]);
    std::vector<uint8_t> start(9);
    if (input.size() >= 0) {
        // A regular file is looked at without moving its offset, so that a
        // PNG is read whole in one go and anything else from its start.
        const size_t got = read_at(::fileno(input.file()), start.data(), start.size(), 0);
        if (looks_like_png(std::span(start.data(), got)) &&
            !png_input_is_animated(input.file(), true, start)) {
            process_png(input, nullptr, options);
            return;
        }
    }
    start.resize(std::fread(start.data(), 1, start.size(), input.file()));
    input.check_read_error();
    if (looks_like_png(start)) {
        if (!png_input_is_animated(input.file(), input.size() >= 0, start)) {
            process_png(input, &start, options);
            return;
        }
        // FFmpeg's APNG reader seeks back in the file, which a pipe cannot do.
        if (input.size() < 0) {
            const Bytes whole = read_stream(input, start);
            input.hold_in_memory(whole);
            start.clear();
        }
        process_av(input, std::move(start), options);
    } else if (looks_like_jpeg(start)) {
        process_jpeg(input, std::move(start), options);
    } else if (start.size() == 9 && std::memcmp(start.data(), "YUV4MPEG2", 9) == 0 &&
               !scaling(options)) {
        process_y4m(input, options);
    } else {
        process_av(input, std::move(start), options);
    }
}

} // namespace

void convert(const Options &options)
{
    try {
        convert_input(options);
    } catch (const std::bad_alloc &) {
        throw out_of_memory();
    }
}

} // namespace tessapint
