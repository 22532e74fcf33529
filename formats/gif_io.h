// GIF writing: still images and looping animations, written to an
// OutputFile as they come, so a video never has to be held whole. giflib
// writes the blocks around the images; the image data is coded here, so
// that frames can be coded on many threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/frame_rate.h"
#include "formats/gif_image.h"
#include "formats/image.h"
#include "formats/output_file.h"

struct GifFileType;

namespace tessapint {

class GifWriter {
public:
    // Writes the header: the screen size and one global colour table
    // (entries as r, g, b; at most 256, else Failure). An animation loops
    // forever.
    GifWriter(OutputFile &out, int width, int height,
              const std::vector<std::array<uint8_t, 3>> &palette, bool animation);
    ~GifWriter();
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    // One frame of width * height palette indices, shown for `delay`
    // hundredths of a second; `transparent` is the index drawn as
    // transparent, or -1 for none.
    void add_frame(const uint8_t *indices, int delay, int transparent = -1);

    // The same with the image already coded by encode_gif_image() for this
    // colour table: what video workers hand over, so that the writer only
    // puts the frames in order.
    void add_image(std::span<const uint8_t> image, int delay, int transparent = -1);

    // Writes the trailer. Without it the file is incomplete.
    void finish();

private:
    void check(int result, const char *doing);

    OutputFile &out_;
    int width_, height_;
    int colour_bits_ = 8; // log2 of the global colour table's size
    struct Closer {
        void operator()(GifFileType *gif) const;
    };
    std::unique_ptr<GifFileType, Closer> gif_;
    // What giflib's write callback needs: where to write, and the first
    // write error, kept because the callback may not throw.
    std::pair<OutputFile *, std::string> sink_;
};

// A dithered RGB frame as the finished image block of an animation whose
// global colour table is dither_palette(): a video job's work step makes it,
// its write step hands it to GifWriter::add_image. Throws Failure naming
// frame `number` (from 1) when a pixel is not one of the 216 colours.
std::vector<uint8_t> dithered_gif_image(const uint8_t *rgb, int width, int height,
                                        long long number);

// A still image as a GIF: its colours as the palette (at most 256), fully
// transparent pixels as one transparent entry. Throws Failure when the
// colours do not fit or some alpha is neither 0 nor 255.
void write_gif_image(OutputFile &out, const Image &image);

} // namespace tessapint
