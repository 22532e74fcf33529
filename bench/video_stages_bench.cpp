// One Y4M frame through each stage of the tool's direct path, timed apart:
// the conversion of the planes to RGB, the diffusion (light and full
// kernels), the conversion of the dithered RGB back to 4:4:4 planes, and the
// whole FrameFilter::filter_planes. Beside the table conversions the tool
// uses, the same conversions done pixel by pixel through the editor's YC
// form (planes_row_to_host and yc2rgb; rgb2yc and host_row_to_planes_444)
// show what the tables save; the input tables in BT.709 (a video's) cost the
// same as in BT.601. Each case reports ns_per_pixel.
//
//   video_stages_bench --clip=CLIP.y4m [benchmark flags]
//   video_stages_bench --photo-1080=PHOTO.png [benchmark flags]
// The first frame of CLIP is used (README's Performance section gives the
// ffmpeg command that makes the 1920x1080 4:2:0 clip), or PHOTO made into a
// 4:2:0 frame: BT.601 limited range, each chroma sample the mean of the four
// it covers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/frame_filter.h"
#include "colour/y4m_rgb.h"
#include "formats/failure.h"
#include "bench/photo_file.h"
#include "formats/png_io.h"
#include "colour/y4m_yc.h"
#include "formats/y4m.h"
#include "rgb_core/rgb_diffuser.h"
#include "standin_host/standin_host.h"

namespace {

// Holds the one frame every case reads: the Y4M planes as read or made, those planes converted to
// RGB, and that RGB dithered, which the output cases start from because the table conversion back
// to planes expects palette colours.
struct Frame {
    tessapint::Y4mHeader header;
    std::vector<uint8_t> planes;
    std::vector<uint8_t> rgb;      // the planes as RGB
    std::vector<uint8_t> dithered; // that RGB diffused with the light kernel

    // The first factor is widened before the multiply so the product is formed in size_t; a
    // 1920x1080 frame gives 2073600.
    size_t pixels() const { return static_cast<size_t>(header.width) * header.height; }
    // Bytes per RGB row at 3 per pixel, so 5760 for a width of 1920; rows are packed with no
    // padding.
    size_t stride() const { return static_cast<size_t>(header.width) * 3; }
};

// Filled once in main before register_all, and only read by the cases after that.
Frame frame;

// The planes as RGB, and that RGB dithered.
void convert(Frame &f)
{
    // rgb is built row by row from the planes, then copied into dithered so the in-place diffusion
    // leaves rgb undithered for the dither cases.
    f.rgb.resize(f.pixels() * 3);
    for (int y = 0; y < f.header.height; ++y)
        tessapint::planes_row_to_rgb(f.header, f.planes.data(), y,
                                     static_cast<size_t>(f.header.width),
                                     f.rgb.data() + y * f.stride());
    f.dithered = f.rgb;
    tessapint::diffuse_rgb(f.dithered.data(), f.header.width, f.header.height, f.stride(),
                           {1, 0});
}

Frame read_photo(const std::string &path)
{
    // The photo goes to Y'CbCr through the BT.601 conversion, then to full 4:4:4 planes, and its
    // chroma is then averaged down to 4:2:0.
    const tessapint::Image image = bench::read_photo_png(path);
    Frame f;
    f.header.width = image.width;
    f.header.height = image.height;
    f.header.chroma = tessapint::Chroma::c420;
    const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
    std::vector<PIXEL_YC> yc(w * h);
    bt601_rgb_image_to_yc(image.rgb.data(), yc.size(), yc.data());
    std::vector<uint8_t> full(w * h * 3);
    // full holds three w*h planes one after another, luma then the two chroma planes, as the plane
    // * w * h offsets below read them.
    tessapint::host_to_planes_444(f.header, yc.data(), full.data());
    f.planes.resize(f.header.frame_bytes());
    // Luma needs no subsampling, so its plane is copied as it stands to the front of the frame.
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(w * h), f.planes.begin());
    const size_t cw = f.header.chroma_width(), ch = f.header.chroma_height();
    for (size_t plane = 1; plane <= 2; ++plane) {
        const uint8_t *from = full.data() + plane * w * h;
        // The first chroma plane starts right after luma and the second cw * ch bytes later.
        uint8_t *to = f.planes.data() + w * h + (plane - 1) * cw * ch;
        for (size_t cy = 0; cy < ch; ++cy) {
            for (size_t cx = 0; cx < cw; ++cx) {
                unsigned sum = 0, n = 0;
                // The min() bounds cut the 2x2 block at an odd right or bottom edge, so n is 4, 2
                // or 1; samples 100, 101, 100 and 102 give (403 + 2) / 4 = 101, the n / 2 rounding
                // to nearest.
                for (size_t y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y)
                    for (size_t x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x, ++n)
                        sum += from[y * w + x];
                to[cy * cw + cx] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    }
    // The RGB and dithered copies are made from the subsampled planes, as for a clip, so both
    // inputs time the same work.
    convert(f);
    return f;
}

Frame read_first_frame(const std::string &path)
{
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        throw tessapint::Failure(tessapint::FailureKind::input_unreadable, "cannot open " + path);
    Frame f;
    char signature[9];
    std::string line;
    // The nine signature bytes are checked before read_y4m_header parses the rest of the header
    // line.
    if (std::fread(signature, 1, sizeof signature, in) != sizeof signature ||
        std::memcmp(signature, "YUV4MPEG2", sizeof signature) != 0)
        throw tessapint::Failure(tessapint::FailureKind::input_corrupt, path + " is not Y4M");
    f.header = tessapint::read_y4m_header(in, line);
    // Only frame 0 is read; a stream whose header ends with no frame is rejected.
    if (!tessapint::read_y4m_frame(in, f.header, 0, f.planes))
        throw tessapint::Failure(tessapint::FailureKind::input_corrupt, path + " has no frame");
    std::fclose(in);
    convert(f);
    return f;
}

void report_pixels(benchmark::State &state)
{
    const double pixels = static_cast<double>(frame.pixels());
    // kIsRate divides the pixel count by the run's time and kInvert turns that rate into time per
    // pixel, so smaller is faster.
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * pixels,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.pixels()));
}

// The frame's samples taken in `matrix` (BT.601 is the Y4M path's; a video
// decoded by FFmpeg takes the one it is tagged with).
void input_by_tables(benchmark::State &state, tessapint::Matrix matrix)
{
    std::vector<uint8_t> rgb(frame.pixels() * 3);
    // Only the matrix differs between the two table cases, so their gap is what the BT.709 tables
    // cost beside BT.601.
    tessapint::YcbcrLayout layout = frame.header;
    layout.matrix = matrix;
    for (auto _ : state) {
        for (int y = 0; y < frame.header.height; ++y)
            tessapint::planes_row_to_rgb(layout, frame.planes.data(), y,
                                         static_cast<size_t>(frame.header.width),
                                         rgb.data() + y * frame.stride());
        // Nothing reads the converted rows, so these keep the compiler from removing the loop.
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    report_pixels(state);
}

void input_through_yc(benchmark::State &state)
{
    std::vector<uint8_t> rgb(frame.pixels() * 3);
    // One row of editor pixels is reused for every line: planes to that row, then that row to RGB,
    // two passes per row.
    std::vector<PIXEL_YC> row(static_cast<size_t>(frame.header.width));
    for (auto _ : state) {
        for (int y = 0; y < frame.header.height; ++y) {
            tessapint::planes_row_to_host(frame.header, frame.planes.data(), y, row.data());
            bt601_yc_to_rgb_image(row.data(), row.size(), rgb.data() + y * frame.stride());
        }
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    report_pixels(state);
}

void dither(benchmark::State &state, bool light)
{
    std::vector<uint8_t> rgb(frame.rgb.size());
    for (auto _ : state) {
        // The diffusion works in place, so each run needs a fresh undithered copy; copying outside
        // the timing keeps the memcpy out of the figure and stops later runs from diffusing
        // already-dithered values.
        state.PauseTiming();
        std::memcpy(rgb.data(), frame.rgb.data(), rgb.size());
        state.ResumeTiming();
        tessapint::diffuse_rgb(rgb.data(), frame.header.width, frame.header.height,
                               frame.stride(), {light ? 1 : 0, 0});
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    report_pixels(state);
}

void output_by_table(benchmark::State &state)
{
    std::vector<uint8_t> out(frame.pixels() * 3);
    for (auto _ : state) {
        // Each call writes row y of the three 4:4:4 planes into out, which holds the whole frame.
        for (int y = 0; y < frame.header.height; ++y)
            tessapint::dithered_row_to_planes_444(frame.header,
                                                  frame.dithered.data() + y * frame.stride(), y,
                                                  static_cast<size_t>(frame.header.width),
                                                  out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report_pixels(state);
}

void output_through_yc(benchmark::State &state)
{
    std::vector<uint8_t> out(frame.pixels() * 3);
    std::vector<PIXEL_YC> row(static_cast<size_t>(frame.header.width));
    for (auto _ : state) {
        for (int y = 0; y < frame.header.height; ++y) {
            bt601_rgb_image_to_yc(frame.dithered.data() + y * frame.stride(), row.size(),
                                  row.data());
            tessapint::host_row_to_planes_444(frame.header, row.data(), y, out.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report_pixels(state);
}

void whole_filter(benchmark::State &state, bool light, bool to_rgb)
{
    // The first option is the light-kernel switch passed in by each case.
    const tessapint::FrameFilter filter({light, false, false});
    std::vector<uint8_t> out(frame.pixels() * 3);
    for (auto _ : state) {
        // Only the light kernel is registered for the RGB output.
        if (to_rgb)
            filter.filter_planes_to_rgb(frame.header, frame.planes.data(), out.data());
        else
            filter.filter_planes(frame.header, frame.planes.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report_pixels(state);
}

void register_all()
{
    // Every case reports in milliseconds of wall time and runs for at least half a second.
    auto add = [](const char *name, auto &&function, auto... arguments) {
        benchmark::RegisterBenchmark(name, function, arguments...)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
    };
    add("input/tables", input_by_tables, tessapint::Matrix::bt601);
    add("input/tables_bt709", input_by_tables, tessapint::Matrix::bt709);
    add("input/through_yc", input_through_yc);
    add("dither/light", dither, true);
    add("dither/full", dither, false);
    add("output/table", output_by_table);
    add("output/through_yc", output_through_yc);
    add("filter_planes/light", whole_filter, true, false);
    add("filter_planes/full", whole_filter, false, false);
    add("filter_planes_to_rgb/light", whole_filter, true, true);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string clip, photo;
    // Initialize has already taken the flags the benchmark library knows; a later copy of the same
    // flag overrides an earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind at position 0 is a prefix test, and what follows the prefix is the path.
        for (auto [flag, value] : {std::pair{"--clip=", &clip}, {"--photo-1080=", &photo}})
            if (arg.rfind(flag, 0) == 0)
                *value = arg.substr(std::strlen(flag));
    }
    // Exactly one input is taken: neither or both is a usage error.
    if (clip.empty() == photo.empty()) {
        std::cerr << "usage: video_stages_bench --clip=CLIP.y4m | --photo-1080=PHOTO.png "
                     "[benchmark flags]\n"
                     "(a 1920x1080 4:2:0 clip, README's Performance section makes one; or a "
                     "1920x1080 picture, bench/make-photo makes one)\n";
        return 2;
    }
    try {
        // The frame must be in place before the cases are registered and run.
        frame = clip.empty() ? read_photo(photo) : read_first_frame(clip);
    } catch (const tessapint::Failure &failure) {
        std::cerr << "video_stages_bench: " << failure.what() << "\n";
        return 1;
    }
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
