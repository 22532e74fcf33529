#include "dither/dither.h"

#include "dither/clamp.h"
#include "dither/kernels.h"

namespace {

struct diffusion_kernel {
    const kernel_tap *taps;
    int tap_count;
    const int *weights; // each weight of the taps once
    int weight_count;
    int (*share)(int weight, int error);
};

constexpr int kernel_weights[] = {7, 5, 3, 1};

constexpr bool weights_listed(const kernel_tap *taps, int count)
{
    for (int i = 0; i < count; ++i) {
        bool listed = false;
        for (int weight : kernel_weights)
            listed = listed || taps[i].weight == weight;
        if (!listed || taps[i].weight >= weight_limit)
            return false;
    }
    return true;
}
static_assert(weights_listed(light_taps, 4) && weights_listed(full_taps, 12));

constexpr diffusion_kernel light_kernel = {light_taps, 4, kernel_weights, 4, light_share};
constexpr diffusion_kernel full_kernel = {full_taps, 12, kernel_weights, 4, full_share};

int filtered_width(const FILTER *fp, const FILTER_PROC_INFO *fpip)
{
    return fp->check[1] != 0 ? fpip->w >> 1 : fpip->w;
}

PIXEL_YC *pixel_at(FILTER_PROC_INFO *fpip, int row, int column)
{
    return fpip->ycp_edit + static_cast<long long>(row) * fpip->max_w + column;
}

} // namespace

int quantize_level(int value)
{
    return (value + 25) / 51 * 51;
}

void add_error(FILTER *fp, FILTER_PROC_INFO *fpip, int row, int column, int error_r,
               int error_g, int error_b)
{
    if (column < 0 || column >= filtered_width(fp, fpip) || row < 0 || row >= fpip->h)
        return;

    // The services read and write the frame directly, as in dither_pixel.
    PIXEL_YC *target = pixel_at(fpip, row, column);
    PIXEL rgb;
    fp->exfunc->yc2rgb(&rgb, target, 1);
    rgb.r = static_cast<unsigned char>(clamp_channel(rgb.r + error_r));
    rgb.g = static_cast<unsigned char>(clamp_channel(rgb.g + error_g));
    rgb.b = static_cast<unsigned char>(clamp_channel(rgb.b + error_b));
    fp->exfunc->rgb2yc(target, &rgb, 1);
}

namespace {

// Quantizes one pixel, stores it, and hands its error to every tap. The
// kernel is a template argument so that each kernel gets a pixel loop of its
// own with the table walk and the share arithmetic folded in; the choice
// between them is made once per frame.
template <const diffusion_kernel &kernel>
void dither_pixel(FILTER *fp, FILTER_PROC_INFO *fpip, int row, int column, int direction)
{
    // The services read and write the frame directly: a copy through a
    // local would cost a stalled load after every conversion.
    PIXEL_YC *target = pixel_at(fpip, row, column);
    PIXEL rgb;
    fp->exfunc->yc2rgb(&rgb, target, 1);

    const int value[3] = {rgb.r, rgb.g, rgb.b};
    const int level[3] = {quantize_level(value[0]), quantize_level(value[1]),
                          quantize_level(value[2])};
    rgb.r = static_cast<unsigned char>(level[0]);
    rgb.g = static_cast<unsigned char>(level[1]);
    rgb.b = static_cast<unsigned char>(level[2]);
    fp->exfunc->rgb2yc(target, &rgb, 1);

    const int error[3] = {value[0] - level[0], value[1] - level[1], value[2] - level[2]};
    int share[weight_limit][3];
    for (int i = 0; i < kernel.weight_count; ++i) {
        const int weight = kernel.weights[i];
        for (int c = 0; c < 3; ++c)
            share[weight][c] = kernel.share(weight, error[c]);
    }
#pragma GCC unroll 12
    for (int i = 0; i < kernel.tap_count; ++i) {
        const kernel_tap &tap = kernel.taps[i];
        const int dx = tap.follows_scan ? tap.column_offset * direction : tap.column_offset;
        const int *s = share[tap.weight];
        add_error(fp, fpip, row + tap.row_offset, column + dx, s[0], s[1], s[2]);
    }
}

template <const diffusion_kernel &kernel>
void dither_rows(FILTER *fp, FILTER_PROC_INFO *fpip, int width)
{
    for (int row = 0; row < fpip->h; ++row) {
        if (row % 2 == 0) {
            for (int column = 0; column < width; ++column)
                dither_pixel<kernel>(fp, fpip, row, column, +1);
        } else {
            for (int column = width - 1; column >= 0; --column)
                dither_pixel<kernel>(fp, fpip, row, column, -1);
        }
    }
}

} // namespace

// Flattened into one function with the pixel loops and every deposit, so
// that the copies below stay private to it.
[[gnu::flatten]] BOOL HOST_CALL dither_proc(FILTER *fp, FILTER_PROC_INFO *fpip)
{
    // The inputs are read once, at the start of the call, and only the
    // members the engine uses. Copies that no service call can reach let
    // the compiler keep them in registers for the whole frame instead of
    // reloading them after every call.
    int checks[2] = {fp->check[0], fp->check[1]};
    EXFUNC services = {};
    services.yc2rgb = fp->exfunc->yc2rgb;
    services.rgb2yc = fp->exfunc->rgb2yc;
    FILTER filter = {};
    filter.check = checks;
    filter.exfunc = &services;
    FILTER_PROC_INFO info = {};
    info.ycp_edit = fpip->ycp_edit;
    info.w = fpip->w;
    info.h = fpip->h;
    info.max_w = fpip->max_w;

    const int width = filtered_width(&filter, &info);
    if (width <= 0)
        return TRUE;
    if (checks[0] == 1)
        dither_rows<light_kernel>(&filter, &info, width);
    else
        dither_rows<full_kernel>(&filter, &info, width);
    return TRUE;
}
