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

#include "formats/av_source.h"

namespace tessapint {

class AvInput : public AvSource {
public:
    // Reads `file`, of which `prefix` has already been read; `seekable` for a
    // regular file (a pipe is read once, front to back). Messages leave
    // `name` out: the caller puts it before them. Throws Failure, saying which formats work, when the file is
    // not a picture or video these libraries read.
    AvInput(std::FILE *file, std::vector<uint8_t> prefix, bool seekable, std::string name,
            int decoder_threads);
    // Reads a file held in memory.
    AvInput(std::span<const uint8_t> bytes, std::string name);
    ~AvInput() override;
    AvInput(const AvInput &) = delete;
    AvInput &operator=(const AvInput &) = delete;

    bool animated() const override;
    int width() const override;
    int height() const override;
    long long frame_count() const override;
    std::pair<int, int> frame_rate() const override;
    std::optional<StreamColour> colour() const override;
    int output_width() const override;
    int output_height() const override;
    void set_output_size(int width, int height) override;
    bool read(Image &frame, FrameTime &time) override;
    std::shared_ptr<const DecodedFrame> next(FrameTime &time) override;
    void convert(const DecodedFrame &decoded, Image &frame) const override;

    // Clockwise rotation applied to every frame: 0, 90, 180 or 270.
    int rotation() const;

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
