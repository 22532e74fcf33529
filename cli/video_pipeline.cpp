#include "cli/video_pipeline.h"

#include <optional>
#include <string>
#include <vector>

#include "timeline/frame_timeline.h"
#include "cli/frames_in_flight.h"
#include "formats/big_buffer.h"
#include "formats/failure.h"
#include "formats/gif_io.h"
#include "formats/output_file.h"

namespace tessapint {

VideoResult dither_video(VideoSource &source, const VideoJob &job)
{
    const Y4mHeader &header = source.header();
    const int width = header.width, height = header.height;
    FrameTimeline timeline(job.fps, job.gif, source.rate());
    // A header without a rate is taken as 25 fps, as ffmpeg takes it.
    Y4mHeader written = header;
    if (timeline.output_rate() != header.frame_rate.value_or(Ratio{25, 1}))
        written.frame_rate = timeline.output_rate();

    OutputFile out(job.output);
    std::optional<GifWriter> gif;
    if (job.gif)
        gif.emplace(out, width, height, dither_palette(), true);
    else
        out.write(output_header(written));
    const FrameFilter filter(job.filter);

    PipelineSteps steps;
    // The reader drops frames before any work is spent on them; the delay
    // of each kept frame travels with it.
    steps.read = [&](FrameBuffers &frame) {
        FrameTime time;
        do {
            if (!source.read(frame, time))
                return false;
        } while (!timeline.keep(time));
        frame.delay = timeline.delay();
        return true;
    };
    steps.work = [&](FrameBuffers &frame) {
        if (gif) {
            // Every pixel of a dithered frame is one of the 216 colours, which
            // the animation's one colour table holds as they are. The worker
            // codes the frame's image data too, so the writer only concatenates.
            frame.output = dithered_gif_image(source.dither_to_rgb(frame, filter), width, height,
                                              frame.index + 1);
            return;
        }
        size_frame_buffer(frame.output, static_cast<size_t>(width) * height * 3);
        source.dither_to_planes(frame, filter, frame.output.data());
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
    const size_t rgb_frame_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    const FramesInFlight limits = frames_in_flight(job.jobs, rgb_frame_bytes, frame_memory_budget());
    run_ordered(limits.workers, limits.window, steps);
    if (gif && timeline.frames_kept() == 0)
        throw Failure(FailureKind::no_frames, "has no frames, and a GIF needs at least one");
    if (gif)
        gif->finish();
    out.commit();
    return {timeline.frames_read(), timeline.frames_kept(), timeline.dropped_for_gif()};
}

} // namespace tessapint
