// Videos and animations read through FFmpeg's libraries: the reader thread
// only decodes, and the workers convert, scale and dither.
#pragma once

#include "cli/video_pipeline.h"
#include "formats/av_source.h"

namespace tessapint {

class AvVideoSource : public VideoSource {
public:
    // Frames at the input's output size (after any scaling set on it).
    explicit AvVideoSource(AvSource &input);

    const Y4mHeader &header() const override { return header_; }
    std::optional<Ratio> rate() const override { return rate_; }
    long long frame_count() const override { return input_.frame_count(); }
    bool read(FrameBuffers &frame, FrameTime &time) override;
    const uint8_t *dither_to_rgb(FrameBuffers &frame, const FrameFilter &filter) override;
    void dither_to_planes(FrameBuffers &frame, const FrameFilter &filter, uint8_t *planes) override;

private:
    AvSource &input_;
    Y4mHeader header_;
    std::optional<Ratio> rate_;
};

} // namespace tessapint
