// The least a PNG-to-PNG run of the filter can do: the floor that
// bench/run-benchmarks sets the tool's time beside.
//
//   png_floor [--light] [--level N] IN.png OUT.png
//
// The input file is mapped, not copied; every large buffer sits on
// transparent huge pages (2 MiB aligned, MADV_HUGEPAGE), so first touches
// fault once per 2 MiB rather than once per 4 KiB; libspng decodes straight
// to 8-bit RGB; the tool's own diffuse_rgb dithers in place; the fixed 6x6x6
// palette index of each pixel goes straight into the raw PNG rows (filter
// byte None); libdeflate compresses them at the tool's default level
// straight behind the IDAT header; and the finished file leaves in one
// write(). Opaque 8-bit RGB pictures only: what the benchmarks feed it.
//
// It runs on one thread on purpose: it is the floor of the serial work, and
// the tool's ratio to it shows what the tool's own overheads cost (the tool
// may use threads to go below it).
#include <fcntl.h>
#include <libdeflate.h>
#include <spng.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/big_buffer.h"
#include "formats/png_chunks.h"
#include "formats/png_io.h"
#include "rgb_core/rgb_diffuser.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

[[noreturn]] void fail_errno(const std::string &what)
{
    fail(what + ": " + std::strerror(errno));
}

constexpr size_t huge_page = size_t{2} << 20;

struct Unmapper {
    size_t size;
    void operator()(uint8_t *at) const { munmap(at, size); }
};
using Mapping = std::unique_ptr<uint8_t, Unmapper>;

// Anonymous memory at a 2 MiB boundary, asking for transparent huge pages
// (this machine's THP mode is "madvise": without the advice every 4 KiB page
// faults on its own).
Mapping huge_buffer(size_t size)
{
    const size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
    void *raw = mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        fail_errno("cannot allocate " + std::to_string(size) + " bytes");
    // Trim the mapping to the aligned part.
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const size_t tail = start + rounded + huge_page - (aligned + rounded))
        munmap(reinterpret_cast<void *>(aligned + rounded), tail);
    auto *at = reinterpret_cast<uint8_t *>(aligned);
    tessapint::advise_huge_pages(at, rounded);
    return Mapping(at, Unmapper{rounded});
}

struct InputFile {
    Mapping bytes{nullptr, Unmapper{0}};
    size_t size = 0;
};

InputFile map_input(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail_errno(std::string("cannot open ") + path);
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
        close(fd);
        fail(std::string(path) + " is empty or not a regular file");
    }
    InputFile input;
    input.size = static_cast<size_t>(info.st_size);
    // MAP_POPULATE: the file is in the page cache; one call maps it all
    // instead of a fault per few pages while decoding.
    void *at = mmap(nullptr, input.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (at == MAP_FAILED)
        fail_errno(std::string("cannot map ") + path);
    input.bytes = Mapping(static_cast<uint8_t *>(at), Unmapper{input.size});
    return input;
}

struct SpngDeleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

void check_spng(int result)
{
    if (result != 0)
        fail(std::string("PNG: ") + spng_strerror(result));
}

struct Picture {
    Mapping rgb{nullptr, Unmapper{0}};
    int width = 0, height = 0;
};

Picture decode(const InputFile &input)
{
    const std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
    if (!ctx)
        fail("out of memory");
    check_spng(spng_set_png_buffer(ctx.get(), input.bytes.get(), input.size));
    spng_ihdr ihdr;
    check_spng(spng_get_ihdr(ctx.get(), &ihdr));
    spng_trns trns;
    if (ihdr.bit_depth != 8 || ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR ||
        spng_get_trns(ctx.get(), &trns) == 0)
        fail("only opaque 8-bit RGB PNGs are taken");
    size_t size = 0;
    check_spng(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size));
    Picture picture;
    picture.width = static_cast<int>(ihdr.width);
    picture.height = static_cast<int>(ihdr.height);
    picture.rgb = huge_buffer(size);
    check_spng(spng_decode_image(ctx.get(), picture.rgb.get(), size, SPNG_FMT_RGB8, 0));
    return picture;
}

constexpr int levels_per_channel = 6;
constexpr int palette_entries = levels_per_channel * levels_per_channel * levels_per_channel;

struct Encoded {
    Mapping bytes{nullptr, Unmapper{0}};
    size_t size = 0;
};

Encoded encode(const Picture &picture, int level)
{
    const size_t width = static_cast<size_t>(picture.width);
    const size_t height = static_cast<size_t>(picture.height);
    const size_t raw_size = (1 + width) * height;
    const Mapping raw = huge_buffer(raw_size);
    const uint8_t *rgb = picture.rgb.get();
    for (size_t y = 0; y < height; ++y) {
        uint8_t *row = raw.get() + y * (1 + width);
        *row++ = 0; // filter: None
        for (size_t x = 0; x < width; ++x, rgb += 3)
            row[x] = static_cast<uint8_t>(rgb[0] / 51 * 36 + rgb[1] / 51 * 6 + rgb[2] / 51);
    }

    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor)
        fail("cannot make a compressor at level " + std::to_string(level));
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
    constexpr size_t header_size = sizeof tessapint::png_signature + (12 + 13) + (12 + 3 * palette_entries);
    Encoded out;
    out.bytes = huge_buffer(header_size + 12 + bound + 12);
    uint8_t *at = out.bytes.get();
    std::memcpy(at, tessapint::png_signature, sizeof tessapint::png_signature);
    at += sizeof tessapint::png_signature;

    uint8_t *ihdr = at + 8;
    tessapint::put_u32(ihdr, static_cast<uint32_t>(width));
    tessapint::put_u32(ihdr + 4, static_cast<uint32_t>(height));
    const uint8_t depth_type_methods[5] = {8, 3, 0, 0, 0}; // 8-bit palette, no interlace
    std::memcpy(ihdr + 8, depth_type_methods, sizeof depth_type_methods);
    at = tessapint::finish_chunk_in_place(at, "IHDR", 13);

    uint8_t *entry = at + 8;
    for (int r = 0; r < levels_per_channel; ++r)
        for (int g = 0; g < levels_per_channel; ++g)
            for (int b = 0; b < levels_per_channel; ++b) {
                *entry++ = static_cast<uint8_t>(r * 51);
                *entry++ = static_cast<uint8_t>(g * 51);
                *entry++ = static_cast<uint8_t>(b * 51);
            }
    at = tessapint::finish_chunk_in_place(at, "PLTE", 3 * palette_entries);

    const size_t compressed =
        libdeflate_zlib_compress(compressor.get(), raw.get(), raw_size, at + 8, bound);
    if (compressed == 0 || compressed > 0x7fffffff)
        fail("the image data does not fit one IDAT chunk");
    at = tessapint::finish_chunk_in_place(at, "IDAT", compressed);
    at = tessapint::finish_chunk_in_place(at, "IEND", 0);
    out.size = static_cast<size_t>(at - out.bytes.get());
    return out;
}

void write_file(const char *path, const Encoded &png)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail_errno(std::string("cannot create ") + path);
    // One write() in practice; the loop only covers a short write.
    for (size_t done = 0; done < png.size;) {
        const ssize_t n = write(fd, png.bytes.get() + done, png.size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            fail_errno(std::string("cannot write ") + path);
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0)
        fail_errno(std::string("cannot write ") + path);
}

int usage()
{
    std::fputs("usage: png_floor [--light] [--level N] IN.png OUT.png\n"
               "  --level N  libdeflate level 1 to 12 (default: the tool's default)\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool light = false;
    int level = tessapint::PngCompression::standard;
    const char *paths[2] = {};
    int path_count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--light") {
            light = true;
        } else if (arg == "--level" && i + 1 < argc) {
            char *end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < tessapint::PngCompression::fastest ||
                value > tessapint::PngCompression::smallest)
                return usage();
            level = static_cast<int>(value);
        } else if (!arg.starts_with("--") && path_count < 2) {
            paths[path_count++] = argv[i];
        } else {
            return usage();
        }
    }
    if (path_count != 2)
        return usage();
    try {
        const InputFile input = map_input(paths[0]);
        const Picture picture = decode(input);
        tessapint::diffuse_rgb(picture.rgb.get(), picture.width, picture.height,
                               static_cast<size_t>(picture.width) * 3,
                               tessapint::CheckValues{light ? 1 : 0, 0});
        write_file(paths[1], encode(picture, level));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "png_floor: %s\n", error.what());
        return 1;
    }
    return 0;
}
