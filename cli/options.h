// The tool's command line: its options and operands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/frame_filter.h"
#include "formats/png_io.h"

namespace tessapint {

enum class Format { png, gif, y4m };

struct Options {
    FilterOptions filter;
    int jobs = 0;
    bool quiet = false;
    bool demo = false;
    std::optional<Format> format; // --format, over the output's extension
    PngCompression compression;
    int width = 0, height = 0;    // --width, --height; 0 when not given
    double fps = 0;               // --fps; 0 when not given
    bool no_clobber = false;
    std::string output_dir;  // -o: every operand is an input
    std::string output_stem; // one file of a batch: its output without extension
    std::vector<std::string> operands;
};

extern const char *const format_names;

// A format by its name, in any case; throws Failure (a usage error).
Format parse_format(const std::string &name);

// Returns nothing when --help or --version was answered.
std::optional<Options> parse_arguments(int argc, char **argv);

} // namespace tessapint
