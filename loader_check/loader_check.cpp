// Plays the editor's part against the filter module: obtains the descriptor
// the way the editor does (on Windows by loading tessapint.auf), checks it and
// the project block, then dithers a fixed set of frames with every
// combination of the two check boxes and writes each result to a file.
//
// Built twice: natively, linked with the plug-in, and as a 32-bit Windows
// program that loads the real module. The two sets of frame files must agree
// byte for byte, and with the reference checksums in
// tests/loader_check_frames.sha256.
//
// Where pointers are 4 bytes, as in the editor, the descriptor is also read,
// and every frame call's records are built, word by word at the editor's own
// offsets, written here as numbers: a module that agrees with our header but
// not with the editor fails here.
//
//   loader_check OUTPUT_DIR [MODULE]     (MODULE is needed on Windows)

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dither/clamp.h"
#include "host/filter.h"
#include "standin_host/cp932.h"
#include "standin_host/standin_host.h"

#ifndef _WIN32
#include "module/descriptor.h"
#endif

// The editor is a 32-bit Windows program.
#if defined(_WIN32) && UINTPTR_MAX == 0xFFFFFFFF
#define EDITOR_WORDS 1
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
        check(table->check_name[0] == cp932("軽いフィルタを使う"), "label 0 bytes");
        check(table->check_name[1] == cp932("右半分にはフィルタをかけない"), "label 1 bytes");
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

#ifdef EDITOR_WORDS
// The editor's view of the descriptor: 35 words. Texts and arrays are
// followed through the words, not through our declarations.
void check_descriptor_words(const void *table)
{
    uint32_t word[35];
    std::memcpy(word, table, sizeof word);
    auto text = [&](uint32_t address) { return reinterpret_cast<const char *>(address); };

    check(word[0] == 0x40000, "offset 0 (flag) is 0x40000");
    check(word[12 / 4] && std::strcmp(text(word[12 / 4]), "Tessapint") == 0,
          "offset 12 (name) is Tessapint");
    check(word[36 / 4] == 2, "offset 36 (check_n) is 2");
    if (word[40 / 4] && word[44 / 4]) {
        const uint32_t *labels = reinterpret_cast<const uint32_t *>(word[40 / 4]);
        check(text(labels[0]) == cp932("軽いフィルタを使う"), "offset 40 (check_name) label 0");
        check(text(labels[1]) == cp932("右半分にはフィルタをかけない"),
              "offset 40 (check_name) label 1");
        const int *defaults = reinterpret_cast<const int *>(word[44 / 4]);
        check(defaults[0] == 0 && defaults[1] == 0, "offset 44 (check_default) is 0, 0");
    } else {
        check(false, "offsets 40 and 44 (check_name, check_default) are set");
    }
    check(word[84 / 4] && std::strlen(text(word[84 / 4])) > 0, "offset 84 (information) set");
    check(word[48 / 4] && word[116 / 4] && word[120 / 4] && word[48 / 4] != word[116 / 4] &&
              word[48 / 4] != word[120 / 4] && word[116 / 4] != word[120 / 4],
          "offsets 48, 116, 120 (func_proc, func_project_load, func_project_save) are three callbacks");
    for (int offset = 0; offset < 140; offset += 4) {
        switch (offset) {
        case 0: case 12: case 36: case 40: case 44: case 48: case 84: case 116: case 120:
            break;
        default:
            check(word[offset / 4] == 0, "offset " + std::to_string(offset) + " is zero");
        }
    }
}
#endif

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
    auto channel = clamp_byte;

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

#ifdef EDITOR_WORDS
// One func_proc call with the editor's records built word by word: FILTER
// (35 words) with check at 72 and exfunc at 96, FILTER_PROC_INFO (26 words)
// with ycp_edit at 4, w at 12, h at 16 and max_w at 20, and a service table
// with rgb2yc at entry 30 and yc2rgb at 31 that goes on past them, as the
// editor's does. Everything else is poison.
BOOL call_as_editor(const void *table, PIXEL_YC *pixels, int w, int h, int max_w, int light,
                    int half)
{
    constexpr uint32_t poison = 0xA5A5A5A5;
    auto address = [](const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    int checks[2] = {light, half};
    uint32_t services[40];
    uint32_t filter[35];
    uint32_t info[26];
    for (uint32_t &word : services)
        word = poison;
    for (uint32_t &word : filter)
        word = poison;
    for (uint32_t &word : info)
        word = poison;
    services[30] = address(reinterpret_cast<const void *>(bt601_rgb2yc));
    services[31] = address(reinterpret_cast<const void *>(bt601_yc2rgb));
    filter[72 / 4] = address(checks);
    filter[96 / 4] = address(services);
    info[4 / 4] = address(pixels);
    info[12 / 4] = static_cast<uint32_t>(w);
    info[16 / 4] = static_cast<uint32_t>(h);
    info[20 / 4] = static_cast<uint32_t>(max_w);

    uint32_t func_proc;
    std::memcpy(&func_proc, static_cast<const char *>(table) + 48, 4);
    using proc_func = int(__cdecl *)(void *, void *);
    uint32_t filter_before[35], info_before[26];
    std::memcpy(filter_before, filter, sizeof filter);
    std::memcpy(info_before, info, sizeof info);
    const BOOL result = reinterpret_cast<proc_func>(func_proc)(filter, info);
    check(std::memcmp(filter, filter_before, sizeof filter) == 0 &&
              std::memcmp(info, info_before, sizeof info) == 0 && checks[0] == light &&
              checks[1] == half,
          "func_proc leaves the editor's records as they were");
    return result;
}
#endif

bool dither_frames(FILTER_DLL *table, const std::string &out_dir)
{
    bool written = true;
    for (const TestFrame &frame : test_frames()) {
        for (int light = 0; light <= 1; ++light) {
            for (int half = 0; half <= 1; ++half) {
                std::vector<PIXEL_YC> pixels = frame.pixels;
#ifdef EDITOR_WORDS
                const BOOL result = call_as_editor(table, pixels.data(), frame.w, frame.h,
                                                   frame.max_w, light, half);
#else
                standin::FrameCall call(pixels.data(), frame.w, frame.h, frame.max_w);
                call.set_checks(light, half);
                const BOOL result = call.run(table->func_proc);
#endif
                check(result == TRUE, "func_proc returns TRUE");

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
#ifdef EDITOR_WORDS
    if (table != nullptr)
        check_descriptor_words(table);
#endif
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
