#include "cli/output_target.h"

#include <sys/stat.h>

#include <filesystem>

#include "cli/batch.h"
#include "cli/output_plan.h"
#include "formats/failure.h"
#include "formats/gif_io.h"
#include "formats/output_file.h"

namespace tessapint {

// The format to write: --format, else the output's extension, else (for
// standard output, a device or a pipe) the input's own.
Format output_format(const Options &options, const std::string &output, Format input)
{
    if (options.format)
        return *options.format;
    struct stat st;
    if (output == "-" || (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                          !S_ISDIR(st.st_mode)))
        return input;
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        throw Failure(FailureKind::usage, "cannot tell the format of " + output +
                                              " from its name: end it in .png, "
                                              ".gif or .y4m, or give --format");
    try {
        return parse_format(output.substr(dot + 1));
    } catch (const Failure &) {
        throw Failure(FailureKind::usage, "cannot write " + output + ": the output formats are " +
                                              format_names + " (by extension, or --format)");
    }
}

const char *extension(Format format)
{
    return format == Format::png ? "png" : format == Format::gif ? "gif" : "y4m";
}

// Where to write and in which format, for an input whose own format is
// `natural`: OUTPUT, or in a batch the file's stem with the extension of
// --format, else of PNG for a picture and GIF for a video.
Target output_target(const Options &options, Format natural)
{
    if (options.output_stem.empty())
        return {output_format(options, options.operands[1], natural), options.operands[1]};
    const Format format = options.format.value_or(natural == Format::y4m ? Format::gif : natural);
    Target target{format, options.output_stem + "." + extension(format)};
    refuse_same_file(options.operands[0], target.path);
    if (options.no_clobber && output_exists(target.path))
        throw KeptExisting(target.path);
    return target;
}

// Still images become PNG or GIF, videos Y4M or GIF.
void check_format_fits(Format output, bool video)
{
    if (video && output == Format::png)
        throw Failure(FailureKind::usage, "a video cannot be written as PNG: write .y4m or .gif");
    if (!video && output == Format::y4m)
        throw Failure(FailureKind::usage, "an image cannot be written as Y4M: write .png or .gif");
}

void write_image(const Image &image, const std::string &output, Format format,
                 PngCompression compression)
{
    OutputFile out(output);
    if (format == Format::gif)
        write_gif_image(out, image);
    else
        write_png(out, image, compression);
    out.commit();
}

} // namespace tessapint
