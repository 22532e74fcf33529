/*
 * Collects every row of a RowSource into one Image, top row first, then calls finish so that a
 * damaged end of the file still throws.
 */
#include "formats/row_source.h"

namespace tessapint {

Image read_all_rows(RowSource &source)
{
    Image image;
    image.width = source.width();
    image.height = source.height();
    const size_t row_bytes = static_cast<size_t>(image.width) * 3;
    image.rgb.resize(row_bytes * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        source.read_row(&image.rgb[static_cast<size_t>(y) * row_bytes]);
    source.finish();
    return image;
}

} // namespace tessapint
