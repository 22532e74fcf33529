/*
 * Holds the texts of --help and --version and prints either to standard output. The version line
 * is a string literal, and the help lists the usage forms and every option with its meaning.
 * Printing reports a failed write as an output_unwritable Failure, so a help sent into a full disk
 * or a closed pipe ends with an error instead of passing silently.
 */
#include "cli/help_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/failure.h"
#include "tessapint_version.h"

namespace tessapint {

// The version macro is joined to the literals at compile time, so this is one constant string
// ending in a newline.
const char *const version_text = "tessapint " TESSAPINT_VERSION "\n";

// help2man makes the man page from this text: an option's description that
// goes on to the next line must go on in the column where it started.
const char *const usage_text =
    "Usage: tessapint [OPTIONS] INPUT OUTPUT\n"
    "  or:  tessapint [OPTIONS] INPUT... -o DIR\n"
    "  or:  tessapint [OPTIONS] [INPUT...] --files-from LIST -o DIR\n"
    "  or:  tessapint [OPTIONS] --demo OUTPUT.png|OUTPUT.gif\n"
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
    "  --demo        dither a built-in test card into OUTPUT (PNG or GIF)\n"
    "  --format F    write F (png, gif or y4m) whatever the output's name\n"
    "  --compression C  PNG compression: a level from 1 (fastest) to 12\n"
    "                   (smallest), or fast (1), default (7) or small (12)\n"
    "  --width W, --height H  scale to W pixels wide and/or H high\n"
    "                         before dithering (Lanczos); with one of\n"
    "                         them, the aspect is kept\n"
    "  --fps N       at most N frames a second for a video: frames are dropped\n"
    "                evenly (GIF shows at most 50)\n"
    "  -o, --output-dir DIR  write each INPUT into DIR, named after it\n"
    "                        with the format's extension: --format, else\n"
    "                        .png for a picture and .gif for a video;\n"
    "                        files are spread over the jobs; an INPUT\n"
    "                        whose output would be an INPUT or an earlier\n"
    "                        INPUT's output fails, and the others go on\n"
    "  --files-from LIST  with -o, also the INPUTs named in LIST ('-'\n"
    "                     for standard input), one a line, after those\n"
    "                     on the command line; an empty LIST is a batch\n"
    "                     of none\n"
    "  -0, --null    the names in LIST each end in a NUL byte, not a\n"
    "                newline (find -print0): any name can be listed\n"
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

// `what` only names the text in the message: "help" gives "cannot write the help: " and then the
// system's reason.
void print_answer(const char *text, const char *what)
{
    // The flush is checked too: fputs can succeed into stdout's buffer, and the write then fail
    // only when the buffer is flushed. errno is read at once, before any other call can change it.
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) != 0)
        throw Failure(FailureKind::output_unwritable,
                      std::string("cannot write the ") + what + ": " + std::strerror(errno));
}

} // namespace tessapint
