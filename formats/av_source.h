// What the tool sees of a picture or video read through FFmpeg's libraries
// (formats/av_input.h). Those libraries bring some 140 shared libraries with
// them, which would cost every run a tenth of a second and 30 MiB before its
// first byte, so the reader is built as a module of its own (tessapint-av.so)
// that the tool loads only for an input that needs it: PNG and Y4M never pay.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colour/ycbcr.h"
#include "formats/frame_rate.h"
#include "formats/image.h"

namespace tessapint {

struct DecodedFrame;

// The matrix and range of a stream's Y'CbCr samples, and whether its range
// was tagged.
struct StreamColour {
    SampleMeaning meaning;
    bool range_tagged = false;
};

// When a frame is shown: from `start` to `end` in units of `unit` seconds
// (a stream's time base, say), counted from the first frame. Exact, so that
// frames are dropped and timed alike whatever reads them.
struct FrameTime {
    long long start = 0;
    long long end = 0;
    Ratio unit{1, 1};

    double start_seconds() const { return seconds(start); }
    double end_seconds() const { return seconds(end); }

private:
    double seconds(long long count) const
    {
        return static_cast<double>(count) * unit.numerator / unit.denominator;
    }
};

class AvSource {
public:
    virtual ~AvSource() = default;

    // More than one frame: a video or an animation.
    virtual bool animated() const = 0;
    // The picture as displayed (after rotation), before any scaling.
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The number of frames the container declares; -1 when unknown.
    virtual long long frame_count() const = 0;
    // The nominal frame rate as numerator and denominator; {0, 1} when unknown.
    virtual std::pair<int, int> frame_rate() const = 0;
    // What the first frame's samples are, when they are Y'CbCr; nullopt for
    // RGB, grey or palette frames.
    virtual std::optional<StreamColour> colour() const = 0;

    // Scales every frame read from now on to width x height (as displayed),
    // with a Lanczos filter.
    virtual void set_output_size(int width, int height) = 0;
    // The size of the frames read().
    virtual int output_width() const = 0;
    virtual int output_height() const = 0;

    // The next frame at the output size, and when it is shown; false at the
    // end. Throws Failure on corrupt data.
    virtual bool read(Image &frame, FrameTime &time) = 0;

    // read() in two steps, so that frames are converted on other threads:
    // the next decoded frame and when it is shown (nothing at the end), and
    // its conversion, which any thread may run while others convert other
    // frames and next() goes on.
    virtual std::shared_ptr<const DecodedFrame> next(FrameTime &time) = 0;
    virtual void convert(const DecodedFrame &decoded, Image &frame) const = 0;
};

// The module's entry points, which it hands out through the one symbol it
// exports, av_library_symbol.
struct AvLibrary {
    // Reads `file`, of which `prefix` has already been read; `seekable` for a
    // regular file. Throws Failure, saying which formats work, when the file
    // is not a picture or video these libraries read.
    std::unique_ptr<AvSource> (*open)(std::FILE *file, std::vector<uint8_t> prefix,
                                      bool seekable, std::string name, int decoder_threads);
    // Scales a picture (and its alpha) to width x height with a Lanczos filter.
    void (*scale_image)(Image &image, int width, int height);
};

constexpr const char *av_library_symbol = "tessapint_av_library";
using AvLibraryEntry = const AvLibrary *();

} // namespace tessapint
