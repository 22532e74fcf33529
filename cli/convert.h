// One input of any format into its output: the format is told from the
// input's first bytes.
#pragma once

#include "cli/options.h"

namespace tessapint {

// Reads operands[0], of any format, into its output.
void convert(const Options &options);

} // namespace tessapint
