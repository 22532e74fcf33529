// A picture that arrives a row at a time, as its decoder gives it.
#pragma once

#include <cstdint>

#include "formats/image.h"

namespace tessapint {

class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Decodes the next row, top to bottom, into `rgb`: width() pixels of
    // 8-bit RGB. Throws Failure on damaged data.
    virtual void read_row(uint8_t *rgb) = 0;
    // After the last row: reads on to the file's end, so that a cut or
    // damaged end is an error rather than a silent success.
    virtual void finish() = 0;
};

// All the rows, then finish(), as one opaque picture.
Image read_all_rows(RowSource &source);

} // namespace tessapint
