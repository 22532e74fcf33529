/*
 * Command-line converter: parses the options, chooses the input's reader from its first bytes and
 * the output's format from --format or the output name, then dithers with FrameFilter and writes
 * PNG, GIF or Y4M. tool_main calls parse_arguments, then either run (one INPUT and OUTPUT, or
 * --demo) or run_batch with a Batch whose convert callback calls convert once per input with a
 * per-file copy of Options. convert sends PNGs to process_png, unscaled Y4M to process_y4m, and
 * everything else to process_av. Each processing step raises a Failure, which tool_main turns into
 * a message on standard error and an exit status.
 */
#include "cli/tool.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "cli/av_loader.h"
#include "cli/av_video.h"
#include "cli/batch.h"
#include "cli/frame_selection.h"
#include "cli/frames_in_flight.h"
#include "formats/big_buffer.h"
#include "formats/failure.h"
#include "cli/ordered_pipeline.h"
#include "formats/output_file.h"
#include "cli/frame_filter.h"
#include "formats/gif_io.h"
#include "formats/png_io.h"
#include "cli/test_card.h"
#include "formats/y4m.h"
#include "tessapint_version.h"

namespace tessapint {
namespace {

// TESSAPINT_VERSION is pasted in by string-literal concatenation, so the text is fixed when the
// program is compiled.
constexpr const char *version_text = "tessapint " TESSAPINT_VERSION "\n";

// help2man makes the man page from this text: an option's description that
// goes on to the next line must go on in the column where it started.
constexpr const char *usage_text =
    "Usage: tessapint [OPTIONS] INPUT OUTPUT\n"
    "  or:  tessapint [OPTIONS] INPUT... -o DIR\n"
    "  or:  tessapint [OPTIONS] --demo OUTPUT.png\n"
    "Reduces a picture or a video to the 216-colour palette with error\n"
    "diffusion, as the Tessapint filter does inside the editor. Inputs: PNG,\n"
    "JPEG, WebP, GIF, BMP, TIFF and other pictures; MP4, MOV, MKV, WebM, AVI\n"
    "and Y4M videos and animations (through FFmpeg's libraries). The input's\n"
    "format is read from its content, the output's from its extension: .png\n"
    "or .gif for an image, .gif (animated) or .y4m for a video. '-' is standard\n"
    "input or output (PNG for a picture, GIF for a video, Y4M for Y4M).\n"
    "\n"
    "  --light       use the light Floyd-Steinberg kernel instead of\n"
    "                Jarvis-Judice-Ninke\n"
    "  --left-half   filter only the left half; the right half is untouched\n"
    "  --jobs N      video frames processed at once (default: the CPUs this\n"
    "                process may use)\n"
    "  --demo        dither a built-in test card into OUTPUT.png\n"
    "  --format F    write F (png, gif or y4m) whatever the output's name\n"
    "  --compression C  PNG compression: a level from 1 (fastest) to 12\n"
    "                   (smallest), or fast (1), default (10) or small (12)\n"
    "  --width W, --height H  scale to W pixels wide and/or H high\n"
    "                         before dithering (Lanczos); with one of\n"
    "                         them, the aspect is kept\n"
    "  --fps N       at most N frames a second for a video: frames are dropped\n"
    "                evenly (GIF shows at most 50)\n"
    "  -o, --output-dir DIR  write each INPUT into DIR, named after it\n"
    "                        with the format's extension: --format, else\n"
    "                        .png for a picture and .gif for a video;\n"
    "                        files are spread over the jobs\n"
    "  -n, --no-clobber  leave an existing output as it is, and say so\n"
    "  --through-plugin  call the plug-in's own frame callback for every\n"
    "                    frame (the same output, several times slower)\n"
    "  --quiet       no progress line\n"
    "  -h, --help    show this help\n"
    "  -V, --version  show the version\n"
    "\n"
    "PNG output is a palette image when the colours fit 256 entries, else\n"
    "8-bit RGB (RGBA with transparency). GIF animations loop forever.\n"
    "Y4M output is 4:4:4 with the input's frame rate, aspect and range.\n"
    "Exit status: 0 on success, 1 on a processing error, 2 on a usage error.\n";

// The three formats this tool can write; inputs are read in more formats than these.
enum class Format { png, gif, y4m };

// Everything parse_arguments gathers. batch_of copies it once per input and changes the copy's
// operands, output_stem, jobs, compression threads and quiet.
struct Options {
    FilterOptions filter;
    // Stays 0 only while parsing; parse_arguments then sets it to usable_cpus(), so later code
    // sees at least 1.
    int jobs = 0;
    bool quiet = false;
    bool demo = false;
    std::optional<Format> format; // --format, over the output's extension
    // Its threads field is set to jobs by parse_arguments, and in a batch to each file's share of
    // the jobs.
    PngCompression compression;
    int width = 0, height = 0;    // --width, --height; 0 when not given
    double fps = 0;               // --fps; 0 when not given
    bool no_clobber = false;
    std::string output_dir;  // -o: every operand is an input
    // Empty outside a batch; when set, output_target builds the path from it and ignores
    // operands[1].
    std::string output_stem; // one file of a batch: its output without extension
    // After parsing: one operand with --demo, two for INPUT OUTPUT, one or more with -o.
    std::vector<std::string> operands;
};

// Shared by the usage messages of parse_format and output_format so both list the same names.
constexpr const char *format_names = "png, gif or y4m";

// The match ignores case, so "PNG", "Gif" and "y4m" are all accepted; any other name, including an
// empty one, is a usage error.
Format parse_format(const std::string &name)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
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

// The format to write: --format, else the output's extension, else (for
// standard output, a device or a pipe) the input's own.
Format output_format(const Options &options, const std::string &output, Format input)
{
    // An explicit --format wins even over "-" or a device.
    if (options.format)
        return *options.format;
    // "-", or an existing path that is neither a regular file nor a directory (a FIFO or a
    // character device), takes the input's own format. A path that does not exist yet, or a
    // regular file, goes on to the extension test.
    struct stat st;
    if (output == "-" || (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                          !S_ISDIR(st.st_mode)))
        return input;
    // The last dot only counts as an extension if it comes after the last slash: "out.GIF" gives
    // gif, while "run.d/out" has no extension and is rejected.
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        throw Failure(FailureKind::usage, "cannot tell the format of " + output +
                                              " from its name: end it in .png, "
                                              ".gif or .y4m, or give --format");
    // parse_format's own message would name only the extension, so it is replaced by one that
    // names the whole output path.
    try {
        return parse_format(output.substr(dot + 1));
    } catch (const Failure &) {
        throw Failure(FailureKind::usage, "cannot write " + output + ": the output formats are " +
                                              format_names + " (by extension, or --format)");
    }
}

// The result of output_target: the path to write and the format to write it in.
struct Target {
    Format format;
    std::string path;
};

// Any value that is not png or gif gives "y4m", so the three enumerators map to three distinct
// extensions.
const char *extension(Format format)
{
    return format == Format::png ? "png" : format == Format::gif ? "gif" : "y4m";
}

// Where to write and in which format, for an input whose own format is
// `natural`: OUTPUT, or in a batch the file's stem with the extension of
// --format, else of PNG for a picture and GIF for a video.
Target output_target(const Options &options, Format natural)
{
    // Without a batch stem, OUTPUT is operands[1] and its format comes from output_format. The
    // no-clobber test for that case is made earlier, in run.
    if (options.output_stem.empty())
        return {output_format(options, options.operands[1], natural), options.operands[1]};
    // In a batch, a Y4M input defaults to GIF rather than Y4M. For example, stem "out/clip" from a
    // Y4M input with no --format gives "out/clip.gif".
    const Format format = options.format.value_or(natural == Format::y4m ? Format::gif : natural);
    Target target{format, options.output_stem + "." + extension(format)};
    // Only a batch output is checked here against its input and for --no-clobber, because only
    // here is the path first known. KeptExisting then stops this one file.
    refuse_same_file(options.operands[0], target.path);
    if (options.no_clobber && std::filesystem::exists(target.path))
        throw KeptExisting(target.path);
    return target;
}

// Still images become PNG or GIF, videos Y4M or GIF.
void check_format_fits(Format output, bool video)
{
    // Called after output_target and before any reading or writing, so a wrong pairing fails as a
    // usage error with nothing written.
    if (video && output == Format::png)
        throw Failure(FailureKind::usage, "a video cannot be written as PNG: write .y4m or .gif");
    if (!video && output == Format::y4m)
        throw Failure(FailureKind::usage, "an image cannot be written as Y4M: write .png or .gif");
}

// strtol with errno and the end pointer rejects overflow, an empty text ("") and trailing
// characters ("4x"); the range check rejects 0, negatives and anything above 256.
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

// The same checks as parse_jobs, with max_side as the upper bound and the option's name in the
// message.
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

// The range test is written as a negation so that NaN, which fails every comparison, is rejected
// too. "inf" fails the upper bound.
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

// The help or the version on standard output, which may be full or closed.
void print_answer(const char *text, const char *what)
{
    // fflush is checked as well as fputs, because a write error on buffered stdout may only show
    // when the buffer is flushed.
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) != 0)
        throw Failure(FailureKind::output_unwritable,
                      std::string("cannot write the ") + what + ": " + std::strerror(errno));
}

// Returns nothing when --help or --version was answered.
std::optional<Options> parse_arguments(int argc, char **argv)
{
    // Values start at 256 so that no long-option code can equal a short option letter such as 'h'
    // or 'o', which are below 256 and share the same switch.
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
    // With opterr at 0, getopt prints nothing itself. Unknown options and missing values return
    // '?' and reach the default case, which builds the messages below.
    opterr = 0;
    optind = 0; // also resets getopt's state, so this can run more than once
    int c;
    // Short options: -h, -V and -n take no value, and -o takes one.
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
        // The short and long spellings of an option fall through to one case, so they behave the
        // same.
        case 'n':
        case no_clobber: options.no_clobber = true; break;
        case 'o':
        case output_dir:
            // An empty -o "" is refused here; a missing value entirely goes to the default case.
            if (*optarg == '\0')
                throw Failure(FailureKind::usage, "-o needs a folder (see --help)");
            options.output_dir = optarg;
            break;
        case demo: options.demo = true; break;
        case 'h':
        // Help and version return at once: later options and operands are not checked.
        case help: print_answer(usage_text, "help"); return std::nullopt;
        case 'V':
        case version: print_answer(version_text, "version"); return std::nullopt;
        default:
            // For a missing value, getopt sets optopt to the option's letter or to its long-option
            // code, so it is compared with 'o' and then with each long option that takes a value.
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
    // Operands are whatever follows the options, taken in their order.
    for (int i = optind; i < argc; ++i)
        options.operands.emplace_back(argv[i]);
    // With -o, any number of operands (at least one) are all inputs, so the count check below
    // applies only without it.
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
    // Set after the default jobs is chosen, so PNG compression uses the same thread count as the
    // frame pipeline.
    options.compression.threads = options.jobs;
    return options;
}

// An open input stream: standard input for "-", otherwise a file this object opens and closes. It
// also records the file's size when it is a regular file, which the readers use to pick between
// random access and streaming.
class Input {
public:
    explicit Input(const std::string &path) : path_(path)
    {
        // Standard input is borrowed: owned_ stays false, so the destructor leaves it open, and
        // size_ stays -1, which makes it a stream.
        if (path == "-") {
            file_ = stdin;
            return;
        }
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_)
            throw Failure(FailureKind::input_unreadable,
                          "cannot open " + path + ": " + std::strerror(errno));
        // Set right after a successful open, so the destructor closes the file even when the
        // checks below throw after a fully built object. A constructor that throws runs no
        // destructor, though, so on those paths the file stays open.
        owned_ = true;
        // What was opened, not what the name meant a moment before.
        struct stat st;
        if (::fstat(::fileno(file_), &st) != 0)
            throw Failure(FailureKind::input_unreadable,
                          "cannot open " + path + ": " + std::strerror(errno));
        // Opening a directory for reading can succeed, so it is rejected here with a clearer
        // message. FIFOs and devices keep size_ at -1 and are read as streams.
        if (S_ISDIR(st.st_mode))
            throw Failure(FailureKind::input_unreadable, path + " is a directory");
        if (S_ISREG(st.st_mode))
            size_ = st.st_size;
        // Large reads: a 1080p frame is several MiB.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~Input()
    {
        if (owned_)
            std::fclose(file_);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    std::FILE *file() const { return file_; }
    const std::string &path() const { return path_; }
    long long size() const { return size_; } // -1 when not a regular file

    // stdio's error flag is sticky, so a failed read anywhere earlier shows up at the next call of
    // this.
    void check_read_error() const
    {
        if (std::ferror(file_))
            throw Failure(FailureKind::input_unreadable,
                          "cannot read " + path_ + ": " + std::strerror(errno));
    }

private:
    std::string path_;
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    long long size_ = -1;
};

// The size a width x height picture is scaled to: --width and --height, or
// the one given with the aspect kept; the picture's own size without them.
std::pair<int, int> scaled_size(const Options &options, int width, int height)
{
    // Both sides given: the aspect ratio is not kept.
    if (options.width > 0 && options.height > 0)
        return {options.width, options.height};
    // The other side is rounded to the nearest pixel by adding half the divisor. For example,
    // 1920x1080 with --width 960 gives (1080*960+960)/1920 = 540. The long long avoids overflow,
    // and max(1, ...) keeps a very flat picture at least 1 pixel high.
    if (options.width > 0)
        return {options.width,
                static_cast<int>(std::max(1LL, (static_cast<long long>(height) * options.width +
                                                width / 2) / width))};
    if (options.height > 0)
        return {static_cast<int>(std::max(1LL, (static_cast<long long>(width) * options.height +
                                                height / 2) / height)),
                options.height};
    return {width, height};
}

// Chooses the paths: a PNG is scaled after it is read, and a Y4M that needs scaling goes through
// FFmpeg instead of the direct Y4M reader.
bool scaling(const Options &options) { return options.width > 0 || options.height > 0; }

// Largest PNG file read into memory.
constexpr size_t max_png_file = size_t{1} << 30;

// commit is reached only after the encoder returns; when write_gif_image or write_png throws, the
// exception leaves before commit.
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

// A regular file whole, read from its start into one buffer of its size
// (not zero-filled, on huge pages when large), whatever stdio has read.
Bytes read_regular_file(const Input &input)
{
    // Precondition: the input is a regular file (size at least 0), because a size of -1 would cast
    // to a huge unsigned value and be rejected as too large. pread works from offset 0 and does
    // not use or move the stdio position, so any bytes stdio has buffered do not matter.
    const int fd = ::fileno(input.file());
    if (static_cast<unsigned long long>(input.size()) > max_png_file)
        throw Failure(FailureKind::input_too_large,
                      input.path() + " is over 1 GiB, too large for a PNG this tool reads");
    Bytes file(static_cast<size_t>(input.size()));
    size_t got = 0;
    // The loop reads until pread returns 0. A file that shrank ends early and is cut down to the
    // bytes read; a file that grew is extended one byte per probe, up to the same 1 GiB limit.
    for (;;) {
        uint8_t past_end;
        // Once the size read earlier is filled, one byte more tells whether
        // the file has grown since.
        const bool full = got == file.size();
        const ssize_t n = full ? ::pread(fd, &past_end, 1, static_cast<off_t>(got))
                               : ::pread(fd, file.data() + got, file.size() - got,
                                         static_cast<off_t>(got));
        // A read interrupted by a signal is retried; any other error is a read failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure(FailureKind::input_unreadable,
                          "cannot read " + input.path() + ": " + std::strerror(errno));
        if (n == 0)
            break;
        if (full) {
            if (file.size() >= max_png_file)
                throw Failure(FailureKind::input_too_large,
                              input.path() + " is over 1 GiB, too large for a PNG this tool reads");
            file.push_back(past_end);
            ++got;
            continue;
        }
        got += static_cast<size_t>(n);
    }
    // Only shrinks: got never goes beyond the buffer's size, because each byte past the first size
    // is added with push_back.
    file.resize(got);
    return file;
}

// Standard input or a pipe, after the `start` already read from it.
Bytes read_stream(Input &input, std::span<const uint8_t> start)
{
    // start holds the bytes convert already took from the stream to sniff the format. They are put
    // back in front so read_png sees the whole file.
    Bytes file(start.begin(), start.end());
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, input.file())) > 0) {
        file.insert(file.end(), chunk, chunk + got);
        // Checked after each 64 KiB chunk, so memory stops growing about one chunk past the limit.
        if (file.size() > max_png_file)
            throw Failure(FailureKind::input_too_large,
                          input.path() + " is over 1 GiB, too large for a PNG this tool reads");
    }
    input.check_read_error();
    return file;
}

// A PNG from a regular file, or from a stream after its `stream_start`.
void process_png(Input &input, const std::vector<uint8_t> *stream_start, const Options &options)
{
    // The target is chosen, and no-clobber and same-file checks made, before the possibly large
    // file is read.
    const Target target = output_target(options, Format::png);
    const Format format = target.format;
    check_format_fits(format, false);
    // A null stream_start means a regular file, read whole from offset 0 no matter what has been
    // buffered.
    const Bytes file = stream_start ? read_stream(input, *stream_start) : read_regular_file(input);

    Image image = read_png(file);
    // Scaling happens before dithering, so the dither pattern is made at the output size.
    if (scaling(options)) {
        const auto [width, height] = scaled_size(options, image.width, image.height);
        av_library().scale_image(image, width, height);
    }
    FrameFilter(options.filter).filter_image(image);
    write_image(image, target.path, format, options.compression);
}

// A single-line frame counter on standard error, updated at most every 200 ms with "\r" so that
// each update overwrites the last. A total of 0 or less prints the count without "/total".
class Progress {
public:
    Progress(bool shown, long long total) : shown_(shown), total_(total) {}
    void frame_done()
    {
        ++frames_;
        const auto now = std::chrono::steady_clock::now();
        // frames_ is counted even when hidden, because finish and the rate need it. last_shown_
        // starts at the clock's epoch, so the first frame is always shown.
        if (shown_ && now - last_shown_ > std::chrono::milliseconds(200)) {
            last_shown_ = now;
            show();
        }
    }
    void finish()
    {
        // With no frames done, nothing is printed and no line is left open.
        if (shown_ && frames_ > 0) {
            show();
            end_line();
        }
    }
    // A failure's message starts on a line of its own.
    ~Progress() { end_line(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    void end_line()
    {
        if (line_open_)
            std::fputc('\n', stderr);
        line_open_ = false;
    }
    void show()
    {
        line_open_ = true;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double fps = seconds > 0 ? frames_ / seconds : 0;
        if (total_ > 0)
            std::fprintf(stderr, "\rtessapint: %lld/%lld frames, %.1f fps ", frames_, total_, fps);
        else
            std::fprintf(stderr, "\rtessapint: %lld frames, %.1f fps ", frames_, fps);
        std::fflush(stderr);
    }

    bool shown_;
    long long total_;
    long long frames_ = 0;
    bool line_open_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_shown_{};
};

// Dithers a Y4M stream frame by frame through run_ordered, with steps that read, filter and write.
// It writes Y4M (a copy of the input header, with its rate changed when --fps drops frames) or an
// animated GIF with timed delays.
void process_y4m(Input &input, const Options &options)
{
    const Target target = output_target(options, Format::y4m);
    const Format format = target.format;
    check_format_fits(format, true);
    std::string line;
    const Y4mHeader header = read_y4m_header(input.file(), line);
    // header.width and header.height are multiplied in size_t so that large frames do not overflow
    // int.
    const size_t pixels = static_cast<size_t>(header.width) * header.height;

    long long total = -1;
    // The frame count for the progress line is only an estimate, for regular files: each frame
    // takes frame_bytes plus 6 bytes, the length of "FRAME\n". For example, a file of 10 +
    // line.size() + 3*(frame_bytes+6) bytes gives 3.
    if (input.size() > 0)
        total = (input.size() - 10 - static_cast<long long>(line.size())) /
                static_cast<long long>(header.frame_bytes() + 6);

    // A Y4M without a frame rate is taken as 25 fps, as ffmpeg takes it.
    const Ratio rate = header.frame_rate.value_or(Ratio{25, 1});
    // --fps drops frames evenly; the output then runs at that rate.
    const FrameSelector selector(options.fps, static_cast<double>(rate.numerator) / rate.denominator);
    // The output header copies the input's, so the aspect and range carry over, and only the rate
    // changes when frames are dropped.
    Y4mHeader written = header;
    if (selector.dropping())
        written.frame_rate = fps_ratio(options.fps);
    const Ratio output_rate = written.frame_rate.value_or(rate);
    std::optional<GifTiming> timing;
    // GifTiming is only made for GIF output, so timing is dereferenced below only when gif is also
    // set.
    if (format == Format::gif)
        timing.emplace(output_rate);
    long long frames_in = 0;
    OutputFile out(target.path);
    std::optional<GifWriter> gif;
    if (format == Format::gif)
        gif.emplace(out, header.width, header.height, dither_palette(), true);
    else
        out.write(output_header(written));
    const FrameFilter filter(options.filter);
    // The progress line is shown only on a terminal, so redirected standard error gets no "\r"
    // updates.
    Progress progress(!options.quiet && ::isatty(STDERR_FILENO), total);

    // A regular file is read by position: the reader thread only finds where
    // each frame's picture starts, and the workers read the pictures, at
    // once and into buffers of their own, so that reading never holds the
    // workers up. Anything else is read in order by the reader.
    const int fd = ::fileno(input.file());
    // ftello gives the position just after the header read through stdio, which is where the first
    // frame's search starts. A value of -1 selects the in-order stream path.
    long long next_frame = input.size() >= 0 ? ::ftello(input.file()) : -1;
    PipelineSteps steps;
    // Returns false at the end of the input. It loops past frames the selector drops, so only kept
    // frames reach the workers. frames_in counts every frame read, kept or not.
    steps.read = [&](FrameBuffers &frame) {
        for (;;) {
            if (next_frame >= 0) {
                const std::optional<long long> picture =
                    locate_y4m_frame(fd, input.path(), header, frames_in, next_frame);
                if (!picture)
                    return false;
                frame.position = *picture;
                next_frame = *picture + static_cast<long long>(header.frame_bytes());
            } else {
                const bool more = read_y4m_frame(input.file(), header, frames_in, frame.input);
                input.check_read_error();
                if (!more)
                    return false;
            }
            // Each frame covers [n, n+1) frame periods. At 25 fps, frame 3 runs from 0.12 s to
            // 0.16 s, and the selector uses that span to decide whether to keep it.
            const double seconds = static_cast<double>(rate.denominator) / rate.numerator;
            FrameTime time{static_cast<double>(frames_in) * seconds,
                           static_cast<double>(frames_in + 1) * seconds};
            ++frames_in;
            if (selector.keep(time))
                return true;
        }
    };
    steps.work = [&](FrameBuffers &frame) {
        const uint8_t *planes = frame.input.data();
        if (frame.position >= 0) {
            // thread_local gives each worker its own buffer, reused across frames, so workers
            // reading at once never share memory.
            thread_local std::vector<uint8_t> picture;
            size_frame_buffer(picture, header.frame_bytes());
            read_y4m_planes(fd, input.path(), header, frame.position, picture);
            planes = picture.data();
        }
        if (!gif) {
            // Y4M output is 4:4:4 with one byte per sample, so three planes of pixels bytes each.
            size_frame_buffer(frame.output, pixels * 3);
            filter.filter_planes(header, planes, frame.output.data());
            return;
        }
        // Every pixel of a dithered frame is one of the 216 colours, which
        // the animation's one colour table holds as they are. The worker
        // codes the frame's image data too, so the writer only concatenates.
        thread_local std::vector<uint8_t> rgb;
        size_frame_buffer(rgb, pixels * 3);
        filter.filter_planes_to_rgb(header, planes, rgb.data());
        // frame.index + 1 is passed to the GIF image coder with each frame's output.
        frame.output = dithered_gif_image(rgb.data(), header.width, header.height, frame.index + 1);
    };
    // Static, so the lambda writes the same string for every frame without building it again.
    static const std::string frame_line = "FRAME\n";
    steps.write = [&](const FrameBuffers &frame) {
        if (gif) {
            // A zero delay from GifTiming means the frame is not written. That happens when a GIF
            // would run faster than it can play, and those frames are counted as dropped.
            if (const int delay = timing->next())
                gif->add_image(frame.output, delay);
        } else {
            out.write(frame_line);
            out.write(frame.output);
        }
        progress.frame_done();
    };
    // The number of workers and the window of frames in flight come from the job count, the size
    // of one RGB frame and frame_memory_budget().
    const FramesInFlight limits = frames_in_flight(options.jobs, pixels * 3, frame_memory_budget());
    run_ordered(limits.workers, limits.window, steps);
    progress.finish();
    // Checked before finish and commit, so a GIF with no images is never committed.
    if (gif && timing->frames() == 0)
        throw Failure(FailureKind::no_frames,
                      input.path() + " has no frames, and a GIF needs at least one");
    if (gif)
        gif->finish();
    out.commit();
    // Printed after commit, once the file is written, using the rate actually written as the frame
    // rate.
    if (timing && timing->dropped() > 0)
        std::fprintf(stderr,
                     "tessapint: a GIF plays at most 50 fps: %lld of the %lld frames at %.4g fps "
                     "were dropped evenly\n",
                     timing->dropped(), timing->frames(),
                     static_cast<double>(output_rate.numerator) / output_rate.denominator);
}

// A picture or a video read through FFmpeg's libraries.
void process_av(Input &input, std::vector<uint8_t> start, const Options &options)
{
    // av is bound as a reference so the rest of the function does not go through the pointer; the
    // unique_ptr still owns the source until return.
    const std::unique_ptr<AvSource> source = av_library().open(
        input.file(), std::move(start), input.size() >= 0, input.path(), options.jobs);
    AvSource &av = *source;
    // Whether the source is animated decides the default output (GIF or PNG) and which formats are
    // allowed.
    const Target target = output_target(options, av.animated() ? Format::gif : Format::png);
    const Format format = target.format;
    check_format_fits(format, av.animated());
    if (scaling(options)) {
        const auto [width, height] = scaled_size(options, av.width(), av.height());
        // The output size is set before the first read, so frames arrive already scaled.
        av.set_output_size(width, height);
    }
    if (!av.animated()) {
        Image image;
        FrameTime time;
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
    // An animated source is handed whole to dither_av_video, which writes job.output itself. The
    // progress counter is updated through the frame_done callback.
    AvVideoJob job;
    job.output = target.path;
    job.gif = format == Format::gif;
    job.filter = options.filter;
    job.jobs = options.jobs;
    job.fps = options.fps;
    Progress progress(!options.quiet && ::isatty(STDERR_FILENO), av.frame_count());
    job.frame_done = [&] { progress.frame_done(); };
    const AvVideoResult result = dither_av_video(av, job);
    progress.finish();
    // The drop note is printed only when not quiet, and only when GIF timing really removed
    // frames.
    if (!options.quiet && result.dropped_for_gif && result.frames_written < result.frames_read)
        std::fprintf(stderr,
                     "tessapint: a GIF plays at most 50 fps: %lld of the %lld frames were "
                     "dropped evenly\n",
                     result.frames_read - result.frames_written, result.frames_read);
}

// Declared in advance because run calls convert, which is defined further down.
void convert(const Options &options);

// Handles the one-file and --demo cases after parsing. The batch case never reaches here.
void run(const Options &options)
{
    if (options.demo) {
        // A demo's default format is PNG, but "-" or a device with no --format also gets PNG, and
        // .gif is allowed too.
        const Format format = output_format(options, options.operands[0], Format::png);
        check_format_fits(format, false);
        Image card = make_test_card();
        FrameFilter(options.filter).filter_image(card);
        write_image(card, options.operands[0], format, options.compression);
        if (!options.quiet)
            std::fprintf(stderr, "tessapint: dithered the %dx%d test card into %s\n", card.width,
                         card.height, printable(options.operands[0]).c_str());
        return;
    }

    // Both checks run before the input is opened. "-" is left out of no-clobber because standard
    // output always exists.
    refuse_same_file(options.operands[0], options.operands[1]);
    if (options.no_clobber && options.operands[1] != "-" &&
        std::filesystem::exists(options.operands[1])) {
        std::fprintf(stderr, "tessapint: %s exists; left as it is (--no-clobber)\n",
                     printable(options.operands[1]).c_str());
        return;
    }
    convert(options);
}

// Reads operands[0], of any format, into its output.
void convert(const Options &options)
{
    // The input is sniffed from its first 9 bytes, the length of "YUV4MPEG2". A file shorter than
    // 9 bytes leaves fewer, so the Y4M test fails and the input goes to FFmpeg.
    Input input(options.operands[0]);
    std::vector<uint8_t> start(9);
    if (input.size() >= 0) {
        // A regular file is looked at without moving its offset, so that a
        // PNG is read whole in one go and anything else from its start.
        const ssize_t got = ::pread(::fileno(input.file()), start.data(), start.size(), 0);
        if (got > 0 && looks_like_png(std::span(start.data(), static_cast<size_t>(got)))) {
            process_png(input, nullptr, options);
            return;
        }
    }
    // For a stream this consumes the bytes, which is why start is passed on to process_png or
    // process_av. For a regular file, stdio is still at offset 0, so the same bytes are read again
    // from the start.
    start.resize(std::fread(start.data(), 1, start.size(), input.file()));
    input.check_read_error();
    if (looks_like_png(start)) {
        process_png(input, &start, options);
    } else if (start.size() == 9 && std::memcmp(start.data(), "YUV4MPEG2", 9) == 0 &&
               !scaling(options)) {
        process_y4m(input, options);
    } else {
        process_av(input, std::move(start), options);
    }
}

// Each input of `tessapint INPUT... -o DIR` converted on its own, the jobs
// shared out between the files converted at once.
Batch batch_of(const Options &options)
{
    // Runs when -o is given: every operand is an input, and run_batch calls batch.convert once per
    // input with the stem of its output.
    Batch batch;
    batch.inputs = options.operands;
    batch.folder = options.output_dir;
    batch.jobs = options.jobs;
    batch.quiet = options.quiet;
    // No more files run at once than there are jobs. For example, 8 jobs and 3 files gives 3 files
    // at once with 8/3 = 2 jobs each; 4 jobs and 10 files gives 1 job each.
    const int files_at_once =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(options.jobs), options.operands.size()));
    // options is captured by value, so each call works on its own copy and the caller's Options
    // can go out of scope.
    batch.convert = [options, files_at_once](const std::string &input, const std::string &stem) {
        Options one = options;
        // The empty second operand is never used as a path, because output_stem makes
        // output_target build the path instead.
        one.operands = {input, std::string()};
        one.output_stem = stem;
        one.jobs = std::max(1, options.jobs / files_at_once);
        one.compression.threads = one.jobs;
        // Each file's own progress line is turned off; batch.quiet passes the user's choice on to
        // run_batch.
        one.quiet = true;
        convert(one);
    };
    return batch;
}

} // namespace

int tool_main(int argc, char **argv)
{
    // Called before any output file can be opened.
    install_signal_cleanup();
    try {
        const std::optional<Options> options = parse_arguments(argc, argv);
        // With -o the batch takes over. Its return value is the exit status, and run is not
        // called.
        if (options && !options->output_dir.empty())
            return run_batch(batch_of(*options));
        if (options)
            run(*options);
        // Also reached after --help or --version, where parse_arguments returned nothing.
        return static_cast<int>(Exit::ok);
    } catch (const Failure &failure) {
        // The message goes through printable before it is printed, like other paths shown to the
        // user.
        std::fprintf(stderr, "tessapint: %s\n", printable(failure.message()).c_str());
        return static_cast<int>(failure.status());
    } catch (const std::bad_alloc &) {
        // Running out of memory counts as a processing error, not a usage error.
        std::fprintf(stderr, "tessapint: out of memory\n");
        return static_cast<int>(Exit::processing_error);
    }
}

} // namespace tessapint
