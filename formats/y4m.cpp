/*
 * Parses and writes YUV4MPEG2 headers and reads frames. The header is parsed word by word into a
 * Y4mHeader whose size is checked against the limits, and output_header builds a 4:4:4 header from
 * it. Frames come either in sequence from a FILE stream, or by position from a descriptor:
 * locate_y4m_frame checks a FRAME line and that the picture's last byte exists, returning where
 * the picture starts, and read_y4m_planes then reads it from that offset. Messages count frames
 * from 1.
 */
#include "formats/y4m.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>

#include "formats/failure.h"
#include "formats/read_at.h"
#include "formats/size_limits.h"

namespace tessapint {
namespace {

// Accepts a whole decimal number, with an optional leading minus; an empty value, trailing text
// such as "12x", or a value past long long throws.
long long parse_number(const std::string &text, const std::string &tag)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        throw Failure(FailureKind::input_corrupt, "Y4M: bad " + tag + " value '" + text + "'");
    return value;
}

Chroma parse_colour_space(const std::string &name)
{
    if (name == "444")
        return Chroma::c444;
    if (name == "422")
        return Chroma::c422;
    if (name == "420" || name == "420jpeg" || name == "420mpeg2" || name == "420paldv")
        return Chroma::c420;
    // A name that starts with a digit and holds a 'p' gets the bit-depth message rather than the
    // generic one.
    if (name.find('p') != std::string::npos && std::isdigit(static_cast<unsigned char>(name[0])))
        throw Failure(FailureKind::input_unsupported,
                      "Y4M: colour space C" + name +
                          " has more than 8 bits per sample; only 8 are supported");
    throw Failure(FailureKind::input_unsupported,
                  "Y4M: unsupported colour space C" + name +
                      " (supported: C444, C422, C420, C420jpeg, C420mpeg2, C420paldv)");
}

} // namespace

Y4mHeader parse_y4m_header(const std::string &line)
{
    Y4mHeader header;
    std::optional<long long> width, height; // as given, for the messages
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        // Words split on whitespace are never empty, so the first character is always there; the
        // rest is the tag's value.
        const char tag = word[0];
        const std::string value = word.substr(1);
        switch (tag) {
        case 'W':
            width = parse_number(value, "width");
            break;
        case 'H':
            height = parse_number(value, "height");
            break;
        case 'F':
            header.frame_rate = parse_frame_rate(value);
            break;
        case 'A':
            header.aspect = parse_aspect(value);
            break;
        case 'I':
            if (value != "p" && value != "?")
                throw Failure(FailureKind::input_unsupported,
                              "Y4M: interlaced video (I" + value +
                                  ") is not supported; only progressive");
            break;
        case 'C':
            header.chroma = parse_colour_space(value);
            break;
        // Other X extensions are ignored; range_tagged records that a range was given, so
        // output_header passes it on.
        case 'X':
            if (value == "COLORRANGE=FULL") {
                header.full_range = header.range_tagged = true;
            } else if (value == "COLORRANGE=LIMITED") {
                header.full_range = false;
                header.range_tagged = true;
            }
            break;
        default:
            throw Failure(FailureKind::input_corrupt, "Y4M: unknown header tag '" + word + "'");
        }
    }
    // A header missing either size fails before the limit check; the casts to int then fit because
    // check_dimensions bounds both sides by max_side.
    if (!width || !height)
        throw Failure(FailureKind::input_corrupt, "Y4M: header lacks the frame width or height");
    check_dimensions(*width, *height, "Y4M frame");
    header.width = static_cast<int>(*width);
    header.height = static_cast<int>(*height);
    return header;
}

Y4mHeader read_y4m_header(std::FILE *in, std::string &line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != '\n') {
        if (c == EOF)
            throw Failure(FailureKind::input_corrupt, "Y4M: the header line is cut short");
        // The size is checked before each push, so a line of up to 4097 characters still passes.
        if (line.size() > 4096)
            throw Failure(FailureKind::input_corrupt, "Y4M: the header line is too long");
        line.push_back(static_cast<char>(c));
    }
    return parse_y4m_header(line);
}

std::string output_header(const Y4mHeader &input)
{
    std::string header = "YUV4MPEG2 W" + std::to_string(input.width) + " H" +
                         std::to_string(input.height);
    if (input.frame_rate)
        header += " F" + to_string(*input.frame_rate);
    header += " Ip";
    if (input.aspect)
        header += " A" + to_string(*input.aspect);
    // The output is always declared progressive 4:4:4, whatever the input's chroma.
    header += " C444 XYSCSS=444";
    if (input.range_tagged)
        header += input.full_range ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED";
    return header + "\n";
}

bool read_y4m_frame(std::FILE *in, const Y4mHeader &header, long long index,
                    std::vector<uint8_t> &planes)
{
    // "FRAME", optional parameters, newline.
    char tag[5];
    const size_t got = std::fread(tag, 1, sizeof tag, in);
    // No bytes at end of file is a clean end between frames; a partial tag, or a read error, falls
    // through to the throw.
    if (got == 0 && std::feof(in))
        return false;
    if (got != sizeof tag || std::memcmp(tag, "FRAME", 5) != 0)
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " does not start with FRAME");
    int c;
    int parameter_bytes = 0;
    while ((c = std::fgetc(in)) != '\n') {
        if (c == EOF || ++parameter_bytes > 1024)
            throw Failure(FailureKind::input_corrupt,
                          "Y4M: frame " + std::to_string(index + 1) + " has a broken FRAME line");
    }
    planes.resize(header.frame_bytes());
    if (std::fread(planes.data(), 1, planes.size(), in) != planes.size())
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " is truncated");
    return true;
}

std::optional<long long> locate_y4m_frame(int fd, const Y4mHeader &header,
                                          long long index, long long offset)
{
    // "FRAME", at most 1024 bytes of parameters, newline.
    constexpr size_t parameters_limit = 1024;
    // One read takes the longest FRAME line allowed; near the end of the file fewer bytes come
    // back, and the newline is searched for only among those.
    uint8_t line[5 + parameters_limit + 1];
    const size_t got = read_at(fd, line, sizeof line, offset);
    if (got == 0)
        return std::nullopt;
    if (got < 5 || std::memcmp(line, "FRAME", 5) != 0)
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " does not start with FRAME");
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(line + 5, '\n', got - 5));
    if (end == nullptr)
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " has a broken FRAME line");
    // The picture starts just past the newline: a bare "FRAME\n" at offset 100 puts it at 106.
    const long long picture = offset + (end + 1 - line);
    uint8_t last;
    // Reading only the picture's last byte shows that the whole picture lies in the file without
    // reading it.
    if (read_at(fd, &last, 1, picture + static_cast<long long>(header.frame_bytes()) - 1) != 1)
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " is truncated");
    return picture;
}

void read_y4m_planes(int fd, const Y4mHeader &header, long long offset,
                     std::vector<uint8_t> &planes)
{
    // Any short read throws, so planes is never returned partly filled.
    planes.resize(header.frame_bytes());
    if (read_at(fd, planes.data(), planes.size(), offset) != planes.size())
        throw Failure(FailureKind::input_corrupt, "Y4M: cut short while being read");
}

} // namespace tessapint
