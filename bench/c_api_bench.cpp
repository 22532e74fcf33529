// What a program pays for dithering through libtessapint.so's C interface
// (argument checks, a call into the shared library) against calling the RGB
// core's diffuse_rgb in-process, on the same photograph with each kernel.
// Both end in the same diffusion loop, so the two should be within noise.
//
//   c_api_bench --photo=PHOTO.png [benchmark flags]
// bench/make-photo 1920 1080 PHOTO.png makes a suitable picture.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/photo_file.h"
#include "formats/png_io.h"
#include "rgb_core/rgb_diffuser.h"
#include "tessapint.h"

namespace {

tessapint::Image photo;

enum class Door { c_api, rgb_core };

void dither_benchmark(benchmark::State &state, Door door, bool light)
{
    const size_t stride = static_cast<size_t>(photo.width) * 3;
    std::vector<uint8_t> rgb(photo.rgb.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(rgb.data(), photo.rgb.data(), rgb.size());
        state.ResumeTiming();
        if (door == Door::c_api) {
            const tessapint_status status = tessapint_dither(
                rgb.data(), rgb.size(), static_cast<size_t>(photo.width),
                static_cast<size_t>(photo.height), stride, 3, 0, 1, 2, light ? TESSAPINT_LIGHT : 0u);
            if (status != TESSAPINT_OK) {
                state.SkipWithError(tessapint_status_message(status));
                break;
            }
        } else {
            tessapint::diffuse_rgb(rgb.data(), photo.width, photo.height, stride,
                                   {light ? 1 : 0, 0});
        }
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * photo.width * photo.height,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string flag = "--photo=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(flag, 0) == 0)
            photo = bench::read_photo_png(argv[i] + flag.size());
    if (photo.rgb.empty()) {
        std::cerr << "usage: c_api_bench --photo=PHOTO.png [benchmark flags]\n"
                     "(bench/make-photo 1920 1080 PHOTO.png makes one)\n";
        return 2;
    }
    const std::string size = std::to_string(photo.width) + "x" + std::to_string(photo.height);
    for (bool light : {false, true})
        for (Door door : {Door::c_api, Door::rgb_core}) {
            const std::string name = std::string(door == Door::c_api ? "c_api" : "rgb_core") +
                                     "/" + (light ? "light" : "full") + "/" + size;
            benchmark::RegisterBenchmark(name.c_str(), dither_benchmark, door, light)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
