/*
 * Diffuses error over the three colour bytes of packed pixels in place. Each channel is replaced
 * by its level from a table, and the difference is spread to later pixels by the kernel's taps,
 * using shares from precomputed tables. Rows are scanned serpentine: even rows left to right, odd
 * rows right to left. diffuse_region sends the work to the SSE2 loop when it is built and the
 * fastest loop is asked for, and otherwise to Diffusion. The public entry points first narrow the
 * width to the left half when the checks ask for it, and diffuse_yc round-trips its frame through
 * a packed RGB buffer.
 */
#include "rgb_core/rgb_diffuser.h"

#include <array>
#include <iterator>
#include <span>
#include <vector>

#include "colour/bt601.h"
#include "dither/clamp.h"
#include "dither/dither.h"
#include "dither/kernels.h"
#include "rgb_core/diffusion_sse2.h"
#include "rgb_core/rgb_diffuser_testing.h"

namespace tessapint {
namespace {

// Each kernel's share of every possible error (-25..25) for each weight,
// from the engine's own share functions.
// Laid out weight by weight: entry weight * errors + error + max_error.
constexpr int max_error = 25;
// Example: weight 5 and error -3 are at entry 5 * 51 + 22 = 277.
constexpr size_t errors = 2 * max_error + 1;
using ShareTable = std::array<int, weight_limit * errors>;

// Entries for weights 0 to weight_limit - 1, filled at compile time.
constexpr ShareTable share_table(int (*share)(int, int))
{
    ShareTable table{};
    for (int weight = 0; weight < weight_limit; ++weight)
        for (int error = -max_error; error <= max_error; ++error)
            table[static_cast<size_t>(weight) * errors + static_cast<size_t>(error + max_error)] =
                share(weight, error);
    return table;
}

// The engine's quantization of every channel value.
const std::array<uint8_t, 256> levels = [] {
    std::array<uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value)
        table[static_cast<size_t>(value)] = static_cast<uint8_t>(quantize_level(value));
    return table;
}();

constexpr ShareTable light_shares = share_table(light_share);
constexpr ShareTable full_shares = share_table(full_share);

// Every tap of either kernel may reach at most rows_reached_below rows down.
static_assert([] {
    for (const kernel_tap &tap : full_taps)
        if (tap.row_offset > rows_reached_below)
            return false;
    for (const kernel_tap &tap : light_taps)
        if (tap.row_offset > rows_reached_below)
            return false;
    return true;
}());

// Pixels are `pixel_bytes` apart (3 or 4), their three colour bytes first,
// in rows `stride` bytes apart.
struct Region {
    uint8_t *rgb;
    size_t stride;
    int width, height;
};

template <int pixel_bytes, size_t tap_count>
class Diffusion {
public:
    // Example: a tap one row down and one column back that follows the scan, with stride 300 and
    // 3-byte pixels, gets offset 297 on left-to-right rows and 303 on right-to-left rows.
    Diffusion(Region region, const kernel_tap (&taps)[tap_count], const ShareTable &shares)
        : region_(region), taps_(taps), shares_(shares)
    {
        // Each tap's byte offset from the pixel, for each direction of the scan.
        for (int d = 0; d < 2; ++d) {
            for (size_t i = 0; i < tap_count; ++i) {
                offset_[d][i] = static_cast<std::ptrdiff_t>(taps[i].row_offset) *
                                    static_cast<std::ptrdiff_t>(region.stride) +
                                column_offset(i, d) * pixel_bytes;
            }
        }
    }

    void run() { run_rows(0, region_.height); }

    void run_rows(int first_row, int end_row)
    {
        // Away from the region's edges every tap lands inside it, so those
        // pixels skip the bounds checks.
        const int margin = 2;
        for (int row = first_row; row < end_row; ++row) {
            // Direction comes from the absolute row number, so a run_rows call over a sub-range
            // keeps the same serpentine as a full run.
            const int d = row % 2;
            // The last two rows drop their taps below the region, and so do columns within two of
            // either side. With width 10, only columns 2 to 7 skip the checks.
            const bool near_bottom = row >= region_.height - margin;
            for (int i = 0; i < region_.width; ++i) {
                // On right-to-left rows, the i-th pixel of the scan counts back from the last
                // column.
                const int column = d == 0 ? i : region_.width - 1 - i;
                if (near_bottom || column < margin || column >= region_.width - margin)
                    pixel<true>(row, column, d);
                else
                    pixel<false>(row, column, d);
            }
        }
    }

private:
    // Taps that follow the scan are mirrored on right-to-left rows, and the others keep the
    // table's offset in both directions.
    int column_offset(size_t tap, int d) const
    {
        return taps_[tap].follows_scan ? taps_[tap].column_offset * (d == 0 ? 1 : -1)
                                       : taps_[tap].column_offset;
    }

    template <bool checked>
    void pixel(int row, int column, int d)
    {
        uint8_t *at = region_.rgb + static_cast<size_t>(row) * region_.stride +
                      static_cast<size_t>(column) * pixel_bytes;
        // share[c] points at the error's entry in weight 0's run; adding weight * errors selects
        // the weight's run.
        const int *share[3];
        for (int c = 0; c < 3; ++c) {
            const int value = at[c];
            const int level = levels[static_cast<size_t>(value)];
            // The pixel is written before its taps, which land on other pixels, so its own error
            // is taken from the value read before the write.
            at[c] = static_cast<uint8_t>(level);
            share[c] = shares_.data() + (value - level + max_error);
        }
        for (size_t t = 0; t < tap_count; ++t) {
            if constexpr (checked) {
                // The taps the engine drops: outside the region.
                const int target_column = column + column_offset(t, d);
                if (target_column < 0 || target_column >= region_.width ||
                    row + taps_[t].row_offset >= region_.height)
                    continue;
            }
            uint8_t *target = at + offset_[d][t];
            const size_t w = static_cast<size_t>(taps_[t].weight) * errors;
            // Each share is clamped as soon as it is added. Clamped sums depend on order, so taps
            // are applied in table order and pixels in scan order.
            target[0] = clamp_byte(target[0] + share[0][w]);
            target[1] = clamp_byte(target[1] + share[1][w]);
            target[2] = clamp_byte(target[2] + share[2][w]);
        }
    }

    Region region_;
    const kernel_tap (&taps_)[tap_count];
    const ShareTable &shares_;
    // One set of offsets for each direction of the scan.
    std::array<std::ptrdiff_t, tap_count> offset_[2];
};

enum class Loop { portable, fastest };

// Rows first_row to end_row of the region (all of them by default): a row
// range continues the scan that the rows before it began.
template <int pixel_bytes>
void diffuse_region(Region region, CheckValues checks, Loop loop = Loop::fastest,
                    int first_row = 0, int end_row = -1)
{
    // A negative end_row means every row of the region.
    if (end_row < 0)
        end_row = region.height;
    // The light kernel is chosen only when checks.light is exactly 1; any other value chooses the
    // full kernel.
    const bool light = checks.light == 1;
#if defined(__SSE2__)
    // When built with SSE2, the portable loop runs only on request.
    if (loop == Loop::fastest) {
        detail::diffuse_sse2(region.rgb, region.stride, region.width, region.height, first_row,
                             end_row, pixel_bytes, light);
        return;
    }
#endif
    (void)loop;
    if (light)
        Diffusion<pixel_bytes, std::size(light_taps)>(region, light_taps, light_shares)
            .run_rows(first_row, end_row);
    else
        Diffusion<pixel_bytes, std::size(full_taps)>(region, full_taps, full_shares)
            .run_rows(first_row, end_row);
}

int filtered_width(int width, CheckValues checks)
{
    // A nonzero left_half keeps the left half, rounded down: width 641 diffuses 320 columns and
    // leaves the rest untouched.
    return checks.left_half != 0 ? width >> 1 : width;
}

} // namespace

void diffuse_rgb(uint8_t *rgb, int width, int height, size_t stride, CheckValues checks)
{
    const int region = filtered_width(width, checks);
    if (region <= 0 || height <= 0)
        return;
    diffuse_region<3>({rgb, stride, region, height}, checks);
}

void diffuse_rgb_rows(uint8_t *rgb, int width, int height, size_t stride, CheckValues checks,
                      int first_row, int end_row)
{
    const int region = filtered_width(width, checks);
    // Rows before first_row must already have been diffused by earlier calls, since their errors
    // have reached these rows.
    if (region <= 0 || first_row >= end_row)
        return;
    diffuse_region<3>({rgb, stride, region, height}, checks, Loop::fastest, first_row, end_row);
}

namespace {

void diffuse_colour_bytes_by(Loop loop, uint8_t *first_colour, int width, int height,
                             size_t stride, PixelSize pixel_size, CheckValues checks)
{
    const int region = filtered_width(width, checks);
    if (region <= 0 || height <= 0)
        return;
    if (pixel_size == PixelSize::four_bytes)
        diffuse_region<4>({first_colour, stride, region, height}, checks, loop);
    else
        diffuse_region<3>({first_colour, stride, region, height}, checks, loop);
}

} // namespace

void diffuse_colour_bytes(uint8_t *first_colour, int width, int height, size_t stride,
                          PixelSize pixel_size, CheckValues checks)
{
    diffuse_colour_bytes_by(Loop::fastest, first_colour, width, height, stride, pixel_size,
                            checks);
}

void diffuse_colour_bytes_portable(uint8_t *first_colour, int width, int height, size_t stride,
                                   PixelSize pixel_size, CheckValues checks)
{
    diffuse_colour_bytes_by(Loop::portable, first_colour, width, height, stride, pixel_size,
                            checks);
}

// This is decided at build time, and the result matches the dispatch in diffuse_region.
bool has_simd_diffusion()
{
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

void diffuse_yc(PIXEL_YC *frame, int width, int height, int max_w, CheckValues checks)
{
    const int region = filtered_width(width, checks);
    if (region <= 0 || height <= 0)
        return;
    // Reused by later calls on the same thread, so it is only reallocated when a frame needs more
    // room.
    thread_local std::vector<uint8_t> rgb;
    const size_t stride = static_cast<size_t>(region) * 3;
    rgb.resize(stride * static_cast<size_t>(height));
    // Frame rows are max_w pixels apart; only the first `region` pixels of each row are converted
    // and diffused.
    auto line = [&](int y) { return frame + static_cast<ptrdiff_t>(y) * max_w; };
    for (int y = 0; y < height; ++y)
        bt601_yc_to_rgb_image(line(y), static_cast<size_t>(region), &rgb[y * stride]);
    diffuse_region<3>({rgb.data(), stride, region, height}, checks);
    for (int y = 0; y < height; ++y)
        bt601_rgb_image_to_yc(&rgb[y * stride], static_cast<size_t>(region), line(y));
}

} // namespace tessapint
