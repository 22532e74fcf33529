// The tool's options as a batch: `tessapint INPUT... -o DIR`.
#pragma once

#include "cli/batch.h"
#include "cli/options.h"

namespace tessapint {

// Each input of `tessapint INPUT... -o DIR` converted on its own, the jobs
// shared out between the files converted at once.
Batch batch_of(const Options &options);

} // namespace tessapint
