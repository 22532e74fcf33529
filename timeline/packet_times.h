// What a web browser tells of a video, taken as the tool's reader takes it.
// The page demuxes with a library of its own and decodes with WebCodecs,
// which give a container's packets in seconds and frames in microseconds;
// the tool gets the stream's nominal rate and times in the stream's own
// units from FFmpeg's libraries. These turn the first into the second, so
// that the shared timeline keeps the same frames for the same delays.
#pragma once

#include <optional>

#include "formats/frame_rate.h"

namespace tessapint {

// The nominal frame rate of `packets` frames spanning `span` units of
// `unit` seconds, as FFmpeg's readers give it: a whole number of frames a
// second, or one of the 1000/1001 rates, whichever is nearer, when the
// average is within 0.2 % of it (containers round their times); else the
// exact average, or the average to a thousandth where its terms would not
// fit a Ratio. None when the packets span no time, or over a million frames
// a second.
std::optional<Ratio> nominal_rate_of_packets(long long packets, long long span, Ratio unit);

// A WebCodecs time stamp in microseconds as a count of `unit` seconds,
// rounded to nearest: the container's own count again, since microseconds
// are finer than the time bases of MP4 and Matroska files (up to 500 000
// units a second the round trip is exact).
long long units_of_microseconds(long long microseconds, Ratio unit);

// An animated GIF's frame delay, in hundredths of a second, as the tool's
// reader (FFmpeg's) takes it: one under 2 is 10, as players show it.
// Browsers' image decoders give the delay as written.
int gif_delay_as_read(long long hundredths);

} // namespace tessapint
