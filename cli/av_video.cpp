/*
 * Dithers every frame of a stream read through an AvSource and writes it as an animated GIF or a
 * 4:4:4 Y4M stream. The ordered pipeline's read step decodes and drops frames the selector
 * rejects, its workers convert, filter and encode each kept frame, and its write step appends
 * their output in frame order. The GIF writer or Y4M header is set up before the pipeline starts,
 * and the output file is committed only after it ends.
 */
#include "cli/av_video.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cli/frame_selection.h"
#include "cli/frames_in_flight.h"
#include "cli/ordered_pipeline.h"
#include "cli/y4m_rgb.h"
#include "formats/failure.h"
#include "formats/gif_io.h"
#include "formats/output_file.h"
#include "formats/y4m.h"
#include "standin_host/standin_host.h"

namespace tessapint {
AvVideoResult dither_av_video(AvSource &input, const AvVideoJob &job)
{
    AvVideoResult result;
    const int width = input.output_width(), height = input.output_height();
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const auto [rate_numerator, rate_denominator] = input.frame_rate();
    // A stream with no known rate gives 0 here.
    const double source_rate =
        rate_numerator > 0 ? static_cast<double>(rate_numerator) / rate_denominator : 0;
    // For GIF the requested rate is first capped by gif_fps_limit.
    const FrameSelector selector(job.gif ? gif_fps_limit(job.fps) : job.fps, source_rate);

    OutputFile out(job.output);
    std::optional<GifWriter> gif;
    Y4mHeader header;
    header.width = width;
    header.height = height;
    header.chroma = Chroma::c444;
    // The stream's rate is used unless frames are dropped; 25/1 is the fallback when it has none.
    if (selector.dropping())
        header.frame_rate = fps_ratio(selector.limit());
    else if (rate_numerator > 0)
        header.frame_rate = Ratio{rate_numerator, rate_denominator};
    else
        header.frame_rate = Ratio{25, 1};
    if (job.gif)
        gif.emplace(out, width, height, dither_palette(), true);
    else
        out.write(output_header(header));
    GifTimeline timeline;
    const FrameFilter filter(job.filter);

    // The delay of each frame travels with it, after its pixels.
    PipelineSteps steps;
    // The reader only decodes, and drops frames before they are converted;
    // the workers convert, scale and dither.
    steps.read = [&](FrameBuffers &frame) {
        FrameTime time;
        std::shared_ptr<const DecodedFrame> decoded;
        // Every decoded frame counts as read; decoding goes on until the selector keeps one or the
        // input ends, and false ends the pipeline.
        do {
            decoded = input.next(time);
            if (!decoded)
                return false;
            ++result.frames_read;
        } while (!selector.keep(time));
        ++result.frames_written;
        frame.source = std::move(decoded);
        // The delay is worked out in the read step, where frames pass one at a time and in order,
        // and travels with the frame to the writer.
        frame.delay = job.gif ? timeline.delay(time) : 0;
        return true;
    };
    steps.work = [&](FrameBuffers &frame) {
        // One image per worker thread, reused from frame to frame.
        thread_local Image image;
        input.convert(*static_cast<const DecodedFrame *>(frame.source.get()), image);
        // The decoded frame is released once converted, so frames in flight keep only their
        // output.
        frame.source.reset();
        // Neither output carries alpha, so it is dropped before filtering.
        image.has_alpha = false;
        image.alpha.clear();
        filter.filter_image(image);
        const uint8_t *rgb = image.rgb.data();
        if (gif) {
            // The worker codes the frame's image data, so the writer only
            // concatenates.
            frame.output = dithered_gif_image(rgb, width, height, frame.index + 1);
            return;
        }
        // RGB to Y'CbCr as the editor's own conversion does (BT.601), written
        // at limited range as the tool's Y4M output always is; palette
        // colours by table.
        size_frame_buffer(frame.output, pixels * 3);
        for (int y = 0; y < height; ++y)
            dithered_row_to_planes_444(header, &rgb[static_cast<size_t>(y) * width * 3], y,
                                       static_cast<size_t>(width), frame.output.data());
    };
    static const std::string frame_line = "FRAME\n";
    steps.write = [&](const FrameBuffers &frame) {
        if (gif) {
            gif->add_image(frame.output, frame.delay);
        } else {
            out.write(frame_line);
            out.write(frame.output);
        }
        job.frame_done();
    };
    // The worker count and window are sized from the job count and a frame's 3 bytes per pixel
    // against the memory budget.
    const FramesInFlight limits = frames_in_flight(job.jobs, pixels * 3, frame_memory_budget());
    run_ordered(limits.workers, limits.window, steps);
    if (gif)
        gif->finish();
    out.commit();
    // Set only when the GIF cap, not --fps, lowered the rate.
    result.dropped_for_gif = job.gif && selector.dropping() && gif_fps_limit(job.fps) != job.fps;
    return result;
}

} // namespace tessapint
