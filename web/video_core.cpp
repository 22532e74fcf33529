// A video frame as the page's video workers make it: the decoded 4:2:0
// planes scaled to the output size, turned to RGB as the tool turns a Y4M
// frame, dithered, and coded as one GIF image block for the 216-colour
// table. Each call works on one frame and keeps its buffers for the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/y4m_rgb.h"
#include "formats/gif_image.h"
#include "formats/rotate.h"
#include "formats/y4m.h"
#include "rgb_core/rgb_diffuser.h"

namespace {

std::vector<uint8_t> rotated_planes, scaled_planes, rgb, indices, image;
// One frame as scaled and undithered, and as dithered, when asked: the
// page's before-and-after view of a video.
std::vector<uint8_t> preview_before, preview_after;

// One plane scaled by area: each output sample is the mean of the source
// samples it covers, each weighted by how much of it is covered, rounded
// half up. Integer arithmetic throughout, so every browser gets the same
// bytes.
void scale_plane(const uint8_t *in, int in_w, int in_h, uint8_t *out, int out_w, int out_h)
{
    if (in_w == out_w && in_h == out_h) {
        for (size_t i = 0; i < static_cast<size_t>(in_w) * in_h; ++i)
            out[i] = in[i];
        return;
    }
    // In units where a source sample is out_w wide and an output sample
    // in_w wide, the overlaps are whole numbers and add up to in_w.
    struct Tap {
        int first, count;
        std::vector<uint32_t> weights;
    };
    auto taps_for = [](int in_n, int out_n) {
        std::vector<Tap> taps(static_cast<size_t>(out_n));
        for (int o = 0; o < out_n; ++o) {
            const long long lo = static_cast<long long>(o) * in_n, hi = lo + in_n;
            Tap &tap = taps[static_cast<size_t>(o)];
            tap.first = static_cast<int>(lo / out_n);
            for (int i = tap.first; static_cast<long long>(i) * out_n < hi; ++i) {
                const long long start = static_cast<long long>(i) * out_n, end = start + out_n;
                const long long overlap = (end < hi ? end : hi) - (start > lo ? start : lo);
                tap.weights.push_back(static_cast<uint32_t>(overlap));
            }
            tap.count = static_cast<int>(tap.weights.size());
        }
        return taps;
    };
    const std::vector<Tap> across = taps_for(in_w, out_w), down = taps_for(in_h, out_h);
    // Rows scaled across first, as sums over in_w; then down, over in_w * in_h.
    std::vector<uint64_t> row(static_cast<size_t>(out_w));
    std::vector<uint64_t> sums(static_cast<size_t>(out_w));
    const uint64_t whole = static_cast<uint64_t>(in_w) * static_cast<uint64_t>(in_h);
    for (int y = 0; y < out_h; ++y) {
        const Tap &vertical = down[static_cast<size_t>(y)];
        for (uint64_t &sum : sums)
            sum = 0;
        for (int k = 0; k < vertical.count; ++k) {
            const uint8_t *source = in + static_cast<size_t>(vertical.first + k) * in_w;
            for (int x = 0; x < out_w; ++x) {
                const Tap &horizontal = across[static_cast<size_t>(x)];
                uint64_t sum = 0;
                for (int j = 0; j < horizontal.count; ++j)
                    sum += static_cast<uint64_t>(source[horizontal.first + j]) * horizontal.weights[static_cast<size_t>(j)];
                row[static_cast<size_t>(x)] = sum;
            }
            for (int x = 0; x < out_w; ++x)
                sums[static_cast<size_t>(x)] += row[static_cast<size_t>(x)] * vertical.weights[static_cast<size_t>(k)];
        }
        uint8_t *target = out + static_cast<size_t>(y) * out_w;
        for (int x = 0; x < out_w; ++x)
            target[x] = static_cast<uint8_t>((sums[static_cast<size_t>(x)] + whole / 2) / whole);
    }
}

int half(int side) { return (side + 1) / 2; }

// Dithers `rgb` (width x height, packed) and codes it as a GIF image block;
// its length, or 0 when a pixel is not a palette colour.
size_t dither_and_code(int width, int height, int light, int left_half, int keep_preview)
{
    const size_t pixels = static_cast<size_t>(width) * height;
    if (keep_preview)
        preview_before.assign(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(pixels * 3));
    tessapint::diffuse_colour_bytes(rgb.data(), width, height, static_cast<size_t>(width) * 3,
                                    tessapint::PixelSize::three_bytes,
                                    {light != 0 ? 1 : 0, left_half != 0 ? 1 : 0});
    if (keep_preview)
        preview_after.assign(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(pixels * 3));
    indices.resize(pixels);
    if (!tessapint::dither_palette_indices(rgb.data(), pixels, indices.data()))
        return 0;
    image = tessapint::encode_gif_image(indices.data(), width, height, 8);
    return image.size();
}

} // namespace

extern "C" {

// 4:2:0 planes (Y, then Cb and Cr of half the size rounded up, rows packed)
// of in_w x in_h, scaled to out_w x out_h. Returns the scaled planes, held
// until the next call.
const uint8_t *tessapint_scale_420(const uint8_t *planes, int in_w, int in_h, int out_w, int out_h)
{
    const size_t in_luma = static_cast<size_t>(in_w) * in_h;
    const size_t in_chroma = static_cast<size_t>(half(in_w)) * half(in_h);
    const size_t out_luma = static_cast<size_t>(out_w) * out_h;
    const size_t out_chroma = static_cast<size_t>(half(out_w)) * half(out_h);
    scaled_planes.resize(out_luma + 2 * out_chroma);
    scale_plane(planes, in_w, in_h, scaled_planes.data(), out_w, out_h);
    for (int c = 0; c < 2; ++c)
        scale_plane(planes + in_luma + c * in_chroma, half(in_w), half(in_h),
                    scaled_planes.data() + out_luma + c * out_chroma, half(out_w), half(out_h));
    return scaled_planes.data();
}

// 4:2:0 planes of width x height turned clockwise by `degrees` (90, 180 or
// 270), as the tool turns a frame with a display rotation. Returns the
// turned planes (height x width for 90 and 270), held until the next call.
const uint8_t *tessapint_rotate_420(const uint8_t *planes, int width, int height, int degrees)
{
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(half(width)) * half(height);
    rotated_planes.resize(luma + 2 * chroma);
    tessapint::rotate_pixels(planes, width, height, 1, degrees, rotated_planes.data());
    for (size_t c = 0; c < 2; ++c)
        tessapint::rotate_pixels(planes + luma + c * chroma, half(width), half(height), 1, degrees,
                                 rotated_planes.data() + luma + c * chroma);
    return rotated_planes.data();
}

// 4:2:0 planes of width x height as the tool reads a Y4M frame of them
// (C420, full or limited range), dithered and coded as a GIF image block
// for the 216-colour table. Returns its length; the block is at
// tessapint_gif_image(), held until the next call. 0 when a pixel is not a
// palette colour (the untouched right half of left_half). With
// keep_preview, the frame before and after dithering is kept for
// tessapint_preview_rgb().
size_t tessapint_gif_frame_420(const uint8_t *planes, int width, int height, int full_range,
                               int light, int left_half, int keep_preview)
{
    tessapint::Y4mHeader header;
    header.width = width;
    header.height = height;
    header.chroma = tessapint::Chroma::c420;
    header.full_range = full_range != 0;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        tessapint::planes_row_to_rgb(header, planes, y, static_cast<size_t>(width),
                                     rgb.data() + static_cast<size_t>(y) * width * 3);
    return dither_and_code(width, height, light, left_half, keep_preview);
}

// The same for a picture's frame of 4-byte pixels (RGBA or RGBX, or BGRA
// or BGRX with `bgr`: what the browser's image decoder gives), its alpha
// dropped as the tool drops a video's, scaled to out_w x out_h.
size_t tessapint_gif_frame_rgbx(const uint8_t *pixels, int width, int height, int bgr, int out_w,
                                int out_h, int light, int keep_preview)
{
    const size_t pixels_in = static_cast<size_t>(width) * height;
    const size_t pixels_out = static_cast<size_t>(out_w) * out_h;
    const int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
    rgb.resize(pixels_out * 3);
    if (width == out_w && height == out_h) {
        for (size_t i = 0; i < pixels_in; ++i) {
            rgb[i * 3] = pixels[i * 4 + red];
            rgb[i * 3 + 1] = pixels[i * 4 + 1];
            rgb[i * 3 + 2] = pixels[i * 4 + blue];
        }
    } else {
        // Each colour as a plane of its own through the area scaler.
        std::vector<uint8_t> plane(pixels_in), scaled(pixels_out);
        const int channel[3] = {red, 1, blue};
        for (int c = 0; c < 3; ++c) {
            for (size_t i = 0; i < pixels_in; ++i)
                plane[i] = pixels[i * 4 + static_cast<size_t>(channel[c])];
            scale_plane(plane.data(), width, height, scaled.data(), out_w, out_h);
            for (size_t i = 0; i < pixels_out; ++i)
                rgb[i * 3 + static_cast<size_t>(c)] = scaled[i];
        }
    }
    return dither_and_code(out_w, out_h, light, 0, keep_preview);
}

// The frame kept by keep_preview, packed RGB: before dithering, or after.
const uint8_t *tessapint_preview_rgb(int after)
{
    return after ? preview_after.data() : preview_before.data();
}

const uint8_t *tessapint_gif_image() { return image.data(); }

} // extern "C"
