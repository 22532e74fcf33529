// --demo: the built-in test card, dithered.
#pragma once

#include "cli/options.h"

namespace tessapint {

void run_demo(const Options &options);

} // namespace tessapint
