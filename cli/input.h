// The input file or stream, and reading it whole.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "formats/big_buffer.h"
#include "formats/failure.h"
#include "formats/size_limits.h"

namespace tessapint {

class Input {
public:
    explicit Input(const std::string &path) : path_(path)
    {
        if (path == "-") {
            file_ = stdin;
            return;
        }
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_)
            throw Failure(FailureKind::input_unreadable,
                          std::string("cannot open: ") + std::strerror(errno));
        owned_ = true;
        // What was opened, not what the name meant a moment before.
        struct stat st;
        if (::fstat(::fileno(file_), &st) != 0)
            throw Failure(FailureKind::input_unreadable,
                          std::string("cannot open: ") + std::strerror(errno));
        if (S_ISDIR(st.st_mode))
            throw Failure(FailureKind::input_unreadable, "is a directory");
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

    // From now on the input is `bytes` (the whole stream, read already) in
    // memory, where a reader may seek as in a regular file.
    void hold_in_memory(std::span<const uint8_t> bytes);

    void check_read_error() const
    {
        if (std::ferror(file_))
            throw Failure(FailureKind::input_unreadable,
                          std::string("cannot read: ") + std::strerror(errno));
    }

private:
    std::string path_;
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    long long size_ = -1;
};

// Largest PNG file read into memory.
constexpr size_t max_png_file = static_cast<size_t>(max_picture_bytes);

// A regular file whole, read from its start into one buffer of its size
// (not zero-filled, on huge pages when large), whatever stdio has read.
Bytes read_regular_file(const Input &input);

// Standard input or a pipe, after the `start` already read from it.
Bytes read_stream(Input &input, std::span<const uint8_t> start);

} // namespace tessapint
