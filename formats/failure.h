// The command-line tool reports every failure as one of these: a message fit
// to print after "tessapint: ", and the exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tessapint {

enum class Exit { ok = 0, processing_error = 1, usage_error = 2 };

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string &message, Exit status = Exit::processing_error)
        : std::runtime_error(message), message_(message), status_(status)
    {
    }
    // The whole message, even where input bytes put a NUL in it.
    const std::string &message() const { return message_; }
    Exit status() const { return status_; }

private:
    std::string message_;
    Exit status_;
};

// Largest frame the tool accepts, checked before anything is allocated: 16384
// pixels a side and 32 Mpixel in all (8K UHD fits), which bounds one frame in
// the editor's YC form to 192 MiB.
constexpr long long max_side = 16384;
constexpr long long max_pixels = 1LL << 25;

// The text with every byte a terminal could act on quoted as \xNN: control
// characters (ESC, NUL, newline, ...), DEL, and bytes that are not valid
// UTF-8 or that encode C1 controls. Messages carry file names and input
// bytes, so every message goes through this before it is shown.
std::string printable(std::string_view text);

void check_dimensions(long long width, long long height, const std::string &what);

} // namespace tessapint
