// Where a conversion writes and in which format.
#pragma once

#include <string>

#include "cli/options.h"
#include "formats/image.h"
#include "formats/png_io.h"

namespace tessapint {

// The format to write: --format, else the output's extension, else (for
// standard output, a device or a pipe) the input's own.
Format output_format(const Options &options, const std::string &output, Format input);

// "png", "gif" or "y4m".
const char *extension(Format format);

struct Target {
    Format format;
    std::string path;
};

// Where to write and in which format, for an input whose own format is
// `natural`: OUTPUT, or in a batch the file's stem with the extension of
// --format, else of PNG for a picture and GIF for a video.
Target output_target(const Options &options, Format natural);

// Still images become PNG or GIF, videos Y4M or GIF.
void check_format_fits(Format output, bool video);

// A still image into `output` as PNG or GIF.
void write_image(const Image &image, const std::string &output, Format format,
                 PngCompression compression);

} // namespace tessapint
