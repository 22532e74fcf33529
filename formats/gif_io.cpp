/*
 * Writes GIF files through giflib. GifWriter opens giflib over an OutputFile and writes the screen
 * descriptor with a power-of-two colour table and, for an animation, the loop block. It then takes
 * frames one by one, and finish closes the file. giflib writes its blocks through write_block,
 * while frame images are LZW-coded by encode_gif_image and written straight to the output. Output
 * failures are kept in sink_ and raised as Failures by check or finish.
 */
#include "formats/gif_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "formats/failure.h"
#include "formats/palette.h"

namespace tessapint {
namespace {

// giflib calls this for every block; it must not throw through C code, so
// a failure is kept and reported after giflib returns.
int write_block(GifFileType *gif, const GifByteType *bytes, int length)
{
    // UserData is the writer's sink_: the output, and the message of a write failure, empty while
    // there is none.
    auto *writer = static_cast<std::pair<OutputFile *, std::string> *>(gif->UserData);
    try {
        writer->first->write(std::span(bytes, static_cast<size_t>(length)));
        return length;
    } catch (const Failure &failure) {
        writer->second = failure.message();
        return 0;
    }
}

} // namespace

GifWriter::GifWriter(OutputFile &out, int width, int height,
                     const std::vector<std::array<uint8_t, 3>> &palette, bool animation)
    : out_(out), width_(width), height_(height)
{
    // Sides are at most max_side (16384), within GIF's 65535.
    if (palette.size() > 256)
        throw Failure(FailureKind::output_cannot_hold,
                      "a GIF colour table holds at most 256 colours, not " +
                          std::to_string(palette.size()));
    // giflib keeps this address as UserData, so sink_ must stay in place for as long as gif_ is
    // open.
    sink_ = {&out_, std::string()};
    int error = 0;
    gif_.reset(EGifOpen(&sink_, write_block, &error));
    if (!gif_)
        throw Failure(FailureKind::output_unwritable,
                      std::string("cannot start the GIF: ") + GifErrorString(error));
    // true selects GIF89a, which the graphics control and application extensions belong to.
    EGifSetGifVersion(gif_.get(), true);

    // The table's size must be a power of two; unused entries are black.
    int size = 2;
    // A palette of 5 gives size 8 and colour_bits_ 3, and 216 gives 256 and 8; 0 or 1 still gives
    // size 2.
    while (size < static_cast<int>(palette.size()))
        size *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.size(); ++i)
        colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
    colour_bits_ = 1;
    while ((1 << colour_bits_) < size)
        ++colour_bits_;
    ColorMapObject *map = GifMakeMapObject(size, colours.data());
    if (map == nullptr)
        throw Failure(FailureKind::out_of_resources, "out of memory");
    // Colour resolution 8, background index 0. The map is freed before check, so a throw does not
    // leak it.
    const int written = EGifPutScreenDesc(gif_.get(), width, height, 8, 0, map);
    GifFreeMapObject(map);
    check(written, "header");

    if (animation) {
        // Netscape's looping block: loop count 0, forever.
        static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A',
                                                  'P', 'E', '2', '.', '0'};
        // Sub-block id 1, then the loop count 0 as two little-endian bytes.
        static const GifByteType loop_forever[] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif_.get(), APPLICATION_EXT_FUNC_CODE), "header");
        check(EGifPutExtensionBlock(gif_.get(), sizeof application, application), "header");
        check(EGifPutExtensionBlock(gif_.get(), sizeof loop_forever, loop_forever), "header");
        check(EGifPutExtensionTrailer(gif_.get()), "header");
    }
}

void GifWriter::Closer::operator()(GifFileType *gif) const
{
    // This runs only while gif_ still owns the file, that is when finish was not reached. Its
    // error goes unread.
    EGifCloseFile(gif, nullptr);
}

GifWriter::~GifWriter() = default;

void GifWriter::check(int result, const char *doing)
{
    // The output's own message is preferred over giflib's error string.
    if (!sink_.second.empty())
        throw Failure(FailureKind::output_unwritable, sink_.second);
    if (result != GIF_OK)
        throw Failure(FailureKind::output_unwritable, std::string("cannot write the GIF ") + doing +
                                                          ": " + GifErrorString(gif_->Error));
}

void GifWriter::add_frame(const uint8_t *indices, int delay, int transparent)
{
    // colour_bits_ matches the table the constructor wrote, so the image's minimum code size fits
    // that table.
    add_image(encode_gif_image(indices, width_, height_, colour_bits_), delay, transparent);
}

void GifWriter::add_image(std::span<const uint8_t> image, int delay, int transparent)
{
    GraphicsControlBlock control = {};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = delay;
    // Delay is in hundredths of a second. A negative index means no entry is transparent.
    control.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    check(EGifPutExtension(gif_.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension),
          "frame");
    // giflib writes through to the output, so the image goes right after
    // its extension.
    out_.write(image);
}

void GifWriter::finish()
{
    int error = 0;
    // release hands the file to EGifCloseFile alone, so the Closer does not close it a second
    // time.
    const int closed = EGifCloseFile(gif_.release(), &error);
    if (!sink_.second.empty())
        throw Failure(FailureKind::output_unwritable, sink_.second);
    if (closed != GIF_OK)
        throw Failure(FailureKind::output_unwritable,
                      std::string("cannot finish the GIF: ") + GifErrorString(error));
}

void write_gif_image(OutputFile &out, const Image &image)
{
    // Every fully transparent pixel becomes one entry; GIF has no partial
    // transparency.
    Image flat = image;
    if (image.has_alpha) {
        for (size_t i = 0; i < image.alpha.size(); ++i) {
            // Fully transparent pixels are set to black, so all of them become one colour and
            // share one entry.
            if (image.alpha[i] == 0)
                std::fill_n(&flat.rgb[i * 3], 3, uint8_t{0});
            else if (image.alpha[i] != 255)
                throw Failure(FailureKind::output_cannot_hold,
                              "the image has partial transparency, which GIF cannot hold "
                              "(alpha other than 0 and 255): write PNG instead");
        }
    }
    const std::optional<IndexedImage> indexed = to_indexed(flat);
    if (!indexed)
        throw Failure(FailureKind::output_cannot_hold,
                      "the image has more than 256 colours, which GIF cannot hold (the "
                      "untouched right half of --left-half keeps its colours): write PNG instead");
    std::vector<std::array<uint8_t, 3>> palette;
    int transparent = -1;
    // The entry whose alpha is 0, if there is one, becomes the transparent index.
    for (size_t i = 0; i < indexed->palette.size(); ++i) {
        const auto &[r, g, b, a] = indexed->palette[i];
        palette.push_back({r, g, b});
        if (a == 0)
            transparent = static_cast<int>(i);
    }
    // A single frame, with no delay and no loop block.
    GifWriter gif(out, image.width, image.height, palette, false);
    gif.add_frame(indexed->indices.data(), 0, transparent);
    gif.finish();
}

std::vector<uint8_t> dithered_gif_image(const uint8_t *rgb, int width, int height,
                                        long long number)
{
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Each thread reuses its own buffer across frames, so workers coding frames at once do not
    // share it.
    thread_local std::vector<uint8_t> indices;
    indices.resize(pixels);
    if (!dither_palette_indices(rgb, pixels, indices.data()))
        throw Failure(FailureKind::output_cannot_hold,
                      "frame " + std::to_string(number) +
                          " keeps colours outside the 216 of the palette (the untouched right half "
                          "of --left-half), which the GIF's colour table cannot hold: write Y4M "
                          "instead");
    // 8 bits, for the 256-entry table that dither_animation_start writes.
    return encode_gif_image(indices.data(), width, height, 8);
}

} // namespace tessapint
