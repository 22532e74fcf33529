// YUV4MPEG2 streams: 8-bit, progressive, 4:4:4 / 4:2:2 / 4:2:0 in, 4:4:4 out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "colour/ycbcr.h"
#include "formats/frame_rate.h"

namespace tessapint {

// The planes' layout and range (the matrix is BT.601, the editor's: the
// format has no tag for it), and what a header passes on besides.
struct Y4mHeader : YcbcrLayout {
    bool range_tagged = false;  // an XCOLORRANGE tag was present
    std::optional<Ratio> frame_rate; // frames a second, e.g. 30000:1001; passed through
    std::optional<Ratio> aspect;     // pixel aspect, 0:0 for unknown; passed through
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
