#include "module/descriptor.h"

#include "dither/dither.h"
#include "module/project.h"
#include "tessapint_version.h"

namespace {

// Check box labels, NUL-terminated code page 932 bytes.
const char *const check_labels[] = {
    // "軽いフィルタを使う" (use the light filter): 18 bytes
    "\x8c\x79\x82\xa2\x83\x74\x83\x42\x83\x8b\x83\x5e\x82\xf0\x8e\x67\x82\xa4",
    // "右半分にはフィルタをかけない" (do not filter the right half): 28 bytes
    "\x89\x45\x94\xbc\x95\xaa\x82\xc9\x82\xcd\x83\x74\x83\x42\x83\x8b\x83\x5e\x82\xf0\x82\xa9"
    "\x82\xaf\x82\xc8\x82\xa2",
};

const int check_defaults[] = {0, 0};

static_assert(sizeof check_labels / sizeof check_labels[0] == 2);
static_assert(sizeof check_defaults / sizeof check_defaults[0] == 2);

} // namespace

// Not const only because the editor's interface hands it out as a plain
// pointer; nothing writes it.
FILTER_DLL filter_table = {
    .flag = FILTER_FLAG_EX_INFORMATION,
    .x = 0,
    .y = 0,
    .name = "Tessapint",
    .track_n = 0,
    .track_name = nullptr,
    .track_default = nullptr,
    .track_s = nullptr,
    .track_e = nullptr,
    .check_n = 2,
    .check_name = check_labels,
    .check_default = check_defaults,
    .func_proc = dither_proc,
    .func_init = nullptr,
    .func_exit = nullptr,
    .func_update = nullptr,
    .func_WndProc = nullptr,
    .track = nullptr, // track, check, exfunc, hwnd and dll_hinst are the editor's to fill
    .check = nullptr,
    .ex_data_ptr = nullptr,
    .ex_data_size = 0,
    // The information flag promises a text, so there is one.
    .information = "Tessapint version " TESSAPINT_VERSION,
    .func_save_start = nullptr,
    .func_save_end = nullptr,
    .exfunc = nullptr,
    .hwnd = nullptr,
    .dll_hinst = nullptr,
    .ex_data_def = nullptr,
    .func_is_saveframe = nullptr,
    .func_project_load = project_load,
    .func_project_save = project_save,
    .func_modify_title = nullptr,
    .dll_path = nullptr,
    .reserve = {0, 0},
};

extern "C" FILTER_DLL *HOST_CALL GetFilterTable(void)
{
    return &filter_table;
}
