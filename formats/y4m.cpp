#include "formats/y4m.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "formats/failure.h"
#include "dither/clamp.h"

namespace tessapint {
namespace {

constexpr int floor_div(int a, int b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// a / b rounded to nearest, halves up; b > 0.
constexpr int round_div(int a, int b)
{
    return floor_div(2 * a + b, 2 * b);
}

struct Scale {
    int luma_offset, luma_span, chroma_span;
};

// Limited range: luma 16..235, chroma 128 +- 112. Full range: 0..255 and
// 128 +- 127.5. The editor's scale: luma 0..4096, chroma +-2048.
constexpr Scale limited_scale = {16, 219, 224};
constexpr Scale full_scale = {0, 255, 255};

struct SampleTables {
    std::array<short, 256> luma{}, chroma{};
};

SampleTables make_tables(const Scale &s)
{
    SampleTables t;
    for (int v = 0; v < 256; ++v) {
        t.luma[v] = static_cast<short>(round_div((v - s.luma_offset) * 4096, s.luma_span));
        t.chroma[v] = static_cast<short>(round_div((v - 128) * 4096, s.chroma_span));
    }
    return t;
}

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

namespace {

// Up to `size` bytes at `offset`, fewer only at the end of the file.
size_t read_at(int fd, const std::string &path, uint8_t *data, size_t size, long long offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, data + done, size - done, static_cast<off_t>(offset) +
                                                                     static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(FailureKind::input_unreadable,
                          "cannot read " + path + ": " + std::strerror(errno));
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace

std::optional<long long> locate_y4m_frame(int fd, const std::string &path, const Y4mHeader &header,
                                          long long index, long long offset)
{
    // "FRAME", at most 1024 bytes of parameters, newline.
    constexpr size_t parameters_limit = 1024;
    uint8_t line[5 + parameters_limit + 1];
    const size_t got = read_at(fd, path, line, sizeof line, offset);
    if (got == 0)
        return std::nullopt;
    if (got < 5 || std::memcmp(line, "FRAME", 5) != 0)
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " does not start with FRAME");
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(line + 5, '\n', got - 5));
    if (end == nullptr)
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " has a broken FRAME line");
    const long long picture = offset + (end + 1 - line);
    uint8_t last;
    if (read_at(fd, path, &last, 1, picture + static_cast<long long>(header.frame_bytes()) - 1) != 1)
        throw Failure(FailureKind::input_corrupt,
                      "Y4M: frame " + std::to_string(index + 1) + " is truncated");
    return picture;
}

void read_y4m_planes(int fd, const std::string &path, const Y4mHeader &header, long long offset,
                     std::vector<uint8_t> &planes)
{
    planes.resize(header.frame_bytes());
    if (read_at(fd, path, planes.data(), planes.size(), offset) != planes.size())
        throw Failure(FailureKind::input_corrupt, "Y4M: " + path + " was cut short while being read");
}

void planes_row_to_host(const Y4mHeader &header, const uint8_t *planes, int y, PIXEL_YC *row)
{
    static const SampleTables limited = make_tables(limited_scale);
    static const SampleTables full = make_tables(full_scale);
    const SampleTables &t = header.full_range ? full : limited;

    const size_t w = static_cast<size_t>(header.width);
    const size_t cw = header.chroma_width();
    const int x_shift = header.chroma == Chroma::c444 ? 0 : 1;
    const int y_shift = header.chroma == Chroma::c420 ? 1 : 0;
    const uint8_t *cb = planes + w * static_cast<size_t>(header.height);
    const uint8_t *cr = cb + cw * header.chroma_height();
    // Each chroma sample covers the pixels it was taken from.
    const uint8_t *luma_row = planes + static_cast<size_t>(y) * w;
    const uint8_t *cb_row = cb + static_cast<size_t>(y >> y_shift) * cw;
    const uint8_t *cr_row = cr + static_cast<size_t>(y >> y_shift) * cw;
    for (size_t x = 0; x < w; ++x) {
        row[x].y = t.luma[luma_row[x]];
        row[x].cb = t.chroma[cb_row[x >> x_shift]];
        row[x].cr = t.chroma[cr_row[x >> x_shift]];
    }
}

void host_row_to_planes_444(const Y4mHeader &header, const PIXEL_YC *row, int y, uint8_t *planes,
                            size_t first)
{
    const Scale &s = header.full_range ? full_scale : limited_scale;
    const size_t w = static_cast<size_t>(header.width);
    const size_t n = w * static_cast<size_t>(header.height);
    uint8_t *luma = planes + static_cast<size_t>(y) * w;
    uint8_t *cb = luma + n;
    uint8_t *cr = luma + 2 * n;
    for (size_t x = first; x < w; ++x) {
        // (v + 2048) >> 12 is v / 4096 rounded, halves up.
        luma[x] = clamp_byte(s.luma_offset + ((row[x].y * s.luma_span + 2048) >> 12));
        cb[x] = clamp_byte(128 + ((row[x].cb * s.chroma_span + 2048) >> 12));
        cr[x] = clamp_byte(128 + ((row[x].cr * s.chroma_span + 2048) >> 12));
    }
}

void planes_to_host(const Y4mHeader &header, const uint8_t *planes, PIXEL_YC *frame)
{
    for (int y = 0; y < header.height; ++y)
        planes_row_to_host(header, planes, y, frame + static_cast<size_t>(y) * header.width);
}

void host_to_planes_444(const Y4mHeader &header, const PIXEL_YC *frame, uint8_t *planes)
{
    for (int y = 0; y < header.height; ++y)
        host_row_to_planes_444(header, frame + static_cast<size_t>(y) * header.width, y, planes);
}

} // namespace tessapint
