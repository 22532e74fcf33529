// A video frame as the page's video workers make it: the decoded 4:2:0
// planes scaled to the output size, turned to RGB as the tool turns a Y4M
// frame, dithered, and coded as one GIF image block for the 216-colour
// table. Each call works on one frame and keeps its buffers for the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/y4m_rgb.h"
#include "formats/gif_image.h"
#include "formats/y4m.h"
#include "rgb_core/area_scale.h"
#include "rgb_core/rgb_diffuser.h"

namespace {

std::vector<uint8_t> scaled_planes, rgb, indices, image;

// One plane scaled by area, as pictures are.
void scale_plane(const uint8_t *in, int in_w, int in_h, uint8_t *out, int out_w, int out_h)
{
    tessapint::area_scale(in, in_w, in_h, out, out_w, out_h, 1);
}

int half(int side) { return (side + 1) / 2; }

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

// 4:2:0 planes of width x height as the tool reads a Y4M frame of them
// (C420, full or limited range), dithered and coded as a GIF image block
// for the 216-colour table. Returns its length; the block is at
// tessapint_gif_image(), held until the next call. 0 when a pixel is not a
// palette colour (the untouched right half of left_half).
size_t tessapint_gif_frame_420(const uint8_t *planes, int width, int height, int full_range,
                               int light, int left_half)
{
    tessapint::Y4mHeader header;
    header.width = width;
    header.height = height;
    header.chroma = tessapint::Chroma::c420;
    header.full_range = full_range != 0;
    const size_t pixels = static_cast<size_t>(width) * height;
    rgb.resize(pixels * 3);
    for (int y = 0; y < height; ++y)
        tessapint::planes_row_to_rgb(header, planes, y, static_cast<size_t>(width),
                                     rgb.data() + static_cast<size_t>(y) * width * 3);
    tessapint::diffuse_colour_bytes(rgb.data(), width, height, static_cast<size_t>(width) * 3,
                                    tessapint::PixelSize::three_bytes,
                                    {light != 0 ? 1 : 0, left_half != 0 ? 1 : 0});
    indices.resize(pixels);
    if (!tessapint::dither_palette_indices(rgb.data(), pixels, indices.data()))
        return 0;
    image = tessapint::encode_gif_image(indices.data(), width, height, 8);
    return image.size();
}

const uint8_t *tessapint_gif_image() { return image.data(); }

} // extern "C"
