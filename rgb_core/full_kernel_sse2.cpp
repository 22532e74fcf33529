#include "rgb_core/full_kernel_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <type_traits>

#include "dither/kernels.h"

namespace tessapint::detail {
namespace {

// Every channel, error and share is a 16-bit lane. A pixel is four lanes (its
// three channels and a zero) and a register holds two pixels, the one met
// first in the scan in the low half.
//
// The portable loop reads and writes the frame for every tap. Here the five
// pixels of each row below that the current pixel reaches stay in registers
// and move along with the scan: a pixel is loaded when the kernel first
// reaches it and stored when it has left it. Every pixel still receives its
// shares one at a time, each clamped, in the scan order of the pixels that
// send them, so the clamps give the same bytes.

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
constexpr int share_multiplier = 1366;

constexpr bool shares_exact()
{
    for (const kernel_tap &tap : full_taps)
        for (int error = -25; error <= 25; ++error)
            if (high_half(error, tap.weight * share_multiplier) + (error < 0) !=
                full_share(tap.weight, error))
                return false;
    return true;
}
static_assert(shares_exact());

// The weights coded below, by row and by column -2..2 along the scan. The
// rows below do not follow the scan in the kernel's table; they are
// symmetric, so a right-to-left row can take them along its scan too.
constexpr int coded_weights[3][5] = {{0, 0, 0, 7, 5}, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1}};

constexpr bool kernel_as_coded()
{
    int weights[3][5] = {};
    for (const kernel_tap &tap : full_taps) {
        if (tap.row_offset > 0 && tap.follows_scan)
            return false;
        weights[tap.row_offset][tap.column_offset + 2] = tap.weight;
    }
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 5; ++column)
            if (weights[row][column] != coded_weights[row][column] ||
                (row > 0 && weights[row][column] != weights[row][4 - column]))
                return false;
    return true;
}
static_assert(kernel_as_coded());

inline __m128i clamp_channels(__m128i values)
{
    return _mm_min_epi16(_mm_max_epi16(values, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// [the second pixel of a, the first of b]
inline __m128i shift_pair(__m128i a, __m128i b)
{
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

// [the first pixel of a, the second of b]
inline __m128i blend_pair(__m128i a, __m128i b)
{
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 2));
}

// Exactly the three colour bytes are read and written: a fourth byte may be
// alpha that another layout starts its pixel with, or past the frame.
inline __m128i load_pixel(const uint8_t *at)
{
    const int bytes = at[0] | at[1] << 8 | at[2] << 16;
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
}

// The first pixel of the pair.
inline void store_pixel(uint8_t *at, __m128i pair)
{
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(pair, pair));
    at[0] = static_cast<uint8_t>(bytes);
    at[1] = static_cast<uint8_t>(bytes >> 8);
    at[2] = static_cast<uint8_t>(bytes >> 16);
}

// Share multipliers for two weights, one a pixel.
inline __m128i multipliers(int first, int second)
{
    const auto a = static_cast<short>(first * share_multiplier);
    const auto b = static_cast<short>(second * share_multiplier);
    return _mm_setr_epi16(a, a, a, 0, b, b, b, 0);
}

// The five pixels of a row below that the kernel reaches, from two before the
// current pixel in the scan to two after it.
struct Window {
    __m128i near, middle, far; // far's second pixel is always zero
};

template <int pixel_bytes>
void scan_row(uint8_t *row, size_t stride, int width, int rows_below, bool leftward)
{
    const std::ptrdiff_t step = leftward ? -pixel_bytes : pixel_bytes;
    uint8_t *const start = leftward ? row + static_cast<std::ptrdiff_t>(width - 1) * pixel_bytes : row;
    // The i-th pixel of the scan, `down` rows below it.
    auto at = [&](int i, int down) {
        return start + i * step + down * static_cast<std::ptrdiff_t>(stride);
    };
    const __m128i zero = _mm_setzero_si128();
    auto pixel_if_inside = [&](int i, int down) { return i < width ? load_pixel(at(i, down)) : zero; };

    const __m128i sevens_fives = multipliers(7, 5);
    const __m128i threes_ones = multipliers(3, 1);
    const __m128i half_step = _mm_set1_epi16(25);
    const __m128i to_level = _mm_set1_epi16(level_multiplier);
    const __m128i fifty_one = _mm_set1_epi16(51);

    // The current pixel and the next, with the shares they have received.
    __m128i current = _mm_unpacklo_epi64(pixel_if_inside(0, 0), pixel_if_inside(1, 0));
    auto window_at_start = [&](int down) {
        return Window{zero, _mm_unpacklo_epi64(pixel_if_inside(0, down), pixel_if_inside(1, down)),
                      pixel_if_inside(2, down)};
    };
    // Indexed by constants only, so that the windows stay in registers.
    Window below[2] = {{zero, zero, zero}, {zero, zero, zero}};
    if (rows_below >= 1)
        below[0] = window_at_start(1);
    if (rows_below >= 2)
        below[1] = window_at_start(2);

    auto diffuse_below = [&](Window &window, int i, int down, __m128i near, __m128i middle,
                             __m128i far, auto near_edge) {
        window.near = clamp_channels(_mm_add_epi16(window.near, near));
        window.middle = clamp_channels(_mm_add_epi16(window.middle, middle));
        window.far = clamp_channels(_mm_add_epi16(window.far, far));
        if (!near_edge || i >= 2)
            store_pixel(at(i - 2, down), window.near);
        window.near = shift_pair(window.near, window.middle);
        window.middle = shift_pair(window.middle, window.far);
        window.far = near_edge ? pixel_if_inside(i + 3, down) : load_pixel(at(i + 3, down));
    };

    auto pixel = [&](int i, auto near_edge) {
        const __m128i level =
            _mm_mullo_epi16(_mm_mulhi_epi16(_mm_add_epi16(current, half_step), to_level), fifty_one);
        store_pixel(at(i, 0), level);
        const __m128i error = _mm_sub_epi16(current, level);
        const __m128i errors = _mm_unpacklo_epi64(error, error);
        const __m128i negative = _mm_srai_epi16(errors, 15);
        const __m128i s7_s5 = _mm_sub_epi16(_mm_mulhi_epi16(errors, sevens_fives), negative);
        const __m128i s3_s1 = _mm_sub_epi16(_mm_mulhi_epi16(errors, threes_ones), negative);

        const __m128i after_next = near_edge ? pixel_if_inside(i + 2, 0) : load_pixel(at(i + 2, 0));
        current = clamp_channels(_mm_add_epi16(shift_pair(current, after_next), s7_s5));
        if (rows_below >= 1) {
            const __m128i s3_s5 = blend_pair(s3_s1, s7_s5);
            diffuse_below(below[0], i, 1, s3_s5, s7_s5, _mm_move_epi64(s3_s1), near_edge);
        }
        if (rows_below >= 2) {
            const __m128i s1_s3 = _mm_shuffle_epi32(s3_s1, _MM_SHUFFLE(1, 0, 3, 2));
            const __m128i s5_s3 = shift_pair(s7_s5, s3_s1);
            diffuse_below(below[1], i, 2, s1_s3, s5_s3, _mm_srli_si128(s3_s1, 8), near_edge);
        }
    };

    int i = 0;
    for (; i < std::min(2, width); ++i)
        pixel(i, std::true_type{});
    for (; i < width - 3; ++i)
        pixel(i, std::false_type{});
    for (; i < width; ++i)
        pixel(i, std::true_type{});

    // The last two pixels of each row below have not been stored.
    auto store_last_two = [&](const Window &window, int down) {
        if (width >= 2)
            store_pixel(at(width - 2, down), window.near);
        store_pixel(at(width - 1, down), _mm_unpackhi_epi64(window.near, window.near));
    };
    if (rows_below >= 1)
        store_last_two(below[0], 1);
    if (rows_below >= 2)
        store_last_two(below[1], 2);
}

template <int pixel_bytes>
void diffuse(uint8_t *first_colour, size_t stride, int width, int height)
{
    for (int row = 0; row < height; ++row)
        scan_row<pixel_bytes>(first_colour + static_cast<size_t>(row) * stride, stride, width,
                              std::min(2, height - 1 - row), row % 2 == 1);
}

} // namespace

void diffuse_full_kernel_sse2(uint8_t *first_colour, size_t stride, int width, int height,
                              int pixel_bytes)
{
    if (pixel_bytes == 4)
        diffuse<4>(first_colour, stride, width, height);
    else
        diffuse<3>(first_colour, stride, width, height);
}

} // namespace tessapint::detail
#endif
