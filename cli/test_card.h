// The built-in picture behind --demo.
#pragma once

#include "formats/image.h"

namespace tessapint {

// 960x540: red, green and blue ramps, a grey ramp, a hue wheel and a patch
// of fine detail (a zone plate and thin lines).
Image make_test_card();

} // namespace tessapint
