// The page's still pictures through the tool's own code: PNG and JPEG read by
// formats/, scaled if asked, dithered by rgb_core/, written by formats/ as
// the tool writes them, byte for byte. Plain C functions on bytes the caller
// has placed in the module's memory with malloc; no C++ exception reaches JS.
#include <emscripten/emscripten.h>
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "formats/failure.h"
#include "formats/jpeg_read.h"
#include "formats/png_io.h"
#include "formats/size_limits.h"
#include "rgb_core/area_scale.h"
#include "rgb_core/rgb_diffuser.h"
#include "rgb_core/scaled_size.h"

// Each piece of the PNG to JS as it is made, so that the file is never
// gathered in the module's memory: onPngPiece(bytes) must copy them.
EM_JS(void, png_piece_to_js, (const uint8_t *at, size_t size), {
    Module.onPngPiece(HEAPU8.subarray(at, at + size));
});

namespace {

using namespace tessapint;

// What the page is told of a picture: keep in step with worker.js.
enum Status { ok = 0, not_picture = 1, broken = 2, too_large = 3, animated = 4 };

struct Options {
    CheckValues checks;
    int width = 0, height = 0; // --width and --height, 0 when not given
    bool dither = true;        // false: the picture as read (and scaled)
};

// The last picture's outcome, read by JS through the accessors below.
struct Outcome {
    int width = 0, height = 0;
    uint32_t crc = 0;
    double read_ms = 0, dither_ms = 0, write_ms = 0;
    std::string message;
} outcome;

// The tool's default compression: the bytes are the same on any number of
// threads, and here there is one.
const PngCompression compression{};

// An APNG: the page takes it as a still no more than the tool does.
struct AnimatedPicture {};

bool scaling(const Options &options) { return options.width > 0 || options.height > 0; }

PngSink sink_to_js()
{
    return [](std::span<const uint8_t> piece) {
        outcome.crc = libdeflate_crc32(outcome.crc, piece.data(), piece.size());
        png_piece_to_js(piece.data(), piece.size());
    };
}

// Rows from a decoder, the time spent in it kept.
class TimedRows final : public RowSource {
public:
    explicit TimedRows(RowSource &rows) : rows_(rows) {}
    int width() const override { return rows_.width(); }
    int height() const override { return rows_.height(); }
    void read_row(uint8_t *rgb) override
    {
        const double start = emscripten_get_now();
        rows_.read_row(rgb);
        outcome.read_ms += emscripten_get_now() - start;
    }
    void finish() override
    {
        const double start = emscripten_get_now();
        rows_.finish();
        outcome.read_ms += emscripten_get_now() - start;
    }

private:
    RowSource &rows_;
};

// The tool's way with a still it need not hold whole (recode.h): rows dithered
// and indexed as they are decoded.
void recode_rows(RowSource &rows, const Options &options)
{
    TimedRows timed(rows);
    outcome.width = rows.width();
    outcome.height = rows.height();
    const CheckValues checks = options.checks;
    const RowWork work{rows_reached_below, [checks](uint8_t *rgb, int width, int height, int first, int end) {
                           const double start = emscripten_get_now();
                           diffuse_rgb_rows(rgb, width, height, static_cast<size_t>(width) * 3, checks, first, end);
                           outcome.dither_ms += emscripten_get_now() - start;
                       }};
    recode(timed, work, compression, sink_to_js());
}

// The tool's way with a whole picture: scaled as asked (by area here, where
// the tool has swscale), dithered, written.
void filter_whole(Image &image, const Options &options)
{
    double start = emscripten_get_now();
    if (scaling(options)) {
        const auto [width, height] = scaled_size(options.width, options.height, image.width, image.height);
        check_dimensions(width, height, "the scaled picture");
        Image scaled;
        scaled.width = width;
        scaled.height = height;
        scaled.has_alpha = image.has_alpha;
        scaled.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        area_scale(image.rgb.data(), image.width, image.height, scaled.rgb.data(), width, height, 3);
        if (image.has_alpha) {
            scaled.alpha.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
            area_scale(image.alpha.data(), image.width, image.height, scaled.alpha.data(), width, height, 1);
        }
        image = std::move(scaled);
    }
    outcome.read_ms += emscripten_get_now() - start;
    outcome.width = image.width;
    outcome.height = image.height;
    start = emscripten_get_now();
    if (options.dither)
        diffuse_rgb(image.rgb.data(), image.width, image.height, static_cast<size_t>(image.width) * 3,
                    options.checks);
    outcome.dither_ms += emscripten_get_now() - start;
    encode_png(image, compression, true, sink_to_js());
}

void still_from_file(std::span<const uint8_t> file, const Options &options)
{
    const bool whole = scaling(options) || !options.dither;
    if (looks_like_png(file)) {
        const bool is_animated = png_is_animated([file](uint64_t offset, uint8_t *to, size_t count) {
            if (offset > file.size() || file.size() - offset < count)
                return false;
            std::memcpy(to, file.data() + offset, count);
            return true;
        });
        if (is_animated)
            throw AnimatedPicture();
        if (!whole) {
            std::unique_ptr<RowSource> rows;
            {
                const double start = emscripten_get_now();
                rows = png_rows(file);
                outcome.read_ms += emscripten_get_now() - start;
            }
            if (rows) {
                recode_rows(*rows, options);
                return;
            }
        }
        const double start = emscripten_get_now();
        Image image = read_png(file);
        outcome.read_ms += emscripten_get_now() - start;
        filter_whole(image, options);
        return;
    }
    if (looks_like_jpeg(file)) {
        const double start = emscripten_get_now();
        const std::unique_ptr<RowSource> rows = jpeg_rows(file);
        outcome.read_ms += emscripten_get_now() - start;
        if (!whole) {
            recode_rows(*rows, options);
            return;
        }
        TimedRows timed(*rows);
        Image image = read_all_rows(timed);
        filter_whole(image, options);
        return;
    }
    throw Failure(FailureKind::input_unknown, "neither a PNG nor a JPEG");
}

// Pixels the browser decoded, as the tool takes a picture from FFmpeg: an
// alpha plane only where some pixel is not opaque.
void still_from_rgba(const uint8_t *rgba, int width, int height, const Options &options)
{
    const double start = emscripten_get_now();
    check_dimensions(width, height, "the picture");
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    Image image;
    image.width = width;
    image.height = height;
    for (size_t i = 0; i < pixels && !image.has_alpha; ++i)
        image.has_alpha = rgba[4 * i + 3] != 255;
    image.rgb.resize(pixels * 3);
    if (image.has_alpha)
        image.alpha.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(&image.rgb[3 * i], &rgba[4 * i], 3);
        if (image.has_alpha)
            image.alpha[i] = rgba[4 * i + 3];
    }
    outcome.read_ms += emscripten_get_now() - start;
    filter_whole(image, options);
}

// Runs `work` with the outcome reset, and says how it went.
template <class Work>
int guarded(Work &&work)
{
    outcome = Outcome();
    const double start = emscripten_get_now();
    try {
        work();
        outcome.write_ms = emscripten_get_now() - start - outcome.read_ms - outcome.dither_ms;
        return ok;
    } catch (const Failure &failure) {
        outcome.message = printable(failure.message());
        switch (failure.kind()) {
        case FailureKind::input_unknown: return not_picture;
        case FailureKind::input_too_large:
        case FailureKind::out_of_resources: return too_large;
        default: return broken;
        }
    } catch (const AnimatedPicture &) {
        outcome.message = "an animated picture";
        return animated;
    } catch (const std::bad_alloc &) {
        outcome.message = "out of memory";
        return too_large;
    } catch (const std::exception &error) {
        outcome.message = error.what();
        return broken;
    }
}

Options options_of(int light, int left_half, int width, int height, int dither)
{
    return {{light != 0 ? 1 : 0, left_half != 0 ? 1 : 0}, width, height, dither != 0};
}

} // namespace

extern "C" {

// A PNG or JPEG file of `size` bytes at `file`, scaled to --width `width`
// and --height `height` (0 for not given), dithered with the two check
// boxes (or not, with `dither` 0), written as a PNG to onPngPiece. Returns
// a Status; the outcome's accessors say the rest.
int tessapint_still(const uint8_t *file, size_t size, int light, int left_half, int width, int height,
                    int dither)
{
    return guarded([&] {
        still_from_file({file, size}, options_of(light, left_half, width, height, dither));
    });
}

// The same for packed RGBA pixels the browser decoded.
int tessapint_still_rgba(const uint8_t *rgba, int in_width, int in_height, int light, int left_half,
                         int width, int height, int dither)
{
    return guarded([&] {
        still_from_rgba(rgba, in_width, in_height, options_of(light, left_half, width, height, dither));
    });
}

// Whether the browser's width x height picture is within the tool's size
// limits, before its pixels are taken: a Status, with the tool's message.
int tessapint_check_size(int width, int height)
{
    return guarded([&] { check_dimensions(width, height, "the picture"); });
}

int tessapint_width() { return outcome.width; }
int tessapint_height() { return outcome.height; }
// The PNG's CRC-32, for the page's zip.
uint32_t tessapint_crc() { return outcome.crc; }
double tessapint_read_ms() { return outcome.read_ms; }
double tessapint_dither_ms() { return outcome.dither_ms; }
double tessapint_write_ms() { return outcome.write_ms; }
// The tool's message for a picture refused.
const char *tessapint_message() { return outcome.message.c_str(); }

// The CRC-32 of `size` bytes at `bytes`, continuing `crc` (0 to start):
// for the video worker's GIF, written in pieces.
uint32_t tessapint_crc32(uint32_t crc, const uint8_t *bytes, size_t size)
{
    return libdeflate_crc32(crc, bytes, size);
}

// --width and --height as the tool sizes a width x height picture: the
// size at `out`, two ints.
void tessapint_scaled_size(int asked_width, int asked_height, int width, int height, int *out)
{
    const auto [w, h] = scaled_size(asked_width, asked_height, width, height);
    out[0] = w;
    out[1] = h;
}

} // extern "C"
