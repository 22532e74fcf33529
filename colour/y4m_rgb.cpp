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
    YcbcrLayout one;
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
    YcbcrLayout one;
    one.width = 1;
    one.height = 1;
    one.chroma = Chroma::c444;
    one.full_range = full_range;
    std::array<uint8_t, 3> samples;
    host_row_to_planes_444(one, &yc, 0, samples.data());
    return samples;
}

// yc2rgb's arithmetic for any matrix: each channel clamp((luma * y + round
// + kb * cb + kr * cr) >> 16) of the editor's 12-bit y, cb and cr, whose
// coefficients are the matrix's scaled by 255/4096 into Q16 and rounded.
struct YcToRgb {
    int luma, red_cr, green_cb, green_cr, blue_cb;
    constexpr bool operator==(const YcToRgb &) const = default;
};

constexpr int rounded(double v)
{
    return v < 0 ? -static_cast<int>(-v + 0.5) : static_cast<int>(v + 0.5);
}

// Each matrix's luma weights of red and blue.
struct Weights {
    double red, blue;
};

constexpr Weights weights_of(Matrix matrix)
{
    switch (matrix) {
    case Matrix::bt709: return {0.2126, 0.0722};
    case Matrix::bt2020: return {0.2627, 0.0593};
    case Matrix::fcc: return {0.30, 0.11};
    case Matrix::smpte240m: return {0.212, 0.087};
    case Matrix::bt601: break;
    }
    return {0.299, 0.114};
}

constexpr YcToRgb yc_to_rgb(Matrix matrix)
{
    const Weights w = weights_of(matrix);
    const double kr = w.red, kb = w.blue, kg = 1 - kr - kb;
    const double scale = bt601::yc_luma;
    return {bt601::yc_luma, rounded(2 * (1 - kr) * scale),
            rounded(-2 * kb * (1 - kb) / kg * scale), rounded(-2 * kr * (1 - kr) / kg * scale),
            rounded(2 * (1 - kb) * scale)};
}

// BT.601's are the editor's own, so that a Y4M frame's bytes are yc2rgb's.
static_assert(yc_to_rgb(Matrix::bt601) == YcToRgb{bt601::yc_luma, bt601::red_cr, bt601::green_cb,
                                                  bt601::green_cr, bt601::blue_cb});

// The sums are exact, so adding the terms in any order gives the same
// value. Red depends on two samples only, Y' and Cr, and blue on Y' and Cb:
// their channel values are tables of those two. Green adds each sample's
// term.
struct InputTables {
    std::array<int32_t, 256> luma, green_cb, green_cr;
    std::array<std::array<uint8_t, 256>, 256> red, blue; // [Cr][Y'], [Cb][Y']
};

std::unique_ptr<const InputTables> make_input_tables(Matrix matrix, bool full_range)
{
    const YcToRgb k = yc_to_rgb(matrix);
    std::array<PIXEL_YC, 256> host;
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = static_cast<uint8_t>(v);
        host[s] = sample_to_host(full_range, s, s, s);
    }
    // On the heap: the tables are larger than some stacks (WebAssembly's).
    auto t = std::make_unique<InputTables>();
    for (size_t v = 0; v < 256; ++v) {
        t->luma[v] = k.luma * host[v].y + bt601::yc_round;
        t->green_cb[v] = k.green_cb * host[v].cb;
        t->green_cr[v] = k.green_cr * host[v].cr;
    }
    for (size_t c = 0; c < 256; ++c) {
        for (size_t v = 0; v < 256; ++v) {
            t->red[c][v] = clamp_byte((t->luma[v] + k.red_cr * host[c].cr) >> 16);
            t->blue[c][v] = clamp_byte((t->luma[v] + k.blue_cb * host[c].cb) >> 16);
        }
    }
    return t;
}

// Each matrix and range's tables, made when first used: 130 KiB each.
template <Matrix matrix, bool full_range>
const InputTables &tables_of()
{
    static const std::unique_ptr<const InputTables> tables = make_input_tables(matrix, full_range);
    return *tables;
}

const InputTables &input_tables(const YcbcrLayout &layout)
{
    using Tables = const InputTables &(*)();
    static constexpr Tables by_matrix[][2] = {
        {tables_of<Matrix::bt601, false>, tables_of<Matrix::bt601, true>},
        {tables_of<Matrix::bt709, false>, tables_of<Matrix::bt709, true>},
        {tables_of<Matrix::bt2020, false>, tables_of<Matrix::bt2020, true>},
        {tables_of<Matrix::fcc, false>, tables_of<Matrix::fcc, true>},
        {tables_of<Matrix::smpte240m, false>, tables_of<Matrix::smpte240m, true>},
    };
    return by_matrix[static_cast<size_t>(layout.matrix)][layout.full_range ? 1 : 0]();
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

// rgb2yc's arithmetic for any matrix: y, cb and cr each (r_k * r + g_k * g
// + b_k * b + round) >> 16, the matrix's weights as published (to six
// decimals) scaled by 4096/255 into Q16. The weights on red and blue of y,
// and those on green of cb and cr, are rounded; the others make the sums
// exact, so that white is y 4096 and every grey has cb and cr 0.
struct RgbToYc {
    int y_r, y_g, y_b, cb_r, cb_g, cb_b, cr_r, cr_g, cr_b;
    constexpr bool operator==(const RgbToYc &) const = default;
};

constexpr RgbToYc rgb_to_yc(double kr, double kb)
{
    const double kg = 1 - kr - kb;
    constexpr int scale = 1052688; // 65536 * 4096 / 255, rounded
    constexpr int half = scale / 2;
    const int y_r = rounded(kr * scale), y_b = rounded(kb * scale);
    const auto published = [](double v) { return rounded(v * 1e6) / 1e6; };
    const int cb_g = rounded(published(-kg / (2 - 2 * kb)) * scale);
    const int cr_g = rounded(published(-kg / (2 - 2 * kr)) * scale);
    return {y_r, scale - y_r - y_b, y_b, -half - cb_g, cb_g, half, half, cr_g, -half - cr_g};
}

constexpr RgbToYc rgb_to_yc(Matrix matrix)
{
    const Weights w = weights_of(matrix);
    return rgb_to_yc(w.red, w.blue);
}

static_assert(rgb_to_yc(Matrix::bt601) == RgbToYc{bt601::y_r, bt601::y_g, bt601::y_b,
                                                  bt601::cb_r, bt601::cb_g, bt601::cb_b,
                                                  bt601::cr_r, bt601::cr_g, bt601::cr_b});

std::array<uint8_t, 3> rgb_to_samples(const YcbcrLayout &layout, const uint8_t *rgb)
{
    const RgbToYc k = rgb_to_yc(layout.matrix);
    const int r = rgb[0], g = rgb[1], b = rgb[2];
    const auto term = [](int v) { return static_cast<short>((v + bt601::yc_round) >> 16); };
    const PIXEL_YC yc{term(k.y_r * r + k.y_g * g + k.y_b * b),
                      term(k.cb_r * r + k.cb_g * g + k.cb_b * b),
                      term(k.cr_r * r + k.cr_g * g + k.cr_b * b)};
    return host_to_samples(layout.full_range, yc);
}

// The 4:4:4 samples of each of the 216 palette colours (index r * 36 + g * 6
// + b by steps), made by the same conversions as every other pixel, as
// Y' | Cb << 8 | Cr << 16.
using PaletteSamples = std::array<uint32_t, 216>;
PaletteSamples make_palette_samples(Matrix matrix, bool full_range)
{
    YcbcrLayout layout;
    layout.matrix = matrix;
    layout.full_range = full_range;
    PaletteSamples samples;
    for (int i = 0; i < 216; ++i) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(51 * (i / 36)),
                                static_cast<uint8_t>(51 * (i / 6 % 6)),
                                static_cast<uint8_t>(51 * (i % 6))};
        const std::array<uint8_t, 3> s = rgb_to_samples(layout, rgb);
        samples[static_cast<size_t>(i)] = s[0] | s[1] << 8 | s[2] << 16;
    }
    return samples;
}

template <Matrix matrix, bool full_range>
const PaletteSamples &palette_samples_of()
{
    static const PaletteSamples samples = make_palette_samples(matrix, full_range);
    return samples;
}

const PaletteSamples &palette_samples(const YcbcrLayout &layout)
{
    using Samples = const PaletteSamples &(*)();
    static constexpr Samples by_matrix[][2] = {
        {palette_samples_of<Matrix::bt601, false>, palette_samples_of<Matrix::bt601, true>},
        {palette_samples_of<Matrix::bt709, false>, palette_samples_of<Matrix::bt709, true>},
        {palette_samples_of<Matrix::bt2020, false>, palette_samples_of<Matrix::bt2020, true>},
        {palette_samples_of<Matrix::fcc, false>, palette_samples_of<Matrix::fcc, true>},
        {palette_samples_of<Matrix::smpte240m, false>,
         palette_samples_of<Matrix::smpte240m, true>},
    };
    return by_matrix[static_cast<size_t>(layout.matrix)][layout.full_range ? 1 : 0]();
}

YcbcrRow input_row(const YcbcrLayout &layout, const uint8_t *planes, int y)
{
    const size_t w = static_cast<size_t>(layout.width);
    const size_t cw = layout.chroma_width();
    const int y_shift = layout.chroma == Chroma::c420 ? 1 : 0;
    const uint8_t *cb = planes + w * static_cast<size_t>(layout.height);
    const uint8_t *cr = cb + cw * layout.chroma_height();
    const size_t chroma_row = static_cast<size_t>(y >> y_shift) * cw;
    return {planes + static_cast<size_t>(y) * w, cb + chroma_row, cr + chroma_row};
}

} // namespace

void ycbcr_row_to_rgb(const YcbcrLayout &layout, const YcbcrRow &in, size_t count, uint8_t *rgb)
{
    const InputTables &t = input_tables(layout);
    if (layout.chroma == Chroma::c444) {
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

void planes_row_to_rgb(const YcbcrLayout &layout, const uint8_t *planes, int y, size_t count,
                       uint8_t *rgb)
{
    ycbcr_row_to_rgb(layout, input_row(layout, planes, y), count, rgb);
}

void planes_row_to_planes_444(const YcbcrLayout &layout, const uint8_t *planes, int y, size_t first,
                              uint8_t *out)
{
    const RoundTrip &t = round_trip(layout.full_range);
    const YcbcrRow in = input_row(layout, planes, y);
    const size_t w = static_cast<size_t>(layout.width);
    const size_t plane = w * static_cast<size_t>(layout.height);
    uint8_t *luma = out + static_cast<size_t>(y) * w;
    uint8_t *cb = luma + plane;
    uint8_t *cr = luma + 2 * plane;
    const int x_shift = layout.chroma == Chroma::c444 ? 0 : 1;
    for (size_t x = first; x < w; ++x) {
        luma[x] = t.luma[in.luma[x]];
        cb[x] = t.chroma[in.cb[x >> x_shift]];
        cr[x] = t.chroma[in.cr[x >> x_shift]];
    }
}

void dithered_row_to_planes_444(const YcbcrLayout &layout, const uint8_t *rgb, int y, size_t count,
                                uint8_t *out)
{
    const PaletteSamples &samples = palette_samples(layout);
    const size_t w = static_cast<size_t>(layout.width);
    const size_t plane = w * static_cast<size_t>(layout.height);
    uint8_t *luma = out + static_cast<size_t>(y) * w;
    uint8_t *cb = luma + plane;
    uint8_t *cr = luma + 2 * plane;
    for (size_t x = 0; x < count; ++x, rgb += 3) {
        const unsigned index = red_part[rgb[0]] + green_part[rgb[1]] + blue_part[rgb[2]];
        if (index >= off_palette) [[unlikely]] {
            // Not a palette colour (the engine makes none): the full way.
            const std::array<uint8_t, 3> converted = rgb_to_samples(layout, rgb);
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
