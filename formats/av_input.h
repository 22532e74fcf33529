// Pictures and videos of the many formats FFmpeg's libraries read (JPEG,
// WebP, BMP, TIFF, GIF, APNG, MP4, MKV, WebM, MOV, AVI, ...), as packed 8-bit
// RGB frames for the filter.
//
// Colour: Y'CbCr goes to RGB with the matrix (BT.601, BT.709, BT.2020, ...)
// and range (limited or full) the stream is tagged with; untagged Y'CbCr is
// BT.601 limited range and untagged grey full range, as FFmpeg's own tools
// take them. Any bit depth and layout (10- and 12-bit, grey, palette) becomes
// 8-bit RGB, alpha is kept as its own plane, and a display rotation (a phone
// video's display matrix, a JPEG's orientation) is applied.
//
// Frames are decoded with libavcodec's own threads; a frame's pixels never
// depend on their number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/image.h"

namespace tessapint {

struct DecodedFrame;

// When a frame is shown, in seconds from the first frame.
struct FrameTime {
    double start = 0;
    double end = 0;
};

class AvInput {
public:
    // Reads `file`, of which `prefix` has already been read; `seekable` for a
    // regular file (a pipe is read once, front to back). `name` is for
    // messages. Throws Failure, saying which formats work, when the file is
    // not a picture or video these libraries read.
    AvInput(std::FILE *file, std::vector<uint8_t> prefix, bool seekable, std::string name,
            int decoder_threads);
    // Reads a file held in memory.
    AvInput(std::span<const uint8_t> bytes, std::string name);
    ~AvInput();
    AvInput(const AvInput &) = delete;
    AvInput &operator=(const AvInput &) = delete;

    // More than one frame: a video or an animation.
    bool animated() const;
    bool has_alpha() const;
    // The picture as displayed (after rotation), before any scaling.
    int width() const;
    int height() const;
    // Clockwise rotation applied to every frame: 0, 90, 180 or 270.
    int rotation() const;
    // The nominal frame rate as numerator and denominator; {0, 1} when unknown.
    std::pair<int, int> frame_rate() const;
    // The number of frames the container declares; -1 when unknown.
    long long frame_count() const;
    // The demuxer's name, such as "mov,mp4,m4a,3gp,3g2,mj2".
    std::string format_name() const;

    // Scales every frame read from now on to width x height (as displayed),
    // with a Lanczos filter.
    void set_output_size(int width, int height);
    // The size of the frames read().
    int output_width() const;
    int output_height() const;

    // The next frame at the output size, and when it is shown; false at the
    // end. Throws Failure on corrupt data.
    bool read(Image &frame, FrameTime &time);

    // read() in two steps, so that frames are converted on other threads:
    // the next decoded frame and when it is shown (nothing at the end), and
    // its conversion, which any thread may run while others convert other
    // frames and next() goes on.
    std::shared_ptr<const DecodedFrame> next(FrameTime &time);
    void convert(const DecodedFrame &decoded, Image &frame) const;

private:
    struct State;
    void open();
    std::unique_ptr<State> state_;
};

// The input formats named in messages.
extern const char *const readable_formats;

// Scales a picture (and its alpha) to width x height with a Lanczos filter.
void scale_image(Image &image, int width, int height);

} // namespace tessapint
