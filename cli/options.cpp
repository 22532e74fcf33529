#include "cli/options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "cli/help_text.h"
#include "formats/failure.h"
#include "formats/size_limits.h"
#include "system/usable_cpus.h"

namespace tessapint {

const char *const format_names = "png, gif or y4m";

Format parse_format(const std::string &name)
{
    std::string lower;
    for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "png")
        return Format::png;
    if (lower == "gif")
        return Format::gif;
    if (lower == "y4m")
        return Format::y4m;
    throw Failure(FailureKind::usage,
                  "unknown format '" + name + "': the formats are " + format_names);
}

namespace {

int parse_jobs(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long jobs = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || jobs < 1 || jobs > 256)
        throw Failure(FailureKind::usage,
                      std::string("--jobs takes a whole number from 1 to 256, not '") + text + "'");
    return static_cast<int>(jobs);
}

int parse_side(const char *text, const char *option)
{
    char *end = nullptr;
    errno = 0;
    const long side = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || side < 1 || side > max_side)
        throw Failure(FailureKind::usage, std::string(option) +
                                              " takes a whole number of pixels from 1 to " +
                                              std::to_string(max_side) + ", not '" + text + "'");
    return static_cast<int>(side);
}

double parse_fps(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const double fps = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(fps >= 0.01 && fps <= 1000))
        throw Failure(FailureKind::usage,
                      std::string("--fps takes a number of frames a second from 0.01 to 1000, "
                                  "not '") +
                          text + "'");
    return fps;
}

} // namespace

// Returns nothing when --help or --version was answered.
std::optional<Options> parse_arguments(int argc, char **argv)
{
    enum {
        light = 256, left_half, jobs, quiet, help, version, demo, through_plugin, format,
        compression, width, height, fps, no_clobber, output_dir
    };
    static const option long_options[] = {
        {"light", no_argument, nullptr, light},   {"left-half", no_argument, nullptr, left_half},
        {"jobs", required_argument, nullptr, jobs}, {"quiet", no_argument, nullptr, quiet},
        {"help", no_argument, nullptr, help},     {"version", no_argument, nullptr, version},
        {"demo", no_argument, nullptr, demo},
        {"through-plugin", no_argument, nullptr, through_plugin},
        {"format", required_argument, nullptr, format},
        {"compression", required_argument, nullptr, compression},
        {"width", required_argument, nullptr, width},
        {"height", required_argument, nullptr, height},
        {"fps", required_argument, nullptr, fps},
        {"no-clobber", no_argument, nullptr, no_clobber},
        {"output-dir", required_argument, nullptr, output_dir},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0;
    optind = 0; // also resets getopt's state, so this can run more than once
    int c;
    while ((c = getopt_long(argc, argv, "hVno:", long_options, nullptr)) != -1) {
        switch (c) {
        case light: options.filter.light = true; break;
        case left_half: options.filter.left_half = true; break;
        case through_plugin: options.filter.through_plugin = true; break;
        case format: options.format = parse_format(optarg); break;
        case compression: options.compression = parse_png_compression(optarg); break;
        case jobs: options.jobs = parse_jobs(optarg); break;
        case quiet: options.quiet = true; break;
        case width: options.width = parse_side(optarg, "--width"); break;
        case height: options.height = parse_side(optarg, "--height"); break;
        case fps: options.fps = parse_fps(optarg); break;
        case 'n':
        case no_clobber: options.no_clobber = true; break;
        case 'o':
        case output_dir:
            if (*optarg == '\0')
                throw Failure(FailureKind::usage, "-o needs a folder (see --help)");
            options.output_dir = optarg;
            break;
        case demo: options.demo = true; break;
        case 'h':
        case help: print_answer(usage_text, "help"); return std::nullopt;
        case 'V':
        case version: print_answer(version_text, "version"); return std::nullopt;
        default:
            if (optopt == 'o')
                throw Failure(FailureKind::usage, "-o needs a folder (see --help)");
            for (const option &known : long_options)
                if (known.name != nullptr && known.has_arg == required_argument &&
                    optopt == known.val)
                    throw Failure(FailureKind::usage,
                                  std::string("--") + known.name + " needs a value (see --help)");
            // An unknown letter, maybe inside a group such as -xV, is in
            // optopt; an unknown long option is the word getopt just passed.
            throw Failure(FailureKind::usage,
                          "unknown option " +
                              (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                           : std::string(argv[optind - 1])) +
                              " (see --help)");
        }
    }
    for (int i = optind; i < argc; ++i)
        options.operands.emplace_back(argv[i]);
    const size_t wanted = options.demo ? 1 : 2;
    if (!options.output_dir.empty()) {
        if (options.demo)
            throw Failure(FailureKind::usage, "--demo takes no -o (see --help)");
        if (options.operands.empty())
            throw Failure(FailureKind::usage, "-o needs at least one INPUT (see --help)");
    } else if (options.operands.size() != wanted) {
        throw Failure(FailureKind::usage,
                      options.demo ? "--demo takes one operand, the OUTPUT.png (see --help)"
                                   : "expected INPUT and OUTPUT, or INPUT... -o DIR (see --help)");
    }
    if (options.jobs == 0)
        options.jobs = usable_cpus();
    options.compression.threads = options.jobs;
    return options;
}

} // namespace tessapint
