// GIF writing through giflib: still images and looping animations, written
// to an OutputFile as they come, so a video never has to be held whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/image.h"
#include "formats/output_file.h"

struct GifFileType;

namespace tessapint {

class GifWriter {
public:
    // Writes the header: the screen size and one global colour table
    // (entries as r, g, b; at most 256). An animation loops forever.
    GifWriter(OutputFile &out, int width, int height,
              const std::vector<std::array<uint8_t, 3>> &palette, bool animation);
    ~GifWriter();
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    // One frame of width * height palette indices, shown for `delay`
    // hundredths of a second; `transparent` is the index drawn as
    // transparent, or -1 for none.
    void add_frame(const uint8_t *indices, int delay, int transparent = -1);

    // Writes the trailer. Without it the file is incomplete.
    void finish();

private:
    void check(int result, const char *doing);

    OutputFile &out_;
    int width_, height_;
    GifFileType *gif_ = nullptr;
    // What giflib's write callback needs: where to write, and the first
    // write error, kept because the callback may not throw.
    std::pair<OutputFile *, std::string> sink_;
};

// Hundredths of a second for each frame of a stream at `numerator` /
// `denominator` frames a second: the remainder carries over, so that the
// total after n frames is n / rate, rounded down.
class GifDelays {
public:
    GifDelays(long long numerator, long long denominator)
        : numerator_(numerator), denominator_(denominator)
    {
    }
    int next();

private:
    long long numerator_, denominator_, frames_ = 0;
};

// A still image as a GIF: its colours as the palette (at most 256), fully
// transparent pixels as one transparent entry. Throws Failure when the
// colours do not fit or some alpha is neither 0 nor 255.
void write_gif_image(OutputFile &out, const Image &image);

// The 216 colours of the dither palette, index r / 51 * 36 + g / 51 * 6 +
// b / 51: the global table of an animation.
const std::vector<std::array<uint8_t, 3>> &dither_palette();

// Indices into dither_palette() for packed RGB pixels; false if a pixel is
// not one of the 216 colours.
bool dither_palette_indices(const uint8_t *rgb, size_t pixels, uint8_t *indices);

} // namespace tessapint
