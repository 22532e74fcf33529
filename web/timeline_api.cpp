// The tool's video timeline as the page's video worker calls it: one video
// at a time per worker, with the times WebCodecs gives (microseconds) and
// the demuxer's packet counts, taken as the tool's reader takes them.
// Every entry point catches: a Failure becomes a status and a message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/frame_times.h"
#include "formats/gif_image.h"
#include "timeline/frame_timeline.h"
#include "timeline/packet_times.h"

namespace {

struct Video {
    tessapint::Ratio unit;
    tessapint::FrameTimeline timeline;
    tessapint::FrameTimes times;
    long long gif_time = 0; // an animated GIF's: the delays so far
};

std::optional<Video> video;
std::string message;
std::vector<uint8_t> bytes;

int failed(const std::exception &error)
{
    message = error.what();
    return -1;
}

long long whole(double value) { return std::llround(value); }

} // namespace

extern "C" {

// Starts a video whose container counts time in units of 1 / resolution
// seconds and holds `packets` frames spanning `span` units: a GIF at `fps`
// frames a second at most (0 for no limit). 0, or -1 with a message (the
// frame rate is too slow for a GIF).
int tessapint_video_start(double fps, double packets, double span, int resolution)
{
    try {
        const tessapint::Ratio unit{1, resolution};
        const std::optional<tessapint::Ratio> nominal =
            tessapint::nominal_rate_of_packets(whole(packets), whole(span), unit);
        std::optional<tessapint::Ratio> limit;
        if (fps > 0)
            limit = tessapint::fps_ratio(fps);
        video.reset();
        video.emplace(Video{unit, tessapint::FrameTimeline(limit, true, nominal),
                            tessapint::FrameTimes(unit, nominal)});
        return 0;
    } catch (const std::exception &error) {
        return failed(error);
    }
}

// The next decoded frame, in the order shown: its time stamp and length in
// microseconds (0 when unknown) and whether a frame follows it and when.
// Its GIF delay in hundredths when the GIF keeps it, 0 when dropped, or -1
// with a message (a frame longer than a GIF delay holds).
int tessapint_video_frame(double timestamp, double duration, int has_next, double next)
{
    try {
        const tessapint::Ratio unit = video->unit;
        const std::optional<long long> next_pts =
            has_next ? std::optional(tessapint::units_of_microseconds(whole(next), unit))
                     : std::nullopt;
        const tessapint::FrameTime time = video->times.next(
            tessapint::units_of_microseconds(whole(timestamp), unit),
            tessapint::units_of_microseconds(whole(duration), unit), next_pts);
        return video->timeline.keep(time) ? video->timeline.delay() : 0;
    } catch (const std::exception &error) {
        return failed(error);
    }
}

// An animated GIF's frame delay, given in microseconds by the browser, in
// hundredths as the tool's reader takes it.
int tessapint_video_gif_delay(double duration)
{
    return tessapint::gif_delay_as_read(tessapint::units_of_microseconds(whole(duration), {1, 100}));
}

// The next frame of an animated GIF (a video started with a resolution of
// 100), shown for `duration` microseconds as the browser gives it: timed
// by its delay as the tool reads it. What tessapint_video_frame returns.
int tessapint_video_gif_frame(double duration)
{
    try {
        const long long delay = tessapint_video_gif_delay(duration);
        const tessapint::FrameTime time = video->times.next(video->gif_time, delay, std::nullopt);
        video->gif_time += delay;
        return video->timeline.keep(time) ? video->timeline.delay() : 0;
    } catch (const std::exception &error) {
        return failed(error);
    }
}

// The output's frame rate, numerator and denominator (for the Y4M of the
// kept frames the tests compare).
int tessapint_video_rate_numerator() { return video->timeline.output_rate().numerator; }
int tessapint_video_rate_denominator() { return video->timeline.output_rate().denominator; }
double tessapint_video_frames_read() { return static_cast<double>(video->timeline.frames_read()); }

const char *tessapint_video_message() { return message.c_str(); }

// The bytes before an animation's first frame, for the 216-colour table;
// their length, the bytes at tessapint_video_bytes() until the next call.
size_t tessapint_video_gif_start(int width, int height)
{
    bytes = tessapint::dither_animation_start(width, height);
    return bytes.size();
}

// The graphic control block before a frame shown for `delay` hundredths.
size_t tessapint_video_gif_control(int delay)
{
    const std::array<uint8_t, 8> control = tessapint::gif_frame_control(delay);
    bytes.assign(control.begin(), control.end());
    return bytes.size();
}

const uint8_t *tessapint_video_bytes() { return bytes.data(); }

} // extern "C"
