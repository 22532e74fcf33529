#include "rgb_core/diffusion_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "dither/kernels.h"

namespace tessapint::detail {
namespace {

// The portable loop reads and writes the frame for every tap. Here the
// pixels of the rows below that the current pixel reaches stay in registers
// and move along with the scan: a pixel is loaded when the kernel first
// reaches it and stored when the kernel has left it. Every pixel still
// receives its shares one at a time, each clamped, in the scan order of the
// pixels that send them, so the clamps give the same bytes.
//
// The current row's pixels, errors and shares are 16-bit lanes: a pixel is
// four lanes (its three channels and one that nothing is taken from) and a
// register holds two, the one met first in the scan in the low half. The
// rows below only receive shares, which fit in a signed byte; their pixels
// are held as their four bytes less 128, four pixels to a register, so that
// one saturating add of signed bytes both adds a share and clamps to 0..255.
//
// The scan is serial: each pixel waits on the error of the one before. That
// chain (index, level, error, the share of seven, the next value) is kept
// as short as the arithmetic allows, and everything else is taken beside it.

// _mm_mulhi_epi16 on one lane.
constexpr int high_half(int a, int b)
{
    return (a * b) >> 16;
}

// floor(x / 51) is the high half of x * 1286 for every x from 25 to 280.
constexpr int level_multiplier = 1286;

constexpr bool levels_exact()
{
    for (int value = 0; value < 256; ++value) {
        const int level = high_half(value + 25, level_multiplier) * 51;
        if (value - level > 25 || level - value > 25) // not the nearest multiple of 51
            return false;
    }
    return true;
}
static_assert(levels_exact());

// (w * e) / 48, truncated toward zero, is the high half of e * w * 1366 plus
// one for a negative error: that product is never a whole multiple of 65536.
constexpr int full_share_multiplier = 1366;

constexpr bool full_shares_exact()
{
    for (const kernel_tap &tap : full_taps)
        for (int error = -25; error <= 25; ++error)
            if (high_half(error, tap.weight * full_share_multiplier) + (error < 0) !=
                full_share(tap.weight, error))
                return false;
    return true;
}
static_assert(full_shares_exact());

// The weights coded below, by row and by column -2..2 along the scan. The
// full kernel's rows below do not follow the scan in its table, but they are
// symmetric, so a right-to-left row can take them along its scan too.
using CodedWeights = int[3][5];
constexpr CodedWeights full_weights = {{0, 0, 0, 7, 5}, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1}};
constexpr CodedWeights light_weights = {{0, 0, 0, 7, 0}, {0, 3, 5, 1, 0}, {0, 0, 0, 0, 0}};

template <size_t tap_count>
constexpr bool kernel_as_coded(const kernel_tap (&taps)[tap_count], const CodedWeights &coded)
{
    int weights[3][5] = {};
    for (const kernel_tap &tap : taps)
        weights[tap.row_offset][tap.column_offset + 2] = tap.weight;
    for (const kernel_tap &tap : taps) {
        const int row = tap.row_offset, column = tap.column_offset + 2;
        if (!tap.follows_scan && weights[row][column] != weights[row][4 - column])
            return false;
    }
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 5; ++column)
            if (weights[row][column] != coded[row][column])
                return false;
    return true;
}
static_assert(kernel_as_coded(full_taps, full_weights));
static_assert(kernel_as_coded(light_taps, light_weights));

// GCC turns a multiplication by a known constant into shifts and adds, two
// pairs of them for 51: longer in the chain than one pmullw. And it
// reorders sums, so that the term the chain waits on may be added first. A
// value passed through this is not known to the compiler and is computed as
// written. The constraint names an x86 register; built for WebAssembly
// (SSE2 translated to its SIMD), there is none to name.
inline __m128i as_written(__m128i value)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__("" : "+x"(value));
#endif
    return value;
}

struct Levels {
    __m128i half_step = _mm_set1_epi16(25);
    __m128i multiplier = _mm_set1_epi16(level_multiplier);
    __m128i fifty_one = as_written(_mm_set1_epi16(51));

    // floor((value + 25) / 51), from value + 25; the level is 51 times that.
    __m128i index(__m128i values_plus_25) const
    {
        return _mm_mulhi_epi16(values_plus_25, multiplier);
    }

    __m128i level(__m128i index) const { return _mm_mullo_epi16(index, fifty_one); }
};

// Both loops carry the next pixel's value into the level index before it is
// clamped: a share moves a value at most `reach` outside 0..255, and there
// the index is that of 0 or 255, so the clamp is taken beside the index
// instead of before it.
constexpr bool index_ignores_clamp(int reach)
{
    for (int value = -reach; value <= 255 + reach; ++value)
        if (high_half(value + 25, level_multiplier) !=
            high_half(std::clamp(value, 0, 255) + 25, level_multiplier))
            return false;
    return true;
}

// The largest share of an error, by magnitude.
constexpr int largest_share(int (*share)(int, int), int weight)
{
    int largest = 0;
    for (int error = -25; error <= 25; ++error)
        largest = std::max({largest, share(weight, error), -share(weight, error)});
    return largest;
}
static_assert(index_ignores_clamp(largest_share(full_share, 7)));
static_assert(index_ignores_clamp(largest_share(light_share, 7)));
// Shares to the rows below go through signed bytes (7 is the largest weight).
static_assert(largest_share(full_share, 7) <= 127 && largest_share(light_share, 7) <= 127);

inline __m128i clamp_channels(__m128i values)
{
    return _mm_min_epi16(_mm_max_epi16(values, _mm_setzero_si128()), _mm_set1_epi16(255));
}

inline __m128i add_clamped(__m128i values, __m128i shares)
{
    return clamp_channels(_mm_add_epi16(values, shares));
}

inline __m128i second_pixel(__m128i pair)
{
    return _mm_srli_si128(pair, 8);
}

// Two weights, or share multipliers, one a pixel.
inline __m128i per_pixel(int first, int second)
{
    const auto a = static_cast<short>(first), b = static_cast<short>(second);
    return _mm_setr_epi16(a, a, a, 0, b, b, b, 0);
}

// The bytes of a row below, as held: less 128.
inline __m128i biased(__m128i bytes)
{
    return _mm_xor_si128(bytes, _mm_set1_epi8(-128));
}

// Pixels 1 to 3 of the window, then the first of `incoming`.
inline __m128i slide(__m128i window, __m128i incoming)
{
    const __m128 w = _mm_castsi128_ps(window);
    const __m128 last_and_incoming =
        _mm_shuffle_ps(w, _mm_castsi128_ps(incoming), _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_castps_si128(_mm_shuffle_ps(w, last_and_incoming, _MM_SHUFFLE(2, 0, 2, 1)));
}

// The second half of a, then the first of b: the pixels of two rows below,
// side by side, one pixel further on.
inline __m128i next_pixel_below(__m128i a, __m128i b)
{
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(1, 0, 3, 2)));
}

// A pixel's bytes in the low four bytes of a register. Exactly the three
// colour bytes are read and written: a fourth byte may be alpha that another
// layout starts its pixel with, or past the frame.
inline __m128i load_bytes(const uint8_t *at)
{
    return _mm_cvtsi32_si128(at[0] | at[1] << 8 | at[2] << 16);
}

// The same as one load of four, where the fourth byte is known to be in the
// region's row (a pixel that is not its last): that byte is not a colour
// byte and is never stored.
inline __m128i load_bytes_and_next(const uint8_t *at)
{
    int bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return _mm_cvtsi32_si128(bytes);
}

inline __m128i widen(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

inline void store_bytes(uint8_t *at, int bytes)
{
    const auto first_two = static_cast<uint16_t>(bytes);
    std::memcpy(at, &first_two, sizeof first_two);
    at[2] = static_cast<uint8_t>(bytes >> 16);
}

// The first pixel of a pair of 16-bit lanes.
inline void store_pixel(uint8_t *at, __m128i pair)
{
    store_bytes(at, _mm_cvtsi128_si32(_mm_packus_epi16(pair, pair)));
}

// A pixel of a row below, as held.
inline void store_biased(uint8_t *at, int bytes)
{
    store_bytes(at, bytes ^ 0x808080);
}

// One row of the serpentine scan and the rows below it, by position along
// the scan.
template <int pixel_bytes>
class Scan {
public:
    Scan(uint8_t *row, size_t stride, int width, bool leftward)
        : start_(leftward ? row + static_cast<std::ptrdiff_t>(width - 1) * pixel_bytes : row),
          step_(leftward ? -pixel_bytes : pixel_bytes),
          stride_(static_cast<std::ptrdiff_t>(stride)), width_(width)
    {
    }

    int width() const { return width_; }

    // The i-th pixel of the scan, `down` rows below it.
    uint8_t *at(int i, int down) const { return start_ + i * step_ + down * stride_; }

    // Its bytes. Past the end of the row the kernel's taps are dropped: what
    // they add to is never stored. Away from the edges a pixel is never the
    // last of its row in memory either, whichever way the scan runs.
    template <bool near_edge>
    __m128i bytes(int i, int down) const
    {
        if (!near_edge)
            return load_bytes_and_next(at(i, down));
        if (i >= width_)
            return _mm_setzero_si128();
        return load_bytes(at(i, down));
    }

    // Runs pixel(i, near_edge) along the scan; near_edge is a
    // std::bool_constant, false where all of `before` pixels behind and
    // `after` pixels ahead are in the row and one more ahead, so that the
    // last pixel loaded is not the last of the row.
    template <typename Pixel>
    void run(int before, int after, Pixel pixel) const
    {
        int i = 0;
        for (; i < std::min(before, width_); ++i)
            pixel(i, std::true_type{});
        for (; i < width_ - after - 1; ++i)
            pixel(i, std::false_type{});
        for (; i < width_; ++i)
            pixel(i, std::true_type{});
    }

private:
    uint8_t *start_;
    std::ptrdiff_t step_, stride_;
    int width_;
};

template <typename NearEdge>
constexpr bool edge = NearEdge::value;

template <int pixel_bytes, int rows_below>
void full_kernel_row(const Scan<pixel_bytes> scan)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sevens_fives = per_pixel(7 * full_share_multiplier, 5 * full_share_multiplier);
    const __m128i threes_ones = per_pixel(3 * full_share_multiplier, 1 * full_share_multiplier);
    const Levels levels;

    // The current pixel, clamped, and before its clamp plus 25; the next
    // pixel, with the shares it has received. Only the first pixel of
    // current and current_plus_25 counts.
    __m128i current = widen(scan.template bytes<true>(0, 0));
    __m128i next = widen(scan.template bytes<true>(1, 0));
    __m128i current_plus_25 = _mm_add_epi16(current, levels.half_step);

    // The two rows below, pixel by pixel, each pixel of the first row
    // beside the same pixel of the second: from two pixels before the
    // current one (near) to two after (far, whose upper half is unused).
    auto pixels_below = [&](int i, auto near_edge) {
        constexpr bool e = edge<decltype(near_edge)>;
        return biased(_mm_unpacklo_epi32(scan.template bytes<e>(i, 1),
                                          rows_below >= 2 ? scan.template bytes<e>(i, 2) : zero));
    };
    __m128i near = zero, middle = zero, far = zero;
    if (rows_below >= 1) {
        middle = _mm_unpacklo_epi64(pixels_below(0, std::true_type{}),
                                    pixels_below(1, std::true_type{}));
        far = pixels_below(2, std::true_type{});
    }
    // Stores the first pixel of each row below in the register.
    auto store_below = [&](int i, __m128i pixels) {
#if defined(__x86_64__) || defined(_M_X64)
        const auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(pixels));
        const auto first = static_cast<int>(both), second = static_cast<int>(both >> 32);
#else
        const int first = _mm_cvtsi128_si32(pixels);
        const int second = _mm_cvtsi128_si32(_mm_srli_si128(pixels, 4));
#endif
        store_biased(scan.at(i, 1), first);
        if (rows_below >= 2)
            store_biased(scan.at(i, 2), second);
    };

    scan.run(2, 3, [&](int i, auto near_edge) {
        // The chain from pixel to pixel. The share's rounding toward zero
        // and the clamp are taken beside it.
        const __m128i level = levels.level(levels.index(current_plus_25));
        store_pixel(scan.at(i, 0), level);
        const __m128i error = _mm_sub_epi16(current, level);
        const __m128i negative = _mm_cmpgt_epi16(level, current);
        const __m128i s7_unrounded = _mm_mulhi_epi16(error, sevens_fives);
        const __m128i next_rounded = _mm_sub_epi16(next, negative);
        current_plus_25 = _mm_add_epi16(
            as_written(_mm_sub_epi16(_mm_add_epi16(next, levels.half_step), negative)),
            s7_unrounded);
        current = clamp_channels(_mm_add_epi16(as_written(next_rounded), s7_unrounded));

        const __m128i errors = _mm_unpacklo_epi64(error, error);
        const __m128i negatives = _mm_unpacklo_epi64(negative, negative);
        const __m128i s7_s5 = _mm_sub_epi16(_mm_mulhi_epi16(errors, sevens_fives), negatives);
        // The pixel after the next gets its share now, out of the chain.
        next = add_clamped(widen(scan.template bytes<edge<decltype(near_edge)>>(i + 2, 0)),
                           second_pixel(s7_s5));
        if constexpr (rows_below >= 1) {
            const __m128i s3_s1 =
                _mm_sub_epi16(_mm_mulhi_epi16(errors, threes_ones), negatives);
            // The shares of 3 1 7 5, as bytes; near takes 3 1 5 3, middle
            // 7 5 5 3, far 3 1.
            const __m128i shares = _mm_packs_epi16(s3_s1, s7_s5);
            near = _mm_adds_epi8(near, _mm_shuffle_epi32(shares, _MM_SHUFFLE(0, 3, 1, 0)));
            middle = _mm_adds_epi8(middle, _mm_shuffle_epi32(shares, _MM_SHUFFLE(0, 3, 3, 2)));
            far = _mm_adds_epi8(far, shares);
            if (!near_edge || i >= 2)
                store_below(i - 2, near);
            near = next_pixel_below(near, middle);
            middle = next_pixel_below(middle, far);
            far = pixels_below(i + 3, near_edge);
        }
    });

    // The last two pixels of each row below have not been stored.
    if (rows_below >= 1) {
        if (scan.width() >= 2)
            store_below(scan.width() - 2, near);
        store_below(scan.width() - 1, _mm_srli_si128(near, 8));
    }
}

// light_share: (w * e + 8) >> 4, in 16 bits as it is.
inline __m128i light_shares(__m128i errors, __m128i weights)
{
    return _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(errors, weights), _mm_set1_epi16(8)), 4);
}

template <int pixel_bytes, bool row_below>
void light_kernel_row(const Scan<pixel_bytes> scan)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i threes_fives = per_pixel(3, 5);
    const __m128i ones = per_pixel(1, 0);
    const Levels levels;

    // The current pixel, clamped, and before its clamp, plus 25.
    __m128i current = widen(scan.template bytes<true>(0, 0));
    __m128i current_plus_25 = _mm_add_epi16(current, levels.half_step);
    // The row below, from one pixel before the current one to two after.
    __m128i below = zero;
    if (row_below)
        below = biased(_mm_unpacklo_epi64(
            _mm_unpacklo_epi32(zero, scan.template bytes<true>(0, 1)),
            _mm_unpacklo_epi32(scan.template bytes<true>(1, 1), scan.template bytes<true>(2, 1))));
    const __m128i sevens = as_written(_mm_set1_epi16(7));
    const __m128i sevens_of_levels = as_written(_mm_set1_epi16(7 * 51));
    const __m128i half_share = _mm_set1_epi16(8), half_share_plus_25 = _mm_set1_epi16(8 + 16 * 25);

    scan.run(1, 3, [&](int i, auto near_edge) {
        constexpr bool e = edge<decltype(near_edge)>;
        // The next pixel's value, next + ((7 * error + 8) >> 4), is taken as
        // (16 * next + 7 * value - 357 * index + 8) >> 4: the multiple of 16
        // passes through the shift, and the error need not be waited for.
        // The index waits on the value before its clamp, seven times the
        // value on the clamped one, beside it.
        const __m128i index = levels.index(current_plus_25);
        const __m128i seven_levels = _mm_mullo_epi16(index, sevens_of_levels);
        const __m128i seven_values = _mm_mullo_epi16(current, sevens);
        const __m128i sixteen_next = _mm_slli_epi16(widen(scan.template bytes<e>(i + 1, 0)), 4);
        const __m128i sum = _mm_add_epi16(
            as_written(_mm_sub_epi16(_mm_add_epi16(sixteen_next, half_share), seven_levels)),
            seven_values);
        const __m128i sum_plus_25 = _mm_add_epi16(
            as_written(
                _mm_sub_epi16(_mm_add_epi16(sixteen_next, half_share_plus_25), seven_levels)),
            seven_values);
        const __m128i level = levels.level(index);
        store_pixel(scan.at(i, 0), level);
        const __m128i error = _mm_sub_epi16(current, level);
        current = clamp_channels(_mm_srai_epi16(sum, 4));
        current_plus_25 = _mm_srai_epi16(sum_plus_25, 4);

        if constexpr (row_below) {
            // The weights 3 5 1 from one pixel before.
            const __m128i errors = _mm_unpacklo_epi64(error, error);
            below = _mm_adds_epi8(below, _mm_packs_epi16(light_shares(errors, threes_fives),
                                                         light_shares(errors, ones)));
            if (!near_edge || i >= 1)
                store_biased(scan.at(i - 1, 1), _mm_cvtsi128_si32(below));
            below = slide(below, biased(scan.template bytes<e>(i + 3, 1)));
        }
    });
    if (row_below)
        store_biased(scan.at(scan.width() - 1, 1), _mm_cvtsi128_si32(below));
}

template <int pixel_bytes>
void diffuse(uint8_t *first_colour, size_t stride, int width, int height, int first_row,
             int end_row, bool light)
{
    for (int y = first_row; y < end_row; ++y) {
        const Scan<pixel_bytes> scan(first_colour + static_cast<size_t>(y) * stride, stride, width,
                                     y % 2 == 1);
        const int rows_below = std::min(2, height - 1 - y);
        if (light && rows_below > 0)
            light_kernel_row<pixel_bytes, true>(scan);
        else if (light)
            light_kernel_row<pixel_bytes, false>(scan);
        else if (rows_below == 2)
            full_kernel_row<pixel_bytes, 2>(scan);
        else if (rows_below == 1)
            full_kernel_row<pixel_bytes, 1>(scan);
        else
            full_kernel_row<pixel_bytes, 0>(scan);
    }
}

} // namespace

void diffuse_sse2(uint8_t *first_colour, size_t stride, int width, int height, int first_row,
                  int end_row, int pixel_bytes, bool light)
{
    if (pixel_bytes == 4)
        diffuse<4>(first_colour, stride, width, height, first_row, end_row, light);
    else
        diffuse<3>(first_colour, stride, width, height, first_row, end_row, light);
}

} // namespace tessapint::detail
#endif
