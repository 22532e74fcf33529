// Helpers for tests that run the tessapint command: a scratch folder, a way
// to run the tool (or any shell command) in it, and small file utilities.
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

} // namespace tool_test
