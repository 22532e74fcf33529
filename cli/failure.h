// The command-line tool reports every failure as one of these: a message fit
// to print after "tessapint: ", and the exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace tessapint {

enum class Exit { ok = 0, processing_error = 1, usage_error = 2 };

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string &message, Exit status = Exit::processing_error)
        : std::runtime_error(message), status_(status)
    {
    }
    Exit status() const { return status_; }

private:
    Exit status_;
};

// Largest frame the tool accepts, checked before anything is allocated: 16384
// pixels a side and 32 Mpixel in all (8K UHD fits), which bounds one frame in
// the editor's YC form to 192 MiB.
constexpr long long max_side = 16384;
constexpr long long max_pixels = 1LL << 25;

void check_dimensions(long long width, long long height, const std::string &what);

} // namespace tessapint
