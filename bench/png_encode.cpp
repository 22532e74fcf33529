// What the PNG output costs and saves, on dithered photographs:
//   1. the files the tool writes, palette PNG against 8-bit RGB, with the
//      encode times (medians of seven);
//   2. zlib's levels and strategies on the palette image's rows (unfiltered,
//      as the tool writes them), size against time: the basis of the level
//      the tool uses.
//   png_encode_bench [--light] PHOTO.png ...    (prints Markdown tables)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "formats/palette.h"
#include "formats/png_io.h"
#include "rgb_core/rgb_diffuser.h"

namespace {

double median_ms(const std::function<void()> &work)
{
    work(); // warm-up, not counted
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[3];
}

size_t deflated_size(const std::vector<uint8_t> &raw, int level, int strategy)
{
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    std::vector<uint8_t> out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<uint8_t *>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

} // namespace

int main(int argc, char **argv)
{
    bool light = false;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--light") == 0)
            light = true;
        else
            photos.emplace_back(argv[i]);
    }
    if (photos.empty()) {
        std::fprintf(stderr, "usage: png_encode_bench [--light] PHOTO.png ...\n");
        return 2;
    }
    std::printf("| photo | size | palette PNG KB | RGB PNG KB | palette / RGB | palette ms | RGB ms |\n"
                "|---|---|---|---|---|---|---|\n");
    std::vector<uint8_t> rows; // the last photo's palette rows, for the zlib table
    for (const std::string &path : photos) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        tessapint::Image image = tessapint::read_png(file);
        tessapint::diffuse_rgb(image.rgb.data(), image.width, image.height,
                               static_cast<size_t>(image.width) * 3, {light ? 1 : 0, 0});
        std::vector<uint8_t> palette_png, rgb_png;
        const double palette_ms = median_ms([&] { palette_png = tessapint::write_png(image); });
        const double rgb_ms = median_ms([&] { rgb_png = tessapint::write_png(image, false); });
        // The round trip must hold before any figure counts.
        if (tessapint::read_png(palette_png).rgb != image.rgb ||
            tessapint::read_png(rgb_png).rgb != image.rgb) {
            std::fprintf(stderr, "%s: a PNG does not decode to the dithered pixels\n", path.c_str());
            return 1;
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        std::printf("| %s | %dx%d | %.0f | %.0f | %.2f | %.1f | %.1f |\n", name.c_str(),
                    image.width, image.height, palette_png.size() / 1000.0, rgb_png.size() / 1000.0,
                    static_cast<double>(palette_png.size()) / static_cast<double>(rgb_png.size()),
                    palette_ms, rgb_ms);
        const auto indexed = tessapint::to_indexed(image);
        rows.clear();
        for (int y = 0; y < image.height; ++y) {
            rows.push_back(0); // filter type None
            const auto row = indexed->indices.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
            rows.insert(rows.end(), row, row + image.width);
        }
    }

    std::printf("\nzlib on the last photo's palette rows (unfiltered):\n\n"
                "| strategy | level | KB | ms |\n|---|---|---|---|\n");
    const struct {
        const char *name;
        int strategy;
    } strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE}};
    for (const auto &s : strategies) {
        for (int level : {1, 2, 3, 4, 5, 6, 9}) {
            size_t size = 0;
            const double ms = median_ms([&] { size = deflated_size(rows, level, s.strategy); });
            std::printf("| %s | %d | %.0f | %.1f |\n", s.name, level, size / 1000.0, ms);
        }
    }
    return 0;
}
