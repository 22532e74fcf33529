/*
 * Error-diffuses an RGB or YC picture to the engine's levels. Both entry points copy the region to
 * filter, the whole width or its left half, into a per-thread work area of 4-byte pixels with a
 * margin. They then run the same serpentine diffusion with the light or full kernel and copy the
 * result back. YC frames are converted through BT.601 both ways. Levels and each kernel's error
 * shares come from tables built once from the engine's own functions.
 */
#include "cli/rgb_diffuser.h"

#include <array>
#include <span>
#include <vector>

#include "dither/clamp.h"
#include "dither/dither.h"
#include "dither/kernels.h"
#include "standin_host/standin_host.h"

namespace tessapint {
namespace {

// The region is copied into a work area with a margin of two pixels left,
// right and below, so that every tap can land without a bounds check: taps
// in the margin are the ones the engine drops, and the margin is never read
// back. Pixels are 4 bytes (r, g, b, unused) for aligned access.
constexpr int margin = 2;
constexpr int pixel_bytes = 4;

struct WorkArea {
    std::vector<uint8_t> bytes;
    size_t row_bytes = 0;
    // Column may run from -margin onward; adding margin keeps columns -1 and -2 inside the row.
    uint8_t *at(int row, int column)
    {
        return bytes.data() + static_cast<size_t>(row) * row_bytes +
               static_cast<size_t>(column + margin) * pixel_bytes;
    }
};

WorkArea &work_area(int width, int height)
{
    // Kept per thread and only resized, so repeated calls reuse one allocation. Margin bytes keep
    // whatever earlier calls left, and are never copied out.
    thread_local WorkArea area;
    area.row_bytes = static_cast<size_t>(width + 2 * margin) * pixel_bytes;
    // A 100 by 50 region gives rows of (100+4)*4 = 416 bytes and 52 rows, counting the two-row
    // margin below.
    area.bytes.resize(area.row_bytes * static_cast<size_t>(height + margin));
    return area;
}

// Each kernel's share of every possible error (-25..25) for each weight,
// from the engine's own share functions.
// Laid out weight by weight: entry weight * errors + error + max_error.
constexpr int max_error = 25;
constexpr size_t errors = 2 * max_error + 1;
using ShareTable = std::array<int, weight_limit * errors>;

// For example, weight 3 and error -4 land at 3*51 + (-4+25) = 174.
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

template <size_t tap_count>
void diffuse_area(WorkArea &area, int width, int height,
                  const kernel_tap (&taps)[tap_count], const ShareTable &shares)
{
    // Each tap's byte offset from the pixel, for each direction of the scan.
    std::array<std::ptrdiff_t, tap_count> offset[2];
    for (int d = 0; d < 2; ++d) {
        const int direction = d == 0 ? 1 : -1;
        for (size_t i = 0; i < tap_count; ++i) {
            // Taps that follow the scan flip their column offset on right-to-left rows, so the
            // error keeps moving ahead of the scan; other taps keep their offset.
            const int dx = taps[i].follows_scan ? taps[i].column_offset * direction
                                                : taps[i].column_offset;
            offset[d][i] = static_cast<std::ptrdiff_t>(taps[i].row_offset) *
                               static_cast<std::ptrdiff_t>(area.row_bytes) +
                           dx * pixel_bytes;
        }
    }
    for (int row = 0; row < height; ++row) {
        // Even rows run left to right from column 0, and odd rows right to left from the last
        // column.
        const int d = row % 2;
        const int step = d == 0 ? 1 : -1;
        uint8_t *pixel = area.at(row, d == 0 ? 0 : width - 1);
        for (int i = 0; i < width; ++i, pixel += step * pixel_bytes) {
            const int *share[3];
            for (int c = 0; c < 3; ++c) {
                const int value = pixel[c];
                // Each channel is replaced by its level at once. Its error, value minus level,
                // picks the table column; the lookup relies on that error lying in -25..25.
                const int level = levels[static_cast<size_t>(value)];
                pixel[c] = static_cast<uint8_t>(level);
                share[c] = shares.data() + (value - level + max_error);
            }
            for (size_t t = 0; t < tap_count; ++t) {
                uint8_t *target = pixel + offset[d][t];
                // The weight selects a block of 51 entries, so the read lands at weight*51 + error
                // + 25.
                const size_t w = static_cast<size_t>(taps[t].weight) * errors;
                target[0] = clamp_byte(target[0] + share[0][w]);
                target[1] = clamp_byte(target[1] + share[1][w]);
                target[2] = clamp_byte(target[2] + share[2][w]);
            }
        }
    }
}

void diffuse_area(WorkArea &area, int width, int height, CheckValues checks)
{
    // Only a light check value of exactly 1 selects the light kernel; any other value gets the
    // full one.
    if (checks.light == 1)
        diffuse_area(area, width, height, light_taps, light_shares);
    else
        diffuse_area(area, width, height, full_taps, full_shares);
}

int filtered_width(int width, CheckValues checks)
{
    // The left half is width shifted right by one: 7 gives 3, and 1 gives 0, which callers treat
    // as nothing to do.
    return checks.left_half != 0 ? width >> 1 : width;
}

} // namespace

void diffuse_rgb(uint8_t *rgb, int width, int height, size_t stride, CheckValues checks)
{
    const int region = filtered_width(width, checks);
    if (region <= 0 || height <= 0)
        return;
    WorkArea &area = work_area(region, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t *from = rgb + static_cast<size_t>(y) * stride;
        uint8_t *to = area.at(y, 0);
        for (int x = 0; x < region; ++x, from += 3, to += pixel_bytes) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    diffuse_area(area, region, height, checks);
    for (int y = 0; y < height; ++y) {
        const uint8_t *from = area.at(y, 0);
        uint8_t *to = rgb + static_cast<size_t>(y) * stride;
        for (int x = 0; x < region; ++x, from += pixel_bytes, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

void diffuse_yc(PIXEL_YC *frame, int width, int height, int max_w, CheckValues checks)
{
    const int region = filtered_width(width, checks);
    if (region <= 0 || height <= 0)
        return;
    WorkArea &area = work_area(region, height);
    std::vector<PIXEL> row(static_cast<size_t>(region));
    // max_w is the frame's row pitch in pixels, which can be larger than width.
    auto line = [&](int y) { return frame + static_cast<ptrdiff_t>(y) * max_w; };
    for (int y = 0; y < height; ++y) {
        bt601_yc2rgb(row.data(), line(y), region);
        uint8_t *to = area.at(y, 0);
        for (const PIXEL &p : row) {
            to[0] = p.r;
            to[1] = p.g;
            to[2] = p.b;
            to += pixel_bytes;
        }
    }
    diffuse_area(area, region, height, checks);
    for (int y = 0; y < height; ++y) {
        const uint8_t *from = area.at(y, 0);
        for (PIXEL &p : row) {
            // PIXEL takes blue first, so the work area's red, green and blue bytes go in reversed.
            p = PIXEL{from[2], from[1], from[0]};
            from += pixel_bytes;
        }
        bt601_rgb2yc(line(y), row.data(), region);
    }
}

} // namespace tessapint
