// Each kind of input through the filter into its output: PNG, JPEG and Y4M
// by the tool's own readers, anything else through FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"

namespace tessapint {

// The size a width x height picture is scaled to: --width and --height, or
// the one given with the aspect kept; the picture's own size without them.
std::pair<int, int> scaled_size(const Options &options, int width, int height);
bool scaling(const Options &options);

// A PNG from a regular file, or from a stream after its `stream_start`.
void process_png(Input &input, const std::vector<uint8_t> *stream_start, const Options &options);
// A JPEG, of which `start` has already been read, by libjpeg-turbo.
void process_jpeg(Input &input, std::vector<uint8_t> start, const Options &options);
void process_y4m(Input &input, const Options &options);
// A picture or a video read through FFmpeg's libraries.
void process_av(Input &input, std::vector<uint8_t> start, const Options &options);

} // namespace tessapint
