#include "rgb_core/diffusion_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "dither/kernels.h"

namespace tessapint::detail {
namespace {

// Every channel, error and share is a 16-bit lane. A pixel is four lanes (its
// three channels and one that nothing is taken from) and a register holds two
// pixels, the one met first in the scan in the low half.
//
// The portable loop reads and writes the frame for every tap. Here the
// pixels of the rows below that the current pixel reaches stay in registers
// and move along with the scan: a pixel is loaded when the kernel first
// reaches it and stored when the kernel has left it. Every pixel still
// receives its shares one at a time, each clamped, in the scan order of the
// pixels that send them, so the clamps give the same bytes.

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

inline __m128i clamp_channels(__m128i values)
{
    return _mm_min_epi16(_mm_max_epi16(values, _mm_setzero_si128()), _mm_set1_epi16(255));
}

inline __m128i add_clamped(__m128i values, __m128i shares)
{
    return clamp_channels(_mm_add_epi16(values, shares));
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

// Exactly the three colour bytes are read and written: a fourth byte may be
// alpha that another layout starts its pixel with, or past the frame.
inline __m128i load_pixel(const uint8_t *at)
{
    const int bytes = at[0] | at[1] << 8 | at[2] << 16;
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
}

// One load of four bytes, where the fourth is known to be in the region's
// row (a pixel that is not its last): that byte lands in the fourth lane,
// which no colour lane reads and which is never stored.
inline __m128i load_pixel_and_next_byte(const uint8_t *at)
{
    int bytes;
    std::memcpy(&bytes, at, sizeof bytes);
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

    // Past the end of the row the kernel's taps are dropped: what they add
    // to stays zero and is never stored. Away from the edges a pixel is
    // never the last of its row in memory either, whichever way the scan
    // runs.
    template <bool near_edge>
    __m128i load(int i, int down) const
    {
        if (!near_edge)
            return load_pixel_and_next_byte(at(i, down));
        if (i >= width_)
            return _mm_setzero_si128();
        return load_pixel(at(i, down));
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

// GCC turns a multiplication by a known constant into shifts and adds, two
// pairs of them for 51: longer in the chain than one pmullw. And it
// reorders sums, so that the term the chain waits on may be added first. A
// value passed through this is not known to the compiler and is computed as
// written.
inline __m128i as_written(__m128i value)
{
#if defined(__GNUC__)
    __asm__("" : "+x"(value));
#endif
    return value;
}

struct Levels {
    __m128i half_step = _mm_set1_epi16(25);
    __m128i multiplier = _mm_set1_epi16(level_multiplier);
    __m128i fifty_one = as_written(_mm_set1_epi16(51));

    // floor((value + 25) / 51), whose level is 51 times that.
    __m128i index(__m128i values) const { return index_biased(_mm_add_epi16(values, half_step)); }

    // The same of value + 25.
    __m128i index_biased(__m128i values_plus_25) const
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

// The pixels of a row below that the full kernel reaches, from two before
// the current pixel in the scan to one after it; the one two after is in
// the register both rows below share.
struct Window {
    __m128i near, middle;
};

// How far the share of seven moves a value.
constexpr int reach_of_seven(int (*share)(int, int))
{
    int reach = 0;
    for (int error = -25; error <= 25; ++error)
        reach = std::max({reach, share(7, error), -share(7, error)});
    return reach;
}
static_assert(index_ignores_clamp(reach_of_seven(full_share)));
static_assert(index_ignores_clamp(reach_of_seven(light_share)));

template <int pixel_bytes, int rows_below>
void full_kernel_row(const Scan<pixel_bytes> &scan)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sevens_fives = per_pixel(7 * full_share_multiplier, 5 * full_share_multiplier);
    const __m128i threes_ones = per_pixel(3 * full_share_multiplier, 1 * full_share_multiplier);
    const Levels levels;

    // The current pixel, clamped, and before its clamp plus 25; the next
    // pixel, with the shares it has received. Only the first pixel of
    // current and current_plus_25 counts.
    __m128i current = scan.template load<true>(0, 0), next = scan.template load<true>(1, 0);
    __m128i current_plus_25 = _mm_add_epi16(current, levels.half_step);
    // Indexed by constants only, so that the windows stay in registers.
    Window below[2] = {{zero, zero}, {zero, zero}};
    // The pixel two after the current one in each row below: both receive
    // their first share, of three and of one, from the same error.
    __m128i far = zero;
    auto load_far = [&](int i, auto near_edge) {
        constexpr bool edge = decltype(near_edge)::value;
        return _mm_unpacklo_epi64(scan.template load<edge>(i, 1),
                                  rows_below >= 2 ? scan.template load<edge>(i, 2) : zero);
    };
    for (int down = 1; down <= rows_below; ++down)
        below[down - 1].middle = _mm_unpacklo_epi64(scan.template load<true>(0, down),
                                                    scan.template load<true>(1, down));
    if (rows_below >= 1)
        far = load_far(2, std::true_type{});

    auto diffuse_below = [&](Window &window, int i, int down, __m128i near, __m128i middle,
                             __m128i far_now, auto near_edge) {
        window.near = add_clamped(window.near, near);
        window.middle = add_clamped(window.middle, middle);
        if (!near_edge || i >= 2)
            store_pixel(scan.at(i - 2, down), window.near);
        window.near = shift_pair(window.near, window.middle);
        window.middle = _mm_castpd_si128(
            _mm_shuffle_pd(_mm_castsi128_pd(window.middle), _mm_castsi128_pd(far_now),
                           down == 1 ? 1 : 3));
    };

    scan.run(2, 3, [&](int i, auto near_edge) {
        // The chain from pixel to pixel: index, level, error, the share of
        // seven, the next value. The share's rounding toward zero and the
        // clamp are taken beside it.
        const __m128i level = levels.level(levels.index_biased(current_plus_25));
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
        next = add_clamped(scan.template load<decltype(near_edge)::value>(i + 2, 0),
                           second_pixel(s7_s5));
        if constexpr (rows_below >= 1) {
            const __m128i s3_s1 =
                _mm_sub_epi16(_mm_mulhi_epi16(errors, threes_ones), negatives);
            const __m128i far_now = add_clamped(far, s3_s1);
            diffuse_below(below[0], i, 1, blend_pair(s3_s1, s7_s5), s7_s5, far_now, near_edge);
            if constexpr (rows_below >= 2)
                diffuse_below(below[1], i, 2, _mm_shuffle_epi32(s3_s1, _MM_SHUFFLE(1, 0, 3, 2)),
                              shift_pair(s7_s5, s3_s1), far_now, near_edge);
            far = load_far(i + 3, near_edge);
        }
    });

    // The last two pixels of each row below have not been stored.
    for (int down = 1; down <= rows_below; ++down) {
        const __m128i near = below[down - 1].near;
        if (scan.width() >= 2)
            store_pixel(scan.at(scan.width() - 2, down), near);
        store_pixel(scan.at(scan.width() - 1, down), second_pixel(near));
    }
}

// light_share: (w * e + 8) >> 4, in 16 bits as it is.
inline __m128i light_shares(__m128i errors, __m128i weights)
{
    return _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(errors, weights), _mm_set1_epi16(8)), 4);
}

template <int pixel_bytes>
void light_kernel_row(const Scan<pixel_bytes> &scan, bool row_below)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sevens_fives = per_pixel(7, 5);
    const __m128i threes_ones = per_pixel(3, 1);
    const Levels levels;

    // The current pixel, clamped, and before its clamp, plus 25.
    __m128i current = scan.template load<true>(0, 0);
    __m128i current_plus_25 = _mm_add_epi16(current, levels.half_step);
    // The pixels below, from one before the current pixel to one after.
    __m128i near = zero, far = zero;
    if (row_below) {
        near = _mm_unpacklo_epi64(zero, scan.template load<true>(0, 1));
        far = scan.template load<true>(1, 1);
    }
    const __m128i sevens = as_written(_mm_set1_epi16(7));
    const __m128i sevens_of_levels = as_written(_mm_set1_epi16(7 * 51));
    const __m128i half_share = _mm_set1_epi16(8), half_share_plus_25 = _mm_set1_epi16(8 + 16 * 25);

    scan.run(1, 2, [&](int i, auto near_edge) {
        // The next pixel's value, next + ((7 * error + 8) >> 4), is taken as
        // (16 * next + 7 * value - 357 * index + 8) >> 4: the multiple of 16
        // passes through the shift, and the error need not be waited for.
        // The index waits on the value before its clamp, seven times the
        // value on the clamped one, beside it.
        const __m128i index = levels.index_biased(current_plus_25);
        const __m128i seven_levels = _mm_mullo_epi16(index, sevens_of_levels);
        const __m128i seven_values = _mm_mullo_epi16(current, sevens);
        const __m128i sixteen_next =
            _mm_slli_epi16(scan.template load<decltype(near_edge)::value>(i + 1, 0), 4);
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

        if (row_below) {
            const __m128i errors = _mm_unpacklo_epi64(error, error);
            const __m128i s7_s5 = light_shares(errors, sevens_fives);
            const __m128i s3_s1 = light_shares(errors, threes_ones);
            near = add_clamped(near, blend_pair(s3_s1, s7_s5));
            far = add_clamped(far, second_pixel(s3_s1));
            if (!near_edge || i >= 1)
                store_pixel(scan.at(i - 1, 1), near);
            near = shift_pair(near, far);
            far = scan.template load<decltype(near_edge)::value>(i + 2, 1);
        }
    });
    if (row_below)
        store_pixel(scan.at(scan.width() - 1, 1), near);
}

template <int pixel_bytes>
void diffuse(uint8_t *first_colour, size_t stride, int width, int height, int first_row,
             int end_row, bool light)
{
    for (int y = first_row; y < end_row; ++y) {
        const Scan<pixel_bytes> scan(first_colour + static_cast<size_t>(y) * stride, stride, width,
                                     y % 2 == 1);
        const int rows_below = std::min(2, height - 1 - y);
        if (light)
            light_kernel_row(scan, rows_below > 0);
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
