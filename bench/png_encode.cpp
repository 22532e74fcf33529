// What the PNG output costs and saves, on dithered pictures:
//   1. the files the tool writes, palette PNG against 8-bit RGB, at the
//      default compression, with the encode times (medians of seven) on one
//      thread and on every hardware thread (the bytes are the same);
//   2. every compressor setting on the palette image's rows (unfiltered, as
//      the tool writes them): libdeflate at levels 1 to 12, whole and in the
//      tool's bands on every hardware thread, and zlib at levels 1 to 9 with
//      its default, filtered and run-length strategies, size against time for
//      each picture: the basis of the tool's default.
//   3. with --stages, the stages of recoding each picture (8-bit RGB) as
//      the tool does, each alone, against the whole pipeline (recode_png):
//      libspng's decode, libdeflate's inflate of the same image data, the
//      dithering, the palette indexing, the deflate bands on every thread.
//   png_encode_bench [--light] [--test-card] PICTURE.png ...   (prints Markdown)
//      --band-kib adds the pipeline's file size and time at each band size.
//   png_encode_bench --stages [--light] [--band-kib K,...] PICTURE.png ...
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/test_card.h"
#include "formats/palette.h"
#include "formats/png_io.h"
#include "rgb_core/rgb_diffuser.h"

namespace {

// Runs work once untimed, then times it runs more times on the steady clock and returns the middle
// of the sorted times in milliseconds: with 7 runs the fourth smallest, with 3 the second.
double median_ms(const std::function<void()> &work, int runs = 7)
{
    work(); // warm-up, not counted
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Compresses raw in a single Z_FINISH call with a 15-bit window and memory level 8, which gives a
// zlib stream with header and checksum. It returns total_out, the bytes written into out.
size_t zlib_size(const std::vector<uint8_t> &raw, std::vector<uint8_t> &out, int level,
                 int strategy)
{
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    // deflateBound is an upper bound for one-shot compression at these settings, so the single
    // deflate call has room to finish the stream.
    out.resize(deflateBound(&z, raw.size()));
    z.next_in = const_cast<uint8_t *>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

// Allocates a compressor at the level on each call and frees it afterwards, so that allocation
// falls inside what median_ms times. The result is a zlib-wrapped stream, and its size is
// returned.
size_t libdeflate_size(const std::vector<uint8_t> &raw, std::vector<uint8_t> &out, int level)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    out.resize(libdeflate_zlib_compress_bound(compressor, raw.size()));
    const size_t size =
        libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return size;
}

// One picture for the compressor table: main dithers image in place, writes its PNGs, and only
// then fills rows from its palette indices.
struct Picture {
    std::string name;
    tessapint::Image image;
    std::vector<uint8_t> rows; // palette indices, a filter byte (None) before each row
    size_t row_bytes = 0;      // of rows, the filter byte included
};

// The data of a PNG's IDAT chunks, one after the other.
std::vector<uint8_t> image_data(const std::vector<uint8_t> &png)
{
    // Skips the 8-byte PNG signature and walks the chunks, each a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC. For example, an IDAT of length 100 at offset 33 adds
    // bytes 41 to 140, and the next chunk starts at 145. The loop stops once a whole chunk header
    // and CRC no longer fit.
    std::vector<uint8_t> data;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 |
                              size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            data.insert(data.end(), png.begin() + static_cast<long>(at + 8),
                        png.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    return data;
}

// For each path, times each stage alone, then recode_png on one thread and on all threads, and
// checks that the pipeline's output decodes to the dithered pixels before printing a Markdown row.
// The band-size rows pile up in band_table and are printed after every picture. It returns 1 on a
// picture with alpha or on any failed check.
int stages(bool light, const std::vector<size_t> &band_kib, const std::vector<std::string> &paths)
{
    std::string band_table;
    // hardware_concurrency may return 0 when the count is unknown, and the max keeps at least one
    // thread.
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const tessapint::CheckValues checks{light ? 1 : 0, 0};
    std::printf("Stages of one picture, ms (medians of 7), %s kernel; deflate and the pipeline "
                "on %d threads at the default level:\n\n"
                "| picture | libspng decode | libdeflate inflate | dither | index | deflate bands | "
                "pipeline, 1 thread | pipeline | pipeline / slowest stage |\n"
                "|---|---|---|---|---|---|---|---|---|\n",
                light ? "light" : "full", threads);
    for (const std::string &path : paths) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        tessapint::Image image = tessapint::read_png(file);
        // The buffers below assume three bytes a pixel: one filter byte plus width * 3 a row
        // inflated, and a dithering stride of width * 3.
        if (image.has_alpha) {
            std::fprintf(stderr, "%s: opaque pictures only\n", path.c_str());
            return 1;
        }
        const size_t width = static_cast<size_t>(image.width), height = static_cast<size_t>(image.height);
        // Each run replaces image with a fresh decode, so afterwards image again holds the
        // undithered picture that original copies.
        const double decode_ms = median_ms([&] { image = tessapint::read_png(file); });
        const std::vector<uint8_t> idat = image_data(file);
        // This is the inflated size of an 8-bit RGB PNG. For 1920x1080 it is (1 + 5760) * 1080 =
        // 6,221,880 bytes.
        std::vector<uint8_t> filtered((1 + width * 3) * height);
        libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
        bool inflated = true;
        const double inflate_ms = median_ms([&] {
            // Success is and-ed over the warm-up and all seven runs, and it is checked only
            // together with the pipeline's output further down.
            inflated &= libdeflate_zlib_decompress(decompressor, idat.data(), idat.size(),
                                                   filtered.data(), filtered.size(),
                                                   nullptr) == LIBDEFLATE_SUCCESS;
        });
        libdeflate_free_decompressor(decompressor);
        // Every run copies original back before dithering, so each one starts from the same
        // pixels; the copy is part of the timed work. After the last run image.rgb holds the
        // dithered picture that the index stage and the output check use.
        const tessapint::Image original = image;
        const double dither_ms = median_ms([&] {
            image.rgb = original.rgb;
            tessapint::diffuse_rgb(image.rgb.data(), image.width, image.height, width * 3, checks);
        });
        // Each row is width indices after one leading byte. The indexer writes from offset 1 with
        // stride 1 + width, so each row's first byte keeps its initial zero, which is filter type
        // None.
        std::vector<uint8_t> rows((1 + width) * height);
        const double index_ms = median_ms([&] {
            tessapint::PaletteIndexer indexer;
            indexer.add_rows(image.rgb.data(), nullptr, width, height, rows.data() + 1, 1 + width);
        });
        tessapint::PngCompression compression;
        compression.threads = threads;
        // This measures the default band size: band_bytes is changed only later, in the band
        // rounds.
        const double deflate_ms =
            median_ms([&] { tessapint::zlib_in_bands(rows, 1 + width, compression); });
        using Clock = std::chrono::steady_clock;
        Clock::time_point last_row_done;
        // Each call dithers rows first to end of the frame. When a call reaches the last row it
        // stamps last_row_done, which lets recode measure how long the output takes after
        // dithering ends.
        const tessapint::RowWork work{
            tessapint::rows_reached_below,
            [checks, &last_row_done](uint8_t *rgb, int w, int h, int first, int end) {
                tessapint::diffuse_rgb_rows(rgb, w, h, static_cast<size_t>(w) * 3, checks, first, end);
                if (end == h)
                    last_row_done = Clock::now();
            }};
        std::vector<uint8_t> png;
        // Each run's time from the last row dithered to the file written.
        std::vector<double> tails_ms;
        // Runs recode_png with the given thread count, gathers the pieces it hands out into png,
        // and records the time from the last dithered row to the end. The tails pile up across
        // median_ms runs; only the band rounds read them, after clearing.
        const auto recode = [&](int pipeline_threads) {
            tessapint::PngCompression on = compression;
            on.threads = pipeline_threads;
            png.clear();
            tessapint::recode_png(file, work, on, [&](std::span<const uint8_t> piece) {
                png.insert(png.end(), piece.begin(), piece.end());
            });
            tails_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - last_row_done).count());
        };
        const double serial_ms = median_ms([&] { recode(1); });
        const double pipeline_ms = median_ms([&] { recode(threads); });
        // png is from the last multi-threaded recode. Comparing its pixels with the dither stage's
        // output checks that the pipeline dithers exactly as diffuse_rgb does on the whole
        // picture.
        if (!inflated || tessapint::read_png(png).rgb != image.rgb) {
            std::fprintf(stderr, "%s: a stage did not give the expected bytes\n", path.c_str());
            return 1;
        }
        // The ratio in the last column divides the pipeline's time by the slowest of decode,
        // dither, index and deflate; inflate is left out.
        const double slowest = std::max({decode_ms, dither_ms, index_ms, deflate_ms});
        // When the path has no slash, rfind gives npos, npos + 1 wraps to 0, and the whole path
        // becomes the name.
        const std::string name = path.substr(path.rfind('/') + 1);
        std::printf("| %s %zux%zu | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |\n",
                    name.c_str(), width, height, decode_ms, inflate_ms, dither_ms, index_ms,
                    deflate_ms, serial_ms, pipeline_ms, pipeline_ms / slowest);
        std::fflush(stdout);
        // What the band size trades: smaller bands leave less to compress
        // once the last row is dithered, and each seam loses the window.
        // The sizes take turns in each round, so a change in the machine's
        // load falls on all of them alike.
        struct BandRuns {
            size_t file_bytes = 0;
            std::vector<double> bands_ms, pipeline_ms, tail_ms;
        };
        std::vector<BandRuns> by_size(band_kib.size());
        const auto elapsed_ms = [](const std::function<void()> &run) {
            const auto start = Clock::now();
            run();
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        // Round 0 checks each band size's output against the dithered pixels and records its file
        // size. Rounds 1 to 7 each add one sample per size, so each median is the fourth of seven.
        for (int round = 0; round <= 7; ++round) { // round 0 warms up, not counted
            for (size_t i = 0; i < band_kib.size(); ++i) {
                // Converts KiB to bytes, so 256 becomes 262,144. compression is local to this
                // picture, so the last size set does not reach the next picture.
                compression.band_bytes = band_kib[i] << 10;
                const double bands_ms =
                    elapsed_ms([&] { tessapint::zlib_in_bands(rows, 1 + width, compression); });
                // Clearing first makes tails_ms.back() the tail of this one recode.
                tails_ms.clear();
                const double banded_ms = elapsed_ms([&] { recode(threads); });
                if (round == 0) {
                    if (tessapint::read_png(png).rgb != image.rgb) {
                        std::fprintf(stderr, "%s: bands of %zu KiB do not give the dithered pixels\n",
                                     path.c_str(), band_kib[i]);
                        return 1;
                    }
                    by_size[i].file_bytes = png.size();
                    continue;
                }
                by_size[i].bands_ms.push_back(bands_ms);
                by_size[i].pipeline_ms.push_back(banded_ms);
                by_size[i].tail_ms.push_back(tails_ms.back());
            }
        }
        // Sorts the samples in place and takes the middle one.
        const auto median = [](std::vector<double> &values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        for (size_t i = 0; i < band_kib.size(); ++i) {
            BandRuns &runs = by_size[i];
            const double bands_ms = median(runs.bands_ms), pipeline = median(runs.pipeline_ms);
            char line[160];
            std::snprintf(line, sizeof line, "| %s | %zu | %zu | %.1f | %.1f | %.1f | %.2f |\n",
                          name.c_str(), band_kib[i], runs.file_bytes, bands_ms, pipeline,
                          median(runs.tail_ms),
                          pipeline / std::max({decode_ms, dither_ms, index_ms, bands_ms}));
            band_table += line;
        }
    }
    // band_table stays empty unless --band-kib named at least one size, so the second table
    // appears only then.
    if (!band_table.empty())
        std::printf("\nBy band size (default level, %d threads), ms (medians of 7 rounds, the sizes "
                    "in turn in each):\n\n"
                    "| picture | band KiB | file bytes | deflate bands | pipeline | after the last "
                    "row | pipeline / slowest stage |\n|---|---|---|---|---|---|---|\n%s",
                    threads, band_table.c_str());
    return 0;
}

// One row of the compressor table. compress returns the compressed size, and out is a scratch
// buffer shared by every call.
struct Setting {
    std::string compressor;
    std::string strategy;
    int level;
    std::function<size_t(const Picture &, std::vector<uint8_t> &)> compress;
};

} // namespace

int main(int argc, char **argv)
{
    bool light = false;
    // --stages is recognised only as the first argument, and everything after it follows the stage
    // rules.
    if (argc > 1 && std::strcmp(argv[1], "--stages") == 0) {
        bool stage_light = false;
        std::vector<size_t> band_kib;
        std::vector<std::string> paths;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--light") == 0)
                stage_light = true;
            else if (std::strcmp(argv[i], "--band-kib") == 0 && i + 1 < argc)
                for (char *at = argv[++i], *end; *at; at = end + (*end == ',')) {
                    band_kib.push_back(std::strtoul(at, &end, 10));
                    if (end == at || (*end != ',' && *end != '\0'))
                        band_kib.back() = 0; // not a number: refused below
                    if (end == at)
                        break;
                }
            else
                paths.push_back(argv[i]);
        }
        // An empty path list, or any zero size, whether typed as 0 or from an entry that is not a
        // number, leads to the usage message.
        if (paths.empty() || std::count(band_kib.begin(), band_kib.end(), size_t{0}) > 0) {
            std::fprintf(stderr, "usage: png_encode_bench --stages [--light] [--band-kib K,...] "
                                 "PICTURE.png ...\n");
            return 2;
        }
        return stages(stage_light, band_kib, paths);
    }
    // Outside stage mode, --light anywhere on the line applies to every picture, and --test-card
    // adds a generated card beside the files.
    std::vector<Picture> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--light") == 0) {
            light = true;
        } else if (std::strcmp(argv[i], "--test-card") == 0) {
            pictures.push_back({"test card", tessapint::make_test_card(), {}});
        } else {
            std::ifstream in(argv[i], std::ios::binary);
            const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
            const std::string path = argv[i];
            pictures.push_back({path.substr(path.rfind('/') + 1), tessapint::read_png(file), {}});
        }
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "usage: png_encode_bench [--light] [--test-card] PICTURE.png ...\n");
        return 2;
    }
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("| picture | size | palette PNG KB | RGB PNG KB | palette / RGB | palette ms | "
                "palette ms, %d threads | RGB ms |\n"
                "|---|---|---|---|---|---|---|---|\n",
                threads);
    for (Picture &picture : pictures) {
        tessapint::Image &image = picture.image;
        // Each picture is dithered once, outside any timing, and every later figure is on the
        // dithered pixels.
        tessapint::diffuse_rgb(image.rgb.data(), image.width, image.height,
                               static_cast<size_t>(image.width) * 3, {light ? 1 : 0, 0});
        std::vector<uint8_t> palette_png, rgb_png, threaded_png;
        const double palette_ms = median_ms([&] { palette_png = tessapint::write_png(image); });
        tessapint::PngCompression on_every_thread;
        on_every_thread.threads = threads;
        const double threaded_ms =
            median_ms([&] { threaded_png = tessapint::write_png(image, on_every_thread); });
        const double rgb_ms = median_ms([&] {
            // The default write is the palette PNG; false as the third argument gives the 8-bit
            // RGB file, as the table's columns label them.
            rgb_png = tessapint::write_png(image, tessapint::PngCompression{}, false);
        });
        // The round trip must hold before any figure counts.
        if (threaded_png != palette_png || tessapint::read_png(palette_png).rgb != image.rgb ||
            tessapint::read_png(rgb_png).rgb != image.rgb) {
            std::fprintf(stderr, "%s: a PNG does not decode to the dithered pixels\n",
                         picture.name.c_str());
            return 1;
        }
        // KB here are thousands of bytes.
        std::printf("| %s | %dx%d | %.0f | %.0f | %.2f | %.1f | %.1f | %.1f |\n",
                    picture.name.c_str(), image.width, image.height, palette_png.size() / 1000.0,
                    rgb_png.size() / 1000.0,
                    static_cast<double>(palette_png.size()) / static_cast<double>(rgb_png.size()),
                    palette_ms, threaded_ms, rgb_ms);
        // Builds the rows that the tool writes unfiltered: a zero filter byte, then the width
        // indices of each row. For width 1920, row_bytes is 1921.
        const auto indexed = tessapint::to_indexed(image);
        picture.row_bytes = 1 + static_cast<size_t>(image.width);
        for (int y = 0; y < image.height; ++y) {
            picture.rows.push_back(0);
            const auto row = indexed->indices.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
            picture.rows.insert(picture.rows.end(), row, row + image.width);
        }
    }

    // The table gets 12 libdeflate levels whole, 12 in bands, and 27 zlib settings (three
    // strategies at levels 1 to 9): 51 rows.
    std::vector<Setting> settings;
    for (int level = 1; level <= 12; ++level)
        settings.push_back({"libdeflate", "-", level, [level](const Picture &picture, auto &out) {
                                return libdeflate_size(picture.rows, out, level);
                            }});
    // Only a label: the banded setting below sets just the level and thread count, so it
    // compresses at PngCompression's own default band size.
    const std::string bands = std::to_string(tessapint::PngCompression::standard_band_bytes >> 10) +
                              " KiB bands, " + std::to_string(threads) + " threads";
    for (int level = 1; level <= 12; ++level)
        settings.push_back({"libdeflate", bands, level, [level, threads](const Picture &picture, auto &) {
                                tessapint::PngCompression compression;
                                compression.level = level;
                                compression.threads = threads;
                                return tessapint::zlib_in_bands(picture.rows, picture.row_bytes,
                                                                compression)
                                    .size();
                            }});
    const struct {
        const char *name;
        int strategy;
    } strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE}};
    for (const auto &s : strategies)
        for (int level = 1; level <= 9; ++level)
            settings.push_back({"zlib", s.name, level, [level, s](const Picture &picture, auto &out) {
                                    return zlib_size(picture.rows, out, level, s.strategy);
                                }});

    std::printf("\nThe palette rows (unfiltered) compressed by every setting, KB / ms (median):\n\n"
                "| compressor | strategy | level |");
    for (const Picture &picture : pictures)
        std::printf(" %s |", picture.name.c_str());
    std::printf("\n|---|---|---|");
    for (size_t i = 0; i < pictures.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    std::vector<uint8_t> out;
    for (const Setting &setting : settings) {
        std::printf("| %s | %s | %d |", setting.compressor.c_str(), setting.strategy.c_str(),
                    setting.level);
        for (const Picture &picture : pictures) {
            size_t size = 0;
            // The slowest settings take most of a second a picture: fewer runs.
            const int runs = setting.level >= 9 ? 3 : 7;
            const double ms =
                median_ms([&] { size = setting.compress(picture, out); }, runs);
            // size comes from the last run of the setting on this picture.
            std::printf(" %.0f / %.1f |", size / 1000.0, ms);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
