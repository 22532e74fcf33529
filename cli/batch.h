// Many inputs at once: `tessapint INPUT... -o DIR`. Files are spread over
// the jobs, one file to a job; a failure is reported in one line and the
// others go on.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessapint {

// Thrown by a conversion that left an existing output alone (--no-clobber).
class KeptExisting : public std::runtime_error {
public:
    explicit KeptExisting(const std::string &path) : std::runtime_error(path) {}
};

struct Batch {
    std::vector<std::string> inputs;
    std::string folder;
    int jobs = 1;
    bool quiet = false;
    // Converts `input` into `stem` + "." + the format's extension. Throws
    // Failure or KeptExisting.
    std::function<void(const std::string &input, const std::string &stem)> convert;
};

// The outputs' names without extension: each input's name without its own
// extension, in the folder; inputs whose names would clash keep their
// extension ("a.jpg" and "a.png" become "a.jpg.png" and "a.png.png").
std::vector<std::string> output_stems(const std::vector<std::string> &inputs,
                                      const std::string &folder);

// Runs the batch; returns the exit status: 0 when every input was converted
// or kept, 1 when any failed.
int run_batch(const Batch &batch);

} // namespace tessapint
