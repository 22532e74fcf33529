// YUV4MPEG2 streams: 8-bit, progressive, 4:4:4 / 4:2:2 / 4:2:0 in, 4:4:4 out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "formats/frame_rate.h"

namespace tessapint {

enum class Chroma { c444, c422, c420 };

struct Y4mHeader {
    int width = 0;
    int height = 0;
    Chroma chroma = Chroma::c420;
    bool full_range = false;    // XCOLORRANGE=FULL
    bool range_tagged = false;  // an XCOLORRANGE tag was present
    std::optional<Ratio> frame_rate; // frames a second, e.g. 30000:1001; passed through
    std::optional<Ratio> aspect;     // pixel aspect, 0:0 for unknown; passed through

    size_t chroma_width() const { return chroma == Chroma::c444 ? width : (width + 1) / 2; }
    size_t chroma_height() const { return chroma == Chroma::c420 ? (height + 1) / 2 : height; }
    size_t frame_bytes() const
    {
        return static_cast<size_t>(width) * height + 2 * chroma_width() * chroma_height();
    }
};

// Parses the header line after the 9-byte "YUV4MPEG2" signature (the line
// starts with the space that follows it). Throws Failure on anything not
// supported, naming it.
Y4mHeader parse_y4m_header(const std::string &line);

// Reads and parses the rest of the header line once the 9-byte signature
// has been read; `line` receives the raw line without its newline.
Y4mHeader read_y4m_header(std::FILE *in, std::string &line);

// The 4:4:4 header written for the output: size, frame rate, aspect and
// range of the input.
std::string output_header(const Y4mHeader &input);

// Reads the next "FRAME" line and picture. Returns false at a clean end of
// stream; throws Failure on a missing FRAME header or a short picture.
bool read_y4m_frame(std::FILE *in, const Y4mHeader &header, long long index,
                    std::vector<uint8_t> &planes);

// The same from a regular file read by position, so that several threads can
// read frames at once: locate_y4m_frame checks the FRAME line at byte
// `offset` of `fd` and that the whole picture follows, and returns where the
// picture starts (nullopt at a clean end of the file); read_y4m_planes then
// reads that picture. Both throw Failure as read_y4m_frame does.
std::optional<long long> locate_y4m_frame(int fd, const Y4mHeader &header,
                                          long long index, long long offset);
void read_y4m_planes(int fd, const Y4mHeader &header, long long offset,
                     std::vector<uint8_t> &planes);

} // namespace tessapint
