// dither_proc on photographic frames through the stand-in host, beside a
// "service floor": a loop that makes exactly the same service calls on the
// same pixels in the same order, with none of the engine's own work. The
// engine can be no faster than the floor; engine / floor shows what the
// engine adds.
//
//   engine_bench --photo-1080=PHOTO.png --photo-2160=PHOTO.png [benchmark flags]
//   engine_bench --photo-1080=PHOTO.png --once=engine/full|floor/light|direct/full|rgb_simd/full|
//                                              rgb_portable/light|none|...
// (--once runs one frame and exits, for counting instructions under callgrind)
// bench/make-photo makes suitable pictures; bench/run-benchmarks does both.

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bench/photo_file.h"
#include "formats/png_io.h"
#include "rgb_core/rgb_diffuser.h"
#include "rgb_core/rgb_diffuser_testing.h"
#include "cli/frame_filter.h"
#include "dither/dither.h"
#include "dither/kernels.h"
#include "standin_host/standin_host.h"

namespace {

struct Photo {
    int width = 0, height = 0;
    std::vector<PIXEL_YC> frame;
};

std::map<int, Photo> photos; // by height
std::map<int, tessapint::Image> rgb_photos; // the same, as read

Photo load_photo(const std::string &path)
{
    const tessapint::Image image = bench::read_photo_png(path);
    Photo photo{image.width, image.height, std::vector<PIXEL_YC>(image.rgb.size() / 3)};
    bt601_rgb_image_to_yc(image.rgb.data(), photo.frame.size(), photo.frame.data());
    return photo;
}

std::span<const kernel_tap> taps_of(bool light)
{
    return light ? std::span<const kernel_tap>(light_taps) : std::span<const kernel_tap>(full_taps);
}

void round_trip(const EXFUNC *services, PIXEL_YC *pixel)
{
    PIXEL rgb;
    services->yc2rgb(&rgb, pixel, 1);
    services->rgb2yc(pixel, &rgb, 1);
}

// Everything it needs is read into locals first, so that no reload after a
// service call counts against the floor.
void service_floor(FILTER *fp, FILTER_PROC_INFO *fpip, std::span<const kernel_tap> taps)
{
    const int width = fp->check[1] ? fpip->w >> 1 : fpip->w;
    const int height = fpip->h;
    const size_t stride = static_cast<size_t>(fpip->max_w);
    PIXEL_YC *const pixels = fpip->ycp_edit;
    const EXFUNC services = *fp->exfunc;
    for (int y = 0; y < height; ++y) {
        const int direction = y % 2 == 0 ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            const int x = direction > 0 ? i : width - 1 - i;
            round_trip(&services, pixels + y * stride + x);
            for (const kernel_tap &tap : taps) {
                const int tx =
                    x + (tap.follows_scan ? tap.column_offset * direction : tap.column_offset);
                const int ty = y + tap.row_offset;
                if (tx >= 0 && tx < width && ty < height)
                    round_trip(&services, pixels + ty * stride + tx);
            }
        }
    }
}

// engine: dither_proc through the stand-in's services; floor: the service
// calls alone; direct: the tool's direct RGB path on the same YC frame
// (conversion to RGB and back included).
enum class Run { engine, floor, direct };

// One frame of engine or floor, for instruction counting under callgrind:
// counts do not depend on what else the machine is doing.
void run_once(const std::string &what)
{
    const Photo &photo = photos.begin()->second;
    std::vector<PIXEL_YC> frame = photo.frame;
    const bool light = what.find("light") != std::string::npos;
    standin::FrameCall call(frame.data(), photo.width, photo.height, photo.width,
                            light ? standin::Kernel::light : standin::Kernel::full);
    if (what.rfind("engine", 0) == 0)
        dither_proc(call.filter(), call.info());
    else if (what.rfind("floor", 0) == 0)
        service_floor(call.filter(), call.info(), taps_of(light));
    else if (what.rfind("direct", 0) == 0)
        tessapint::diffuse_yc(frame.data(), photo.width, photo.height, photo.width,
                              {light ? 1 : 0, 0});
    else if (what.rfind("rgb_", 0) == 0) {
        tessapint::Image image = rgb_photos.begin()->second;
        (what.rfind("rgb_portable", 0) == 0 ? tessapint::diffuse_colour_bytes_portable
                                             : tessapint::diffuse_colour_bytes)(
            image.rgb.data(), image.width, image.height, static_cast<size_t>(image.width) * 3,
            tessapint::PixelSize::three_bytes, {light ? 1 : 0, 0});
        benchmark::DoNotOptimize(image.rgb.data());
    }
    benchmark::DoNotOptimize(frame.data());
}

void frame_benchmark(benchmark::State &state, int height, bool light, bool left_half, Run run)
{
    auto found = photos.find(height);
    if (found == photos.end()) {
        state.SkipWithError("no photo of this height given");
        return;
    }
    const Photo &photo = found->second;
    std::vector<PIXEL_YC> frame(photo.frame.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), photo.frame.data(), frame.size() * sizeof(PIXEL_YC));
        standin::FrameCall call(frame.data(), photo.width, photo.height, photo.width,
                                light ? standin::Kernel::light : standin::Kernel::full,
                                left_half ? standin::Region::left_half : standin::Region::whole_frame);
        state.ResumeTiming();
        if (run == Run::engine)
            dither_proc(call.filter(), call.info());
        else if (run == Run::floor)
            service_floor(call.filter(), call.info(), taps_of(light));
        else
            tessapint::diffuse_yc(frame.data(), photo.width, photo.height, photo.width,
                                  {light ? 1 : 0, left_half ? 1 : 0});
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    const double pixels = static_cast<double>(photo.width) * photo.height;
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * pixels, benchmark::Counter::kIsRate |
                                                              benchmark::Counter::kInvert);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// The RGB core's diffusion alone on the photograph's RGB bytes: the loop the
// tool takes (SIMD on x86-64) and the portable one. With four_bytes, on the
// same pixels four bytes apart with their colour from the second byte on,
// as in the ABGR and ARGB frames the GStreamer element gets.
void rgb_loop_benchmark(benchmark::State &state, const tessapint::Image *image, bool light,
                        bool portable, bool four_bytes)
{
    const size_t pixels = image->rgb.size() / 3;
    std::vector<uint8_t> original(image->rgb.begin(), image->rgb.end());
    if (four_bytes) {
        original.assign(pixels * 4, 0xff);
        for (size_t p = 0; p < pixels; ++p)
            std::memcpy(&original[p * 4 + 1], &image->rgb[p * 3], 3);
    }
    std::vector<uint8_t> frame(original.size());
    const size_t stride = static_cast<size_t>(image->width) * (four_bytes ? 4 : 3);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), original.data(), frame.size());
        state.ResumeTiming();
        (portable ? tessapint::diffuse_colour_bytes_portable : tessapint::diffuse_colour_bytes)(
            frame.data() + (four_bytes ? 1 : 0), image->width, image->height, stride,
            four_bytes ? tessapint::PixelSize::four_bytes : tessapint::PixelSize::three_bytes,
            {light ? 1 : 0, 0});
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(pixels),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// The two loops must agree on the photograph before either is timed.
bool loops_agree(const tessapint::Image &image)
{
    for (int light : {0, 1}) {
        std::vector<uint8_t> simd(image.rgb.begin(), image.rgb.end()), portable = simd;
        const size_t stride = static_cast<size_t>(image.width) * 3;
        tessapint::diffuse_colour_bytes(simd.data(), image.width, image.height, stride,
                                        tessapint::PixelSize::three_bytes, {light, 0});
        tessapint::diffuse_colour_bytes_portable(portable.data(), image.width, image.height,
                                                 stride, tessapint::PixelSize::three_bytes,
                                                 {light, 0});
        if (simd != portable)
            return false;
    }
    return true;
}

void register_all()
{
    for (const auto &[height, image] : rgb_photos) {
        for (bool four_bytes : {false, true}) {
            for (bool light : {false, true}) {
                for (bool portable : {false, true}) {
                    const std::string name = std::string(four_bytes ? "xrgb_" : "rgb_") +
                                             (portable ? "portable" : "simd") + "/" +
                                             (light ? "light" : "full") + "/" +
                                             std::to_string(height) + "p";
                    benchmark::RegisterBenchmark(name.c_str(), rgb_loop_benchmark, &image, light,
                                                 portable, four_bytes)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->MinTime(1.0);
                }
            }
        }
    }
    for (int height : {1080, 2160}) {
        for (bool light : {false, true}) {
            for (bool left_half : {false, true}) {
                if (left_half && height == 2160)
                    continue;
                for (Run run : {Run::engine, Run::floor, Run::direct}) {
                    const char *kind = run == Run::engine  ? "engine"
                                       : run == Run::floor ? "floor"
                                                           : "direct";
                    const std::string name = std::string(kind) +
                                             "/" + (light ? "light" : "full") +
                                             (left_half ? "_left_half" : "") + "/" +
                                             std::to_string(height) + "p";
                    benchmark::RegisterBenchmark(name.c_str(), frame_benchmark, height, light,
                                                 left_half, run)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->MinTime(1.0);
                }
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        for (int height : {1080, 2160}) {
            const std::string flag = "--photo-" + std::to_string(height) + "=";
            if (arg.rfind(flag, 0) == 0) {
                photos[height] = load_photo(arg.substr(flag.size()));
                rgb_photos[height] = bench::read_photo_png(arg.substr(flag.size()));
                if (!loops_agree(rgb_photos[height])) {
                    std::cerr << "the SIMD and portable loops differ on " << arg << "\n";
                    return 1;
                }
            }
        }
    }
    if (photos.empty()) {
        std::cerr << "usage: engine_bench --photo-1080=PHOTO.png [--photo-2160=PHOTO.png]\n"
                     "(bench/make-photo 1920 1080 PHOTO.png makes one)\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string flag = "--once=";
        if (std::string(argv[i]).rfind(flag, 0) == 0) {
            run_once(argv[i] + flag.size());
            return 0;
        }
    }
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
