// Many inputs at once: `tessapint INPUT... -o DIR`. Files are spread over
// the jobs, one file to a job; a failure is reported in one line that starts
// with the input's name, and the others go on.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/failure.h"

namespace tessapint {

// Thrown by a conversion that left an existing output alone (--no-clobber).
class KeptExisting : public std::runtime_error {
public:
    explicit KeptExisting(const std::string &path) : std::runtime_error(path) {}
};

struct Batch {
    std::vector<std::string> inputs;
    std::string folder;
    // Those an output may end in, each input's output one of them.
    std::vector<std::string> extensions;
    int jobs = 1;
    bool quiet = false;
    // Converts `input` into `stem` + "." + the format's extension. Throws
    // Failure or KeptExisting.
    std::function<void(const std::string &input, const std::string &stem)> convert;
};

// The failure with the input's name before its message.
Failure about_input(const std::string &input, const Failure &failure);

// Runs the batch; returns the exit status: 0 when every input was converted
// or kept, 1 when any failed.
int run_batch(const Batch &batch);

} // namespace tessapint
