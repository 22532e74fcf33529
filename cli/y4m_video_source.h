// Y4M videos read by the tool's own reader. A regular file is read by
// position: the reader thread only finds where each frame's picture starts,
// and the workers read the pictures, at once and into buffers of their own,
// so that reading never holds the workers up. Anything else is read in
// order by the reader thread.
#pragma once

#include <cstdio>
#include <string>

#include "cli/video_pipeline.h"

namespace tessapint {

class Y4mVideoSource : public VideoSource {
public:
    // `file` is past the 9-byte signature; `size` is the file's size, -1
    // when it is not a regular file. Reads the header; throws Failure.
    Y4mVideoSource(std::FILE *file, long long size);

    const Y4mHeader &header() const override { return header_; }
    std::optional<Ratio> rate() const override;
    long long frame_count() const override { return frame_count_; }
    bool read(FrameBuffers &frame, FrameTime &time) override;
    const uint8_t *dither_to_rgb(FrameBuffers &frame, const FrameFilter &filter) override;
    void dither_to_planes(FrameBuffers &frame, const FrameFilter &filter, uint8_t *planes) override;

private:
    // The frame's planes: read by the reader, or here by position.
    const uint8_t *planes(FrameBuffers &frame) const;

    std::FILE *file_;
    int fd_;
    Y4mHeader header_;
    long long frame_count_ = -1;
    long long frames_read_ = 0;
    long long next_frame_ = -1; // where the next FRAME line is, when read by position
};

} // namespace tessapint
