/*
 * The two error-diffusion kernels as tables of taps, with the rounding of
 * each kernel's shares. The engine walks them; the benchmarks take their tap
 * positions from here rather than from a copy.
 */
#ifndef TESSAPINT_DITHER_KERNELS_H
#define TESSAPINT_DITHER_KERNELS_H

// Serpentine scan: even rows run left to right (direction +1), odd rows right
// to left (-1). A tap that follows the scan has its column offset multiplied
// by the direction; the others use absolute columns.
struct kernel_tap {
    int row_offset;
    int column_offset;
    int weight;
    bool follows_scan;
};

// Every weight of both kernels is below this, so one table of shares indexed
// by weight covers a pixel's whole kernel.
constexpr int weight_limit = 8;

// Floyd and Steinberg (1976), in sixteenths. The row below follows the scan
// as well: the tap at x - d comes first.
constexpr kernel_tap light_taps[] = {
    {0, 1, 7, true},
    {1, -1, 3, true},
    {1, 0, 5, true},
    {1, 1, 1, true},
};

// Jarvis, Judice and Ninke (1976), in forty-eighths. Only the current row
// follows the scan; the rows below are symmetric and walked left to right.
constexpr kernel_tap full_taps[] = {
    {0, 1, 7, true},   {0, 2, 5, true},
    {1, -2, 3, false}, {1, -1, 5, false}, {1, 0, 7, false}, {1, 1, 5, false}, {1, 2, 3, false},
    {2, -2, 1, false}, {2, -1, 3, false}, {2, 0, 5, false}, {2, 1, 3, false}, {2, 2, 1, false},
};

// floor((k * e + 8) / 16): halves round up, also for negative errors, so the
// shares of one error need not add up to it.
constexpr int light_share(int weight, int error)
{
    return (weight * error + 8) >> 4;
}

// (k * e) / 48 truncated toward zero: small errors hand out less than they are.
constexpr int full_share(int weight, int error)
{
    return (weight * error) / 48;
}

#endif
