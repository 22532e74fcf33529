/*
 * Turns the command line into Options, reporting every bad value or bad combination as a usage
 * Failure rather than as a getopt message. parse_arguments walks argv with getopt_long and
 * converts each option's text through the small parse_ helpers. It then gathers the operands and
 * checks how they combine with -o, --demo, --files-from and -0. With --files-from, read_list reads
 * the whole list, split_name_list cuts it into names, and the names are appended after the
 * command-line operands. --help and --version are answered as soon as getopt reaches them and end
 * parsing with no Options.
 */
#include "cli/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/help_text.h"
#include "formats/failure.h"
#include "formats/size_limits.h"
#include "system/usable_cpus.h"

namespace tessapint {

// Quoted in parse_format's error; it names the three formats that the comparisons below accept.
const char *const format_names = "png, gif or y4m";

Format parse_format(const std::string &name)
{
    // Lowercasing first makes the match case-insensitive: "PNG", "Png" and "png" all give
    // Format::png.
    std::string lower;
    // The cast to unsigned char keeps std::tolower's argument in its valid range; a negative char
    // would be outside it.
    for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "png")
        return Format::png;
    if (lower == "gif")
        return Format::gif;
    if (lower == "y4m")
        return Format::y4m;
    // Anything else is a usage error, and the message quotes the name as typed, not lowercased.
    throw Failure(FailureKind::usage,
                  "unknown format '" + name + "': the formats are " + format_names);
}

namespace {

// Parses --jobs as a base-10 whole number from 1 to 256.
int parse_jobs(const char *text)
{
    char *end = nullptr;
    // errno is cleared first because strtol only sets it on overflow, so a stale value would
    // reject a good number.
    errno = 0;
    const long jobs = std::strtol(text, &end, 10);
    // Rejects overflow, text with no digits, anything after the number ("4x") and values outside
    // 1..256. strtol itself allows leading spaces and a sign, so " +4" passes as 4.
    if (errno != 0 || end == text || *end != '\0' || jobs < 1 || jobs > 256)
        throw Failure(FailureKind::usage,
                      std::string("--jobs takes a whole number from 1 to 256, not '") + text + "'");
    return static_cast<int>(jobs);
}

// Makes the same checks as parse_jobs, bounded by max_side instead. option names the flag in the
// message, so --width and --height share this function.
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

// Unlike the whole-number options, --fps may be fractional, such as "29.97".
double parse_fps(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const double fps = std::strtod(text, &end);
    // The range test is negated so that NaN, which fails every comparison, is rejected too: "nan"
    // parses without error, but !(nan >= 0.01 && nan <= 1000) is true. "inf" fails the upper
    // bound.
    if (errno != 0 || end == text || *end != '\0' || !(fps >= 0.01 && fps <= 1000))
        throw Failure(FailureKind::usage,
                      std::string("--fps takes a number of frames a second from 0.01 to 1000, "
                                  "not '") +
                          text + "'");
    return fps;
}

// The whole list, from a file or standard input ("-").
std::string read_list(const std::string &list)
{
    // name starts every error message, so the user sees which list failed.
    const std::string name = "--files-from " + (list == "-" ? "standard input" : list);
    // "-" reuses standard input, which is never opened here; O_CLOEXEC keeps an opened list's
    // descriptor out of any program started later.
    const int fd = list == "-" ? STDIN_FILENO : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(FailureKind::input_unreadable,
                      name + ": cannot open: " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    // Reads in 64 KiB chunks until read returns 0 at end of file, holding the whole list in
    // memory.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            // Only a descriptor opened here is closed, both on error and at the end; standard
            // input is left open.
            if (fd != STDIN_FILENO)
                ::close(fd);
            throw Failure(FailureKind::input_unreadable,
                          name + ": cannot read: " + std::strerror(error));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    if (fd != STDIN_FILENO)
        ::close(fd);
    return bytes;
}

// Both stdin checks in parse_arguments, the one before the list is read and the one after, share
// this message.
const char *const stdin_twice =
    "standard input cannot be both the list of --files-from and an input";

} // namespace

std::vector<std::string> split_name_list(const std::string &bytes, bool null_separated,
                                         const std::string &list_name)
{
    // No file name holds a NUL byte: a list of lines that does was meant
    // for -0, and read as lines it would give names that are not there.
    if (!null_separated && bytes.find('\0') != std::string::npos)
        throw Failure(FailureKind::usage,
                      "--files-from " + (list_name == "-" ? "standard input" : list_name) +
                          " holds NUL bytes: a list of names that each end in one needs -0");
    const char end = null_separated ? '\0' : '\n';
    std::vector<std::string> names;
    // For "a\n\nb", the first stop is 1 and gives "a". From start 2 the stop is 2, an empty name
    // that is skipped. From start 3 no end is found, so stop is 4 and gives "b", and start 5 ends
    // the loop. A final newline therefore adds no empty name.
    for (size_t start = 0; start < bytes.size();) {
        size_t stop = bytes.find(end, start);
        if (stop == std::string::npos)
            stop = bytes.size();
        if (stop > start)
            names.push_back(bytes.substr(start, stop - start));
        start = stop + 1;
    }
    return names;
}

// Returns nothing when --help or --version was answered.
std::optional<Options> parse_arguments(int argc, char **argv)
{
    // Long-only options take values from 256 up, above any byte a short option letter can be, so
    // one switch can handle both kinds.
    enum {
        light = 256, left_half, jobs, quiet, help, version, demo, through_plugin, format,
        compression, width, height, fps, no_clobber, output_dir, files_from, null
    };
    // The all-null entry ends the table, as getopt_long requires. Each flag pointer is nullptr, so
    // getopt_long returns the option's val.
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
        {"files-from", required_argument, nullptr, files_from},
        {"null", no_argument, nullptr, null},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // opterr = 0 silences getopt's own messages; every problem is reported as a Failure from the
    // default case instead.
    opterr = 0;
    optind = 0; // also resets getopt's state, so this can run more than once
    int c;
    // In "hVno:0" only o takes an argument. Each short option shares a case below with its long
    // form.
    while ((c = getopt_long(argc, argv, "hVno:0", long_options, nullptr)) != -1) {
        switch (c) {
        case light: options.filter.light = true; break;
        case left_half: options.filter.left_half = true; break;
        case through_plugin: options.filter.through_plugin = true; break;
        // Each value is parsed when it is met, so a bad one throws at once, and a repeated option
        // overrides the earlier value.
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
        case files_from:
            if (*optarg == '\0')
                throw Failure(FailureKind::usage, "--files-from needs a list (see --help)");
            options.files_from = optarg;
            break;
        case '0':
        case null: options.null_separated = true; break;
        case demo: options.demo = true; break;
        case 'h':
        // Help and version are answered when getopt reaches them, so the options before them are
        // already parsed: "--jobs x --help" fails on --jobs, while "--help --jobs x" prints the
        // help.
        case help: print_answer(usage_text, "help"); return std::nullopt;
        case 'V':
        case version: print_answer(version_text, "version"); return std::nullopt;
        // getopt_long returns '?' both for an unknown option and for a missing argument; optopt
        // tells the two apart.
        default:
            // This is -o given last on the line with no folder after it.
            if (optopt == 'o')
                throw Failure(FailureKind::usage, "-o needs a folder (see --help)");
            // For a long option that lacks its argument, optopt holds the option's val, so
            // searching the table names the option that needs a value.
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
    // getopt_long, as the GNU one does by default, has moved the operands behind the options, so
    // everything from optind on is an operand wherever it stood on the line.
    for (int i = optind; i < argc; ++i)
        options.operands.emplace_back(argv[i]);
    // With --demo the only operand is the OUTPUT; otherwise, without -o, an INPUT and an OUTPUT
    // are expected.
    const size_t wanted = options.demo ? 1 : 2;
    // These checks run after all options are seen, so the order of flags on the line does not
    // matter.
    if (options.null_separated && options.files_from.empty())
        throw Failure(FailureKind::usage, "-0 (--null) goes with --files-from (see --help)");
    if (!options.files_from.empty() && options.output_dir.empty())
        throw Failure(FailureKind::usage, "--files-from needs -o DIR (see --help)");
    if (!options.output_dir.empty()) {
        if (options.demo)
            throw Failure(FailureKind::usage, "--demo takes no -o (see --help)");
        if (!options.files_from.empty()) {
            // Checked before the list is read, so that nothing of standard
            // input is taken for a list that would be refused.
            const bool from_stdin = options.files_from == "-";
            for (const std::string &operand : options.operands)
                if (from_stdin && operand == "-")
                    throw Failure(FailureKind::usage, stdin_twice);
            // read_list throws input_unreadable when it cannot open or read the list.
            const std::vector<std::string> listed = split_name_list(
                read_list(options.files_from), options.null_separated, options.files_from);
            for (const std::string &name : listed)
                if (from_stdin && name == "-")
                    throw Failure(FailureKind::usage, stdin_twice);
            options.operands.insert(options.operands.end(), listed.begin(), listed.end());
        } else if (options.operands.empty()) {
            throw Failure(FailureKind::usage, "-o needs at least one INPUT (see --help)");
        }
    } else if (options.operands.size() != wanted) {
        throw Failure(FailureKind::usage,
                      options.demo ? "--demo takes one operand, the OUTPUT.png (see --help)"
                                   : "expected INPUT and OUTPUT, or INPUT... -o DIR (see --help)");
    }
    // 0 means --jobs was not given, since parse_jobs never returns 0; a given value is kept.
    if (options.jobs == 0)
        options.jobs = usable_cpus();
    // PNG compression uses as many threads as the pipeline has jobs.
    options.compression.threads = options.jobs;
    return options;
}

} // namespace tessapint
