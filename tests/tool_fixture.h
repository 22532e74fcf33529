// Helpers for tests that run the tessapint command: a scratch folder, a way
// to run the tool (or any shell command) in it, ffmpeg and ffprobe as
// independent readers of what it wrote, giflib's reading of GIFs in-process,
// and small file utilities.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/image.h"

namespace tool_test {

struct RunResult {
    int status;
    std::string err;
};

// A tool process started without a shell, and how it ended.
struct Finished {
    int status;      // exit status, or 128 + the signal that killed it
    bool signalled;  // killed by a signal rather than exiting
    long max_rss_kib;
    std::string err;
};

class ToolTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `tessapint ARGS` in the scratch folder.
    RunResult tool(const std::string &args);
    // Runs a shell command in the scratch folder.
    RunResult shell(const std::string &command);
    // Makes a test file with ffmpeg in the scratch folder; a failure fails the test.
    void make(const std::string &ffmpeg_arguments);
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // ffmpeg's decoding of `input` (a file name, or ffmpeg's input options
    // ending in "-i FILE") as raw frames of `pix_fmt`, through the filter
    // graph `filters` when one is given. A failure fails the test.
    std::vector<uint8_t> ffmpeg_raw(const std::string &input, const std::string &pix_fmt,
                                    const std::string &filters = "");
    // ffprobe's values of `entries` (as -show_entries takes them) for `file`,
    // one a line; `options` (such as -count_frames) come first.
    std::string ffprobe(const std::string &file, const std::string &entries,
                        const std::string &options = "");

    // Starts `tessapint ARGS` with stderr going to a file; `ignored` names
    // signals (as the shell's trap does, "HUP INT") that it starts ignoring.
    pid_t start_tool(const std::vector<std::string> &args, const std::string &ignored = "");
    // The same for any program, named by a path: words[0].
    pid_t start_program(std::vector<std::string> words);
    Finished finish_tool(pid_t pid);
    // Names in the scratch folder (or the folder of that name in it) but the
    // tool's captured stderr, sorted.
    std::vector<std::string> folder(const std::string &name = "") const;

    std::filesystem::path dir_;
};

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// A photo-like RGB picture: smooth gradients with grain.
tessapint::Image sample_image(int width, int height, bool with_alpha);

// What the plug-in makes of a picture's colours, run by the stand-in host
// (to the editor's YC form, its func_proc, back to RGB); alpha untouched.
tessapint::Image plugin_result(tessapint::Image image, bool light = false, bool left_half = false);

// A GIF as giflib reads it: the colour table's size and each frame's pixels
// (alpha 0 where the frame's transparent index is, 255 elsewhere; no alpha
// plane when the frame has no transparent index) with its delay.
struct GifRead {
    int colour_bits = 0; // log2 of the global colour table's entries
    std::vector<tessapint::Image> frames;
    std::vector<int> delays; // hundredths of a second
};
GifRead read_gif(const std::vector<uint8_t> &file);

// The pixels as packed RGBA, alpha 255 where the image has none.
std::vector<uint8_t> rgba_of(const tessapint::Image &image);

} // namespace tool_test
