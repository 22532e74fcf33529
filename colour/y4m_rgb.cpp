#include "colour/y4m_rgb.h"

#include <array>
#include <memory>

#include "dither/clamp.h"
#include "colour/bt601.h"
#include "colour/y4m_yc.h"

namespace tessapint {
namespace {

// One pixel of 4:4:4 samples taken to the editor's YC scale by the planes
// conversion itself, and (host_to_samples) back.
PIXEL_YC sample_to_host(bool full_range, uint8_t luma, uint8_t cb, uint8_t cr)
{
    Y4mHeader one;
    one.width = 1;
    one.height = 1;
    one.chroma = Chroma::c444;
    one.full_range = full_range;
    const uint8_t planes[3] = {luma, cb, cr};
    PIXEL_YC yc;
    planes_row_to_host(one, planes, 0, &yc);
    return yc;
}

std::array<uint8_t, 3> host_to_samples(bool full_range, const PIXEL_YC &yc)
{
    Y4mHeader one;
    one.width = 1;
    one.height = 1;
    one.chroma = Chroma::c444;
    one.full_range = full_range;
    std::array<uint8_t, 3> samples;
    host_row_to_planes_444(one, &yc, 0, samples.data());
    return samples;
}

// yc2rgb makes each channel a clamped sum of terms of the editor's y, cb and
// cr (colour/bt601.h). The sums are exact, so adding the terms in any order
// gives yc2rgb's value. Red depends on two
// samples only, Y' and Cr, and blue on Y' and Cb: their channel values are
// tables of those two. Green adds each sample's term.
struct InputTables {
    std::array<int32_t, 256> luma, green_cb, green_cr;
    std::array<std::array<uint8_t, 256>, 256> red, blue; // [Cr][Y'], [Cb][Y']
};

std::unique_ptr<const InputTables> make_input_tables(bool full_range)
{
    std::array<PIXEL_YC, 256> host;
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = static_cast<uint8_t>(v);
        host[s] = sample_to_host(full_range, s, s, s);
    }
    auto t = std::make_unique<InputTables>();
    for (size_t v = 0; v < 256; ++v) {
        t->luma[v] = bt601::yc_luma * host[v].y + bt601::yc_round;
        t->green_cb[v] = bt601::green_cb * host[v].cb;
        t->green_cr[v] = bt601::green_cr * host[v].cr;
    }
    for (size_t c = 0; c < 256; ++c) {
        for (size_t v = 0; v < 256; ++v) {
            t->red[c][v] = clamp_byte((t->luma[v] + bt601::red_cr * host[c].cr) >> 16);
            t->blue[c][v] = clamp_byte((t->luma[v] + bt601::blue_cb * host[c].cb) >> 16);
        }
    }
    return t;
}

const InputTables &input_tables(bool full_range)
{
    static const std::unique_ptr<const InputTables> limited = make_input_tables(false);
    static const std::unique_ptr<const InputTables> full = make_input_tables(true);
    return full_range ? *full : *limited;
}

// One pixel from its Y' sample and the terms of its chroma samples.
struct ChromaTerms {
    const uint8_t *red, *blue; // rows of the tables
    int32_t green;
};

inline ChromaTerms chroma_terms(const InputTables &t, uint8_t cb, uint8_t cr)
{
    return {t.red[cr].data(), t.blue[cb].data(), t.green_cb[cb] + t.green_cr[cr]};
}

inline void put_rgb(const InputTables &t, const ChromaTerms &c, uint8_t luma, uint8_t *rgb)
{
    rgb[0] = c.red[luma];
    rgb[1] = clamp_byte((t.luma[luma] + c.green) >> 16);
    rgb[2] = c.blue[luma];
}

// Each sample as it comes back from the editor's scale: the conversions map
// the three components independently.
struct RoundTrip {
    std::array<uint8_t, 256> luma, chroma;
};

RoundTrip make_round_trip(bool full_range)
{
    RoundTrip t;
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = static_cast<uint8_t>(v);
        const std::array<uint8_t, 3> back =
            host_to_samples(full_range, sample_to_host(full_range, s, s, s));
        t.luma[s] = back[0];
        t.chroma[s] = back[1];
    }
    return t;
}

const RoundTrip &round_trip(bool full_range)
{
    static const RoundTrip limited = make_round_trip(false);
    static const RoundTrip full = make_round_trip(true);
    return full_range ? full : limited;
}

// Each channel value's part of a palette index (r * 36 + g * 6 + b by
// steps of 51), or off_palette for a value that is not a palette level: an
// index sum of off_palette or more marks a colour outside the palette.
constexpr uint16_t off_palette = 256;
using IndexPart = std::array<uint16_t, 256>;
IndexPart index_part(int weight)
{
    IndexPart part;
    part.fill(off_palette);
    for (int step = 0; step < 6; ++step)
        part[static_cast<size_t>(51 * step)] = static_cast<uint16_t>(step * weight);
    return part;
}
const IndexPart red_part = index_part(36), green_part = index_part(6), blue_part = index_part(1);

std::array<uint8_t, 3> rgb_to_samples(bool full_range, const uint8_t *rgb)
{
    PIXEL_YC yc;
    bt601_rgb_image_to_yc(rgb, 1, &yc);
    return host_to_samples(full_range, yc);
}

// The 4:4:4 samples of each of the 216 palette colours (index r * 36 + g * 6
// + b by steps), made by the same conversions as every other pixel, as
// Y' | Cb << 8 | Cr << 16.
using PaletteSamples = std::array<uint32_t, 216>;
PaletteSamples make_palette_samples(bool full_range)
{
    PaletteSamples samples;
    for (int i = 0; i < 216; ++i) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(51 * (i / 36)),
                                static_cast<uint8_t>(51 * (i / 6 % 6)),
                                static_cast<uint8_t>(51 * (i % 6))};
        const std::array<uint8_t, 3> s = rgb_to_samples(full_range, rgb);
        samples[static_cast<size_t>(i)] = s[0] | s[1] << 8 | s[2] << 16;
    }
    return samples;
}

const PaletteSamples &palette_samples(bool full_range)
{
    static const PaletteSamples limited = make_palette_samples(false);
    static const PaletteSamples full = make_palette_samples(true);
    return full_range ? full : limited;
}

struct Rows {
    const uint8_t *luma, *cb, *cr;
};

Rows input_rows(const Y4mHeader &header, const uint8_t *planes, int y)
{
    const size_t w = static_cast<size_t>(header.width);
    const size_t cw = header.chroma_width();
    const int y_shift = header.chroma == Chroma::c420 ? 1 : 0;
    const uint8_t *cb = planes + w * static_cast<size_t>(header.height);
    const uint8_t *cr = cb + cw * header.chroma_height();
    const size_t chroma_row = static_cast<size_t>(y >> y_shift) * cw;
    return {planes + static_cast<size_t>(y) * w, cb + chroma_row, cr + chroma_row};
}

} // namespace

void planes_row_to_rgb(const Y4mHeader &header, const uint8_t *planes, int y, size_t count,
                       uint8_t *rgb)
{
    const InputTables &t = input_tables(header.full_range);
    const Rows in = input_rows(header, planes, y);
    if (header.chroma == Chroma::c444) {
        for (size_t x = 0; x < count; ++x, rgb += 3)
            put_rgb(t, chroma_terms(t, in.cb[x], in.cr[x]), in.luma[x], rgb);
        return;
    }
    // Each chroma sample covers two pixels of the row: its terms once for both.
    size_t x = 0;
    for (; x + 2 <= count; x += 2, rgb += 6) {
        const ChromaTerms c = chroma_terms(t, in.cb[x >> 1], in.cr[x >> 1]);
        put_rgb(t, c, in.luma[x], rgb);
        put_rgb(t, c, in.luma[x + 1], rgb + 3);
    }
    if (x < count)
        put_rgb(t, chroma_terms(t, in.cb[x >> 1], in.cr[x >> 1]), in.luma[x], rgb);
}

void planes_row_to_planes_444(const Y4mHeader &header, const uint8_t *planes, int y, size_t first,
                              uint8_t *out)
{
    const RoundTrip &t = round_trip(header.full_range);
    const Rows in = input_rows(header, planes, y);
    const size_t w = static_cast<size_t>(header.width);
    const size_t plane = w * static_cast<size_t>(header.height);
    uint8_t *luma = out + static_cast<size_t>(y) * w;
    uint8_t *cb = luma + plane;
    uint8_t *cr = luma + 2 * plane;
    const int x_shift = header.chroma == Chroma::c444 ? 0 : 1;
    for (size_t x = first; x < w; ++x) {
        luma[x] = t.luma[in.luma[x]];
        cb[x] = t.chroma[in.cb[x >> x_shift]];
        cr[x] = t.chroma[in.cr[x >> x_shift]];
    }
}

void dithered_row_to_planes_444(const Y4mHeader &header, const uint8_t *rgb, int y, size_t count,
                                uint8_t *out)
{
    const PaletteSamples &samples = palette_samples(header.full_range);
    const size_t w = static_cast<size_t>(header.width);
    const size_t plane = w * static_cast<size_t>(header.height);
    uint8_t *luma = out + static_cast<size_t>(y) * w;
    uint8_t *cb = luma + plane;
    uint8_t *cr = luma + 2 * plane;
    for (size_t x = 0; x < count; ++x, rgb += 3) {
        const unsigned index = red_part[rgb[0]] + green_part[rgb[1]] + blue_part[rgb[2]];
        if (index >= off_palette) [[unlikely]] {
            // Not a palette colour (the engine makes none): the full way.
            const std::array<uint8_t, 3> converted = rgb_to_samples(header.full_range, rgb);
            luma[x] = converted[0];
            cb[x] = converted[1];
            cr[x] = converted[2];
            continue;
        }
        const uint32_t entry = samples[index];
        luma[x] = static_cast<uint8_t>(entry);
        cb[x] = static_cast<uint8_t>(entry >> 8);
        cr[x] = static_cast<uint8_t>(entry >> 16);
    }
}

} // namespace tessapint
