/*
 * Reads Y4M frames for the video pipeline, by position when the constructor is given a size and in
 * order otherwise. By position, read() only locates each picture, and the workers read its planes
 * into thread-local buffers; in order, read() copies each picture into the frame's input buffer.
 * Both ways end in the same filters.
 */
#include "cli/y4m_video_source.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/big_buffer.h"
#include "formats/failure.h"

namespace tessapint {

Y4mVideoSource::Y4mVideoSource(std::FILE *file, long long size)
    : file_(file), fd_(::fileno(file))
{
    std::string line;
    header_ = read_y4m_header(file_, line);
    // A size of 0 or less leaves the count at -1, and the integer division leaves a truncated last
    // frame out of the count.
    if (size > 0)
        frame_count_ = (size - 10 - static_cast<long long>(line.size())) /
                       static_cast<long long>(header_.frame_bytes() + 6);
    // The first frame is looked for where the header ended; a negative next_frame_ chooses the
    // in-order reads instead.
    if (size >= 0)
        next_frame_ = ::ftello(file_);
}

std::optional<Ratio> Y4mVideoSource::rate() const
{
    // A Y4M without a frame rate is taken as 25 fps, as ffmpeg takes it.
    return header_.frame_rate.value_or(Ratio{25, 1});
}

bool Y4mVideoSource::read(FrameBuffers &frame, FrameTime &time)
{
    if (next_frame_ >= 0) {
        const std::optional<long long> picture =
            locate_y4m_frame(fd_, header_, frames_read_, next_frame_);
        if (!picture)
            return false;
        frame.position = *picture;
        next_frame_ = *picture + static_cast<long long>(header_.frame_bytes());
    } else {
        const bool more = read_y4m_frame(file_, header_, frames_read_, frame.input);
        // This is checked before `more`, so a read error throws instead of passing for the end of
        // the stream.
        if (std::ferror(file_))
            throw Failure(FailureKind::input_unreadable,
                          std::string("cannot read: ") + std::strerror(errno));
        if (!more)
            return false;
    }
    const Ratio frame_rate = *rate();
    time = {frames_read_, frames_read_ + 1, {frame_rate.denominator, frame_rate.numerator}};
    ++frames_read_;
    return true;
}

const uint8_t *Y4mVideoSource::planes(FrameBuffers &frame) const
{
    if (frame.position < 0)
        return frame.input.data();
    // There is one buffer per worker thread, so workers never share it; the pointer stays valid
    // until this thread's next call.
    thread_local std::vector<uint8_t> picture;
    size_frame_buffer(picture, header_.frame_bytes());
    read_y4m_planes(fd_, header_, frame.position, picture);
    return picture.data();
}

const uint8_t *Y4mVideoSource::dither_to_rgb(FrameBuffers &frame, const FrameFilter &filter)
{
    thread_local std::vector<uint8_t> rgb;
    size_frame_buffer(rgb, static_cast<size_t>(header_.width) * header_.height * 3);
    filter.filter_planes_to_rgb(header_, planes(frame), rgb.data());
    return rgb.data();
}

void Y4mVideoSource::dither_to_planes(FrameBuffers &frame, const FrameFilter &filter,
                                      uint8_t *out)
{
    filter.filter_planes(header_, planes(frame), out);
}

} // namespace tessapint
