// The reader through FFmpeg's libraries, loaded on first use from the module
// tessapint-av.so (see formats/av_source.h for why it is not linked).
#pragma once

#include "formats/av_source.h"

namespace tessapint {

// Loads the module once, from beside the executable (the build tree) or from
// the installation's library folder. Throws Failure, naming the file, when
// it cannot.
const AvLibrary &av_library();

} // namespace tessapint
