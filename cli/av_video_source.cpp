#include "cli/av_video_source.h"

#include <utility>

#include "colour/y4m_rgb.h"

namespace tessapint {

AvVideoSource::AvVideoSource(AvSource &input) : input_(input)
{
    header_.width = input.output_width();
    header_.height = input.output_height();
    header_.chroma = Chroma::c444;
    // Y'CbCr frames are written back in their own matrix and range, as
    // ffmpeg writes them to a Y4M (which has a tag for the range only);
    // others BT.601 at limited range.
    if (const std::optional<StreamColour> colour = input.colour()) {
        header_.matrix = colour->meaning.matrix;
        header_.full_range = colour->meaning.full_range;
        header_.range_tagged = colour->range_tagged;
    }
    const auto [numerator, denominator] = input.frame_rate();
    if (numerator > 0)
        rate_ = Ratio{numerator, denominator};
    // An unknown rate is taken as 25 fps, as ffmpeg takes it.
    header_.frame_rate = rate_.value_or(Ratio{25, 1});
}

bool AvVideoSource::read(FrameBuffers &frame, FrameTime &time)
{
    std::shared_ptr<const DecodedFrame> decoded = input_.next(time);
    if (!decoded)
        return false;
    frame.source = std::move(decoded);
    return true;
}

const uint8_t *AvVideoSource::dither_to_rgb(FrameBuffers &frame, const FrameFilter &filter)
{
    thread_local Image image;
    input_.convert(*static_cast<const DecodedFrame *>(frame.source.get()), image);
    frame.source.reset();
    image.has_alpha = false;
    image.alpha.clear();
    filter.filter_image(image);
    return image.rgb.data();
}

void AvVideoSource::dither_to_planes(FrameBuffers &frame, const FrameFilter &filter,
                                     uint8_t *planes)
{
    // Palette colours to the header's samples by table.
    const uint8_t *rgb = dither_to_rgb(frame, filter);
    const size_t width = static_cast<size_t>(header_.width);
    for (int y = 0; y < header_.height; ++y)
        dithered_row_to_planes_444(header_, rgb + static_cast<size_t>(y) * width * 3, y, width,
                                   planes);
}

} // namespace tessapint
