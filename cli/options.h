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
    std::string files_from;  // --files-from: a list of more inputs for -o
    bool null_separated = false; // -0: the list's names each end in a NUL byte
    // With --files-from, the list's names follow the command line's.
    std::vector<std::string> operands;
};

extern const char *const format_names;

// A format by its name, in any case; throws Failure (a usage error).
Format parse_format(const std::string &name);

// The names in a --files-from list, in order: each ends in a newline, or a
// NUL byte with -0; the last may have no end, and empty names are skipped.
// A NUL byte in a list of lines is a usage error.
std::vector<std::string> split_name_list(const std::string &bytes, bool null_separated,
                                         const std::string &list_name);

// Returns nothing when --help or --version was answered. Reads a
// --files-from list.
std::optional<Options> parse_arguments(int argc, char **argv);

} // namespace tessapint
