// Plays the editor's part against the filter module: obtains the descriptor
// the way the editor does (on Windows by loading tessapint.auf), checks it and
// the project block, then dithers a fixed set of frames with every
// combination of the two check boxes and writes each result to a file.
//
// Built twice: natively, linked with the plug-in, and as a 32-bit Windows
// program that loads the real module. The two sets of frame files must agree
// byte for byte.
//
//   loader_check OUTPUT_DIR [MODULE]     (MODULE is needed on Windows)

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/filter.h"
#include "standin_host/standin_host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include "host/descriptor.h"
#endif

namespace {

int checks_run = 0;
int checks_failed = 0;

void check(bool ok, const std::string &what)
{
    ++checks_run;
    if (!ok) {
        ++checks_failed;
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    }
}

// The label as code page 932 bytes, from the platform's own encoder.
std::string to_cp932(const char *utf8)
{
#ifdef _WIN32
    wchar_t wide[64];
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 64);
    char bytes[128];
    const int m = n > 0 ? WideCharToMultiByte(932, 0, wide, -1, bytes, 128, nullptr, nullptr) : 0;
    return m > 0 ? std::string(bytes, static_cast<size_t>(m - 1)) : std::string("(no cp932)");
#else
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "(no cp932)";
    std::string in(utf8);
    char out[128];
    char *inp = in.data();
    char *outp = out;
    size_t in_left = in.size(), out_left = sizeof out;
    const size_t r = iconv(cd, &inp, &in_left, &outp, &out_left);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? "(no cp932)" : std::string(out, outp);
#endif
}

void check_descriptor(FILTER_DLL *(HOST_CALL *get_table)(void))
{
    FILTER_DLL *table = get_table();
    check(table != nullptr, "GetFilterTable returns a table");
    if (table == nullptr)
        return;
    const FILTER_DLL snapshot = *table;
    check(get_table() == table, "GetFilterTable returns the same address twice");
    check(std::memcmp(&snapshot, table, sizeof snapshot) == 0, "the table is unchanged");

    check(table->flag == FILTER_FLAG_EX_INFORMATION, "flag is the information flag alone");
    check(table->name && std::strcmp(table->name, "Tessapint") == 0, "name is Tessapint");
    check(table->information && std::strlen(table->information) > 0, "information text set");
    check(table->check_n == 2, "two check boxes");
    check(table->check_name && table->check_default, "labels and defaults present");
    if (table->check_n == 2 && table->check_name && table->check_default) {
        check(table->check_name[0] == to_cp932("軽いフィルタを使う"), "label 0 bytes");
        check(table->check_name[1] == to_cp932("右半分にはフィルタをかけない"), "label 1 bytes");
        check(std::strlen(table->check_name[0]) == 18, "label 0 is 18 bytes");
        check(std::strlen(table->check_name[1]) == 28, "label 1 is 28 bytes");
        check(table->check_default[0] == 0 && table->check_default[1] == 0, "defaults off");
    }
    check(table->func_proc && table->func_project_load && table->func_project_save,
          "the three callbacks are set");
    check(table->x == 0 && table->y == 0, "no window size");
    check(table->track_n == 0 && !table->track_name && !table->track_default &&
              !table->track_s && !table->track_e,
          "no track bars");
    check(!table->func_init && !table->func_exit && !table->func_update &&
              !table->func_WndProc && !table->func_save_start && !table->func_save_end &&
              !table->func_is_saveframe && !table->func_modify_title,
          "no other callbacks");
    check(!table->ex_data_ptr && table->ex_data_size == 0 && !table->ex_data_def &&
              !table->dll_path,
          "no extended data, no module path");
}

void check_project_block(FILTER_DLL *table)
{
    if (!table->func_project_save || !table->func_project_load)
        return;
    unsigned char saved[20];
    int size = -1;
    check(table->func_project_save(nullptr, nullptr, nullptr, &size) == TRUE && size == 16,
          "a save without data reports 16");

    std::memset(saved, 0xAA, sizeof saved);
    table->func_project_save(nullptr, nullptr, saved, &size);
    const unsigned char zeros[16] = {};
    check(std::memcmp(saved, zeros, 16) == 0 && saved[16] == 0xAA,
          "a save before any load is 16 zero bytes and nothing more");

    unsigned char block[17];
    for (int i = 0; i < 17; ++i)
        block[i] = static_cast<unsigned char>(0x11 * (i + 1));
    check(table->func_project_load(nullptr, nullptr, block, 16) == TRUE, "load returns TRUE");
    table->func_project_save(nullptr, nullptr, saved, &size);
    check(std::memcmp(saved, block, 16) == 0, "a load then a save gives the same bytes");

    const unsigned char other[17] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (int bad_size : {0, 15, 17}) {
        check(table->func_project_load(nullptr, nullptr, const_cast<unsigned char *>(other),
                                       bad_size) == TRUE,
              "a load of the wrong size returns TRUE");
        table->func_project_save(nullptr, nullptr, saved, &size);
        check(std::memcmp(saved, block, 16) == 0,
              "a load of " + std::to_string(bad_size) + " bytes changes nothing");
    }
}

struct TestFrame {
    std::string name;
    int w, h, max_w;
    std::vector<PIXEL_YC> pixels;
};

unsigned next_random(unsigned &state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::vector<TestFrame> test_frames()
{
    std::vector<TestFrame> frames;
    auto from_rgb = [](TestFrame &f, auto colour) {
        f.pixels.resize(static_cast<size_t>(f.max_w * f.h));
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.max_w; ++x) {
                const PIXEL rgb = colour(x, y);
                bt601_rgb2yc(&f.pixels[static_cast<size_t>(y * f.max_w + x)], &rgb, 1);
            }
    };
    auto channel = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };

    TestFrame gradient{"gradient", 64, 48, 70, {}};
    from_rgb(gradient, [&](int x, int y) {
        return PIXEL{channel((x + y) * 2), channel(y * 255 / 47), channel(x * 4)};
    });
    frames.push_back(gradient);

    unsigned state = 2024;
    TestFrame noise{"noise", 33, 17, 33, {}};
    from_rgb(noise, [&](int, int) {
        return PIXEL{channel(static_cast<int>(next_random(state) & 255)),
                     channel(static_cast<int>(next_random(state) & 255)),
                     channel(static_cast<int>(next_random(state) & 255))};
    });
    frames.push_back(noise);

    TestFrame column{"column", 1, 5, 2, {}};
    from_rgb(column, [&](int, int y) { return PIXEL{channel(y * 60), 90, 140}; });
    frames.push_back(column);

    // Raw YC, much of it outside the ranges a conversion from RGB gives.
    TestFrame raw{"raw_yc", 9, 7, 9, std::vector<PIXEL_YC>(63)};
    for (PIXEL_YC &p : raw.pixels) {
        p.y = static_cast<short>(static_cast<int>(next_random(state) % 8000) - 3000);
        p.cb = static_cast<short>(static_cast<int>(next_random(state) % 6000) - 3000);
        p.cr = static_cast<short>(static_cast<int>(next_random(state) % 6000) - 3000);
    }
    frames.push_back(raw);
    return frames;
}

bool dither_frames(FILTER_DLL *table, const std::string &out_dir)
{
    bool written = true;
    for (const TestFrame &frame : test_frames()) {
        for (int light = 0; light <= 1; ++light) {
            for (int half = 0; half <= 1; ++half) {
                std::vector<PIXEL_YC> pixels = frame.pixels;
                standin::FrameCall call(pixels.data(), frame.w, frame.h, frame.max_w);
                call.set_checks(light, half);
                check(call.run(table->func_proc) == TRUE, "func_proc returns TRUE");

                const std::string path = out_dir + "/" + frame.name + "_light" +
                                         std::to_string(light) + "_half" +
                                         std::to_string(half) + ".yc";
                std::ofstream out(path, std::ios::binary);
                out.write(reinterpret_cast<const char *>(pixels.data()),
                          static_cast<std::streamsize>(pixels.size() * sizeof(PIXEL_YC)));
                if (!out) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    written = false;
                }
            }
        }
    }
    return written;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    if (argc != 3) {
        std::fprintf(stderr, "usage: loader_check OUTPUT_DIR MODULE\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[2]);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[2], GetLastError());
        return 1;
    }
    using get_table_func = FILTER_DLL *(HOST_CALL *)(void);
    // FARPROC is a generic function pointer; go through void * to the real type.
    auto get_table = reinterpret_cast<get_table_func>(
        reinterpret_cast<void *>(GetProcAddress(module, "GetFilterTable")));
    if (get_table == nullptr) {
        std::fprintf(stderr, "%s does not export GetFilterTable\n", argv[2]);
        return 1;
    }
#else
    if (argc < 2) {
        std::fprintf(stderr, "usage: loader_check OUTPUT_DIR\n");
        return 2;
    }
    auto get_table = GetFilterTable;
#endif

    check_descriptor(get_table);
    FILTER_DLL *table = get_table();
    bool written = false;
    if (table != nullptr) {
        check_project_block(table);
        written = table->func_proc != nullptr && dither_frames(table, argv[1]);
    }
    std::printf("loader check: %d checks, %d failed\n", checks_run, checks_failed);
#ifdef _WIN32
    FreeLibrary(module);
#endif
    return checks_failed == 0 && written ? 0 : 1;
}
