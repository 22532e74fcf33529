// Where each input of a batch goes, decided before anything is written: no
// two inputs share an output, and no output is an input of the batch.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/output_file.h"

namespace tessapint {

struct PlannedOutput {
    std::string stem;               // the output without its extension
    std::optional<Failure> refusal; // why this input is not converted
};

// The outputs' names without extension: each input's name without its own
// extension, in the folder; inputs whose names would clash keep their
// extension ("a.jpg" and "a.png" become "a.jpg.png" and "a.png.png").
std::vector<std::string> output_stems(const std::vector<std::string> &inputs,
                                      const std::string &folder);

// One entry for each input. `extensions` are those its output may get
// (the format is known only once the input is read). An input is refused
// when one of its possible outputs is any input of the batch, or is one
// of an earlier input's, by name or by link. `identify` tells files apart.
std::vector<PlannedOutput>
plan_outputs(const std::vector<std::string> &inputs, const std::string &folder,
             const std::vector<std::string> &extensions,
             const std::function<std::optional<FileId>(const std::string &)> &identify = file_id);

// Whether an output is already there; a path that cannot be looked at (a
// loop of links, a name too long, a folder that cannot be searched) throws
// Failure naming it.
bool output_exists(const std::string &path);

} // namespace tessapint
