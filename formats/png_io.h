// PNG in and out, for code that does both: reading (png_read.h), writing
// (png_write.h) and a still recoded through the filter as a pipeline
// (recode.h).
#pragma once

#include "formats/png_read.h"
#include "formats/png_write.h"
#include "formats/recode.h"
