/*
 * Takes one input from reading to its written output. Each process_ function settles the target
 * path and format first, and checks that format suits a still or a video, before decoding
 * anything. A still either streams rows straight into a PNG encoder, or is decoded whole, scaled,
 * filtered and written. A video goes through dither_video with a progress line. The output file is
 * opened only once bytes exist for it, and committed only on success.
 */
#include "cli/process.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/av_loader.h"
#include "cli/av_video_source.h"
#include "cli/frame_filter.h"
#include "timeline/frame_timeline.h"
#include "cli/output_target.h"
#include "cli/progress.h"
#include "cli/video_pipeline.h"
#include "cli/y4m_video_source.h"
#include "formats/output_file.h"
#include "formats/jpeg_read.h"
#include "formats/png_io.h"
#include "rgb_core/scaled_size.h"

namespace tessapint {

std::pair<int, int> scaled_size(const Options &options, int width, int height)
{
    return scaled_size(options.width, options.height, width, height);
}

bool scaling(const Options &options) { return options.width > 0 || options.height > 0; }

namespace {

// The row work a still takes on its way to a PNG as rows arrive; nothing
// where the picture must be whole first (scaled, a GIF, or the plug-in's
// own func_proc, which takes whole frames).
std::optional<RowWork> still_row_work(const FrameFilter &filter, const Target &target,
                                      const Options &options)
{
    if (target.format != Format::png || scaling(options))
        return std::nullopt;
    // This may itself be empty when the filter has no row form; the caller then falls back to the
    // whole picture.
    return filter.image_rows();
}

// The output file, made once the recode hands it its first bytes (after
// the whole picture is read), and put in place once it is whole.
template <class Recode>
bool recode_into(const Target &target, Recode &&recode_with_sink)
{
    // Stays empty until the first piece arrives, so a recode that fails earlier creates no output.
    std::optional<OutputFile> out;
    const bool recoded = recode_with_sink([&](std::span<const uint8_t> piece) {
        if (!out)
            out.emplace(target.path);
        out->write(piece);
    });
    if (recoded)
        out->commit();
    return recoded;
}

// A whole picture, scaled as asked, through the filter into its output.
void filter_still(Image &image, const FrameFilter &filter, const Target &target,
                  const Options &options)
{
    if (scaling(options)) {
        const auto [width, height] = scaled_size(options, image.width, image.height);
        av_library().scale_image(image, width, height);
    }
    filter.filter_image(image);
    write_image(image, target.path, target.format, options.compression);
}

} // namespace

void process_png(Input &input, const std::vector<uint8_t> *stream_start, const Options &options)
{
    // The target is settled before the file is read. A clash with the input, or an existing file
    // under no_clobber, therefore stops the run before any decoding.
    const Target target = output_target(options, Format::png);
    check_format_fits(target.format, false);
    const Bytes file = stream_start ? read_stream(input, *stream_start) : read_regular_file(input);

    const FrameFilter filter(options.filter);
    // The row path is tried first. If there is no row work, or recode_png returns false, the same
    // bytes are decoded whole and take the slower path.
    if (const std::optional<RowWork> work = still_row_work(filter, target, options);
        work && recode_into(target, [&](const PngSink &sink) {
            return recode_png(file, *work, options.compression, sink);
        }))
        return;
    Image image = read_png(file);
    filter_still(image, filter, target, options);
}

void process_jpeg(Input &input, std::vector<uint8_t> start, const Options &options)
{
    const Target target = output_target(options, Format::png);
    check_format_fits(target.format, false);
    const std::unique_ptr<RowSource> rows = jpeg_rows(input.file(), std::move(start));

    const FrameFilter filter(options.filter);
    if (const std::optional<RowWork> work = still_row_work(filter, target, options)) {
        // This recode gives no failure result, so the lambda always answers true and there is no
        // fallback once rows are consumed.
        recode_into(target, [&](const PngSink &sink) {
            recode(*rows, *work, options.compression, sink);
            return true;
        });
        return;
    }
    Image image = read_all_rows(*rows);
    filter_still(image, filter, target, options);
}

namespace {

// A video from any reader, with the progress line.
void process_video(VideoSource &source, const Target &target,
                   const Options &options)
{
    VideoJob job;
    job.output = target.path;
    job.gif = target.format == Format::gif;
    job.filter = options.filter;
    job.jobs = options.jobs;
    if (options.fps > 0)
        job.fps = fps_ratio(options.fps);
    // Shown only when not quiet and standard error is a terminal; frame_count is the total printed
    // next to the count.
    Progress progress(!options.quiet && ::isatty(STDERR_FILENO), source.frame_count());
    job.frame_done = [&] { progress.frame_done(); };
    const VideoResult result = dither_video(source, job);
    progress.finish();
    if (!options.quiet && result.dropped_for_gif)
        std::fprintf(stderr,
                     "tessapint: a GIF plays at most 50 fps: %lld of the %lld frames were "
                     "dropped evenly\n",
                     result.frames_read - result.frames_written, result.frames_read);
}

} // namespace

void process_y4m(Input &input, const Options &options)
{
    const Target target = output_target(options, Format::y4m);
    check_format_fits(target.format, true);
    Y4mVideoSource source(input.file(), input.size());
    process_video(source, target, options);
}

void process_av(Input &input, std::vector<uint8_t> start, const Options &options)
{
    // The third argument is true when the input's size is known, that is at least zero; start
    // holds the bytes already taken from the input.
    const std::unique_ptr<AvSource> source = av_library().open(
        input.file(), std::move(start), input.size() >= 0, input.path(), options.jobs);
    AvSource &av = *source;
    // An animated source defaults to GIF and a still to PNG, unless --format or OUTPUT's extension
    // decides otherwise.
    const Target target = output_target(options, av.animated() ? Format::gif : Format::png);
    const Format format = target.format;
    check_format_fits(format, av.animated());
    // The output size is set before the first read, so frames arrive already scaled.
    if (scaling(options)) {
        const auto [width, height] = scaled_size(options, av.width(), av.height());
        av.set_output_size(width, height);
    }
    if (!av.animated()) {
        Image image;
        FrameTime time;
        // A still is the source's first frame; its time is not used.
        av.read(image, time);
        // A picture whose alpha is opaque everywhere is written without it.
        if (image.has_alpha &&
            std::all_of(image.alpha.begin(), image.alpha.end(), [](uint8_t a) { return a == 255; })) {
            image.has_alpha = false;
            image.alpha.clear();
        }
        FrameFilter(options.filter).filter_image(image);
        write_image(image, target.path, format, options.compression);
        return;
    }
    AvVideoSource video(av);
    process_video(video, target, options);
}

} // namespace tessapint
