// What a frame of 8-bit Y'CbCr planes is: its size, how its chroma is
// subsampled, its range and the matrix that made it from R'G'B'; and how a
// stream's tags decide the last two.
#pragma once

#include <cstddef>
#include <optional>

namespace tessapint {

// Each chroma sample covers one pixel (4:4:4), two side by side (4:2:2) or
// a 2x2 square (4:2:0). The tool takes a chroma sample for every pixel it
// covers, as the editor's YC form holds one for every pixel.
enum class Chroma { c444, c422, c420 };

// The matrices, each known by the luma weights of red and blue
// (colour/y4m_rgb.cpp).
enum class Matrix { bt601, bt709, bt2020, fcc, smpte240m };

struct YcbcrLayout {
    int width = 0;
    int height = 0;
    Chroma chroma = Chroma::c420;
    // Full range: luma 0..255, chroma 128 +- 127.5. Limited: luma 16..235,
    // chroma 128 +- 112.
    bool full_range = false;
    Matrix matrix = Matrix::bt601;

    size_t chroma_width() const { return chroma == Chroma::c444 ? width : (width + 1) / 2; }
    size_t chroma_height() const { return chroma == Chroma::c420 ? (height + 1) / 2 : height; }
    // The Y', Cb and Cr planes one after the other, rows packed.
    size_t frame_bytes() const
    {
        return static_cast<size_t>(width) * height + 2 * chroma_width() * chroma_height();
    }
};

// The matrix and range of a stream's samples from its tags (nullopt where
// untagged): untagged Y'CbCr is BT.601 at limited range, untagged grey or
// RGB full range, as FFmpeg's own tools take them.
struct SampleMeaning {
    Matrix matrix = Matrix::bt601;
    bool full_range = false;
};

inline SampleMeaning meaning_from_tags(std::optional<Matrix> matrix,
                                       std::optional<bool> full_range, bool ycbcr)
{
    return {matrix.value_or(Matrix::bt601), full_range.value_or(!ycbcr)};
}

} // namespace tessapint
