// Where the tool's output goes. A regular file (new or existing) is written
// to a temporary file beside it and renamed over it only on commit(), so a
// failure never leaves a partial or clobbered file. "-" is standard output;
// an existing non-regular file (a device, a pipe) is written in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace tessapint {

class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(std::span<const uint8_t> bytes);
    void write(const std::string &text);
    void commit();

private:
    std::string path_;
    std::string temp_path_; // empty when writing in place
    std::FILE *file_ = nullptr;
    bool owns_file_ = false;
};

// Throws Failure when input and output name the same existing file.
void refuse_same_file(const std::string &input, const std::string &output);

} // namespace tessapint
