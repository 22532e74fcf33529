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
        throw Failure("a GIF colour table holds at most 256 colours, not " +
                      std::to_string(palette.size()));
    sink_ = {&out_, std::string()};
    int error = 0;
    gif_.reset(EGifOpen(&sink_, write_block, &error));
    if (!gif_)
        throw Failure(std::string("cannot start the GIF: ") + GifErrorString(error));
    EGifSetGifVersion(gif_.get(), true);

    // The table's size must be a power of two; unused entries are black.
    int size = 2;
    while (size < static_cast<int>(palette.size()))
        size *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.size(); ++i)
        colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
    ColorMapObject *map = GifMakeMapObject(size, colours.data());
    if (map == nullptr)
        throw Failure("out of memory");
    const int written = EGifPutScreenDesc(gif_.get(), width, height, 8, 0, map);
    GifFreeMapObject(map);
    check(written, "header");

    if (animation) {
        // Netscape's looping block: loop count 0, forever.
        static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A',
                                                  'P', 'E', '2', '.', '0'};
        static const GifByteType loop_forever[] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif_.get(), APPLICATION_EXT_FUNC_CODE), "header");
        check(EGifPutExtensionBlock(gif_.get(), sizeof application, application), "header");
        check(EGifPutExtensionBlock(gif_.get(), sizeof loop_forever, loop_forever), "header");
        check(EGifPutExtensionTrailer(gif_.get()), "header");
    }
}

void GifWriter::Closer::operator()(GifFileType *gif) const
{
    EGifCloseFile(gif, nullptr);
}

GifWriter::~GifWriter() = default;

void GifWriter::check(int result, const char *doing)
{
    if (!sink_.second.empty())
        throw Failure(sink_.second);
    if (result != GIF_OK)
        throw Failure(std::string("cannot write the GIF ") + doing + ": " +
                      GifErrorString(gif_->Error));
}

void GifWriter::add_frame(const uint8_t *indices, int delay, int transparent)
{
    GraphicsControlBlock control = {};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = delay;
    control.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    check(EGifPutExtension(gif_.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension),
          "frame");
    check(EGifPutImageDesc(gif_.get(), 0, 0, width_, height_, false, nullptr), "frame");
    // giflib's lines are not const, though it only reads them.
    auto *pixels = const_cast<GifPixelType *>(indices);
    for (int y = 0; y < height_; ++y)
        check(EGifPutLine(gif_.get(), pixels + static_cast<size_t>(y) * width_, width_), "frame");
}

void GifWriter::finish()
{
    int error = 0;
    const int closed = EGifCloseFile(gif_.release(), &error);
    if (!sink_.second.empty())
        throw Failure(sink_.second);
    if (closed != GIF_OK)
        throw Failure(std::string("cannot finish the GIF: ") + GifErrorString(error));
}

GifTiming::GifTiming(Ratio rate) : rate_(rate)
{
    const long long n = rate.numerator, d = rate.denominator;
    if (n <= 0 || d <= 0)
        throw Failure("a frame rate must be positive, not " + to_string(rate));
    if (100 * d > gif_max_delay * n)
        throw Failure("a GIF shows a frame for at most 655.35 s, and the frame rate " +
                      to_string(rate) + " is slower: write Y4M instead");
    fast_ = 100 * d < gif_min_delay * n;
    // Slow: hundredths, rounded down. Fast: steps of 2 hundredths, rounded up,
    // so that the first frame always has the first step.
    unit_ = fast_ ? gif_min_delay : 1;
    step_ = 100 * d / unit_;
}

int GifTiming::next()
{
    const long long before = quotient_ + (fast_ && remainder_ > 0);
    quotient_ += step_ / rate_.numerator;
    remainder_ += step_ % rate_.numerator;
    if (remainder_ >= rate_.numerator) {
        ++quotient_;
        remainder_ -= rate_.numerator;
    }
    const long long after = quotient_ + (fast_ && remainder_ > 0);
    ++frames_;
    const int delay = static_cast<int>((after - before) * unit_);
    if (delay == 0)
        ++dropped_;
    return delay;
}

void write_gif_image(OutputFile &out, const Image &image)
{
    // Every fully transparent pixel becomes one entry; GIF has no partial
    // transparency.
    Image flat = image;
    if (image.has_alpha) {
        for (size_t i = 0; i < image.alpha.size(); ++i) {
            if (image.alpha[i] == 0)
                std::fill_n(&flat.rgb[i * 3], 3, uint8_t{0});
            else if (image.alpha[i] != 255)
                throw Failure("the image has partial transparency, which GIF cannot hold "
                              "(alpha other than 0 and 255): write PNG instead");
        }
    }
    const std::optional<IndexedImage> indexed = to_indexed(flat);
    if (!indexed)
        throw Failure("the image has more than 256 colours, which GIF cannot hold (the "
                      "untouched right half of --left-half keeps its colours): write PNG instead");
    std::vector<std::array<uint8_t, 3>> palette;
    int transparent = -1;
    for (size_t i = 0; i < indexed->palette.size(); ++i) {
        const auto &[r, g, b, a] = indexed->palette[i];
        palette.push_back({r, g, b});
        if (a == 0)
            transparent = static_cast<int>(i);
    }
    GifWriter gif(out, image.width, image.height, palette, false);
    gif.add_frame(indexed->indices.data(), 0, transparent);
    gif.finish();
}

const std::vector<std::array<uint8_t, 3>> &dither_palette()
{
    static const std::vector<std::array<uint8_t, 3>> palette = [] {
        std::vector<std::array<uint8_t, 3>> entries;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    entries.push_back({static_cast<uint8_t>(51 * r), static_cast<uint8_t>(51 * g),
                                       static_cast<uint8_t>(51 * b)});
        return entries;
    }();
    return palette;
}

bool dither_palette_indices(const uint8_t *rgb, size_t pixels, uint8_t *indices)
{
    // A level's step number, or 255 for a value that is not a level.
    static const std::array<uint8_t, 256> step = [] {
        std::array<uint8_t, 256> table;
        table.fill(255);
        for (int i = 0; i < 6; ++i)
            table[static_cast<size_t>(51 * i)] = static_cast<uint8_t>(i);
        return table;
    }();
    for (size_t i = 0; i < pixels; ++i, rgb += 3) {
        const int r = step[rgb[0]], g = step[rgb[1]], b = step[rgb[2]];
        if (r == 255 || g == 255 || b == 255)
            return false;
        indices[i] = static_cast<uint8_t>(r * 36 + g * 6 + b);
    }
    return true;
}

} // namespace tessapint
