/*
 * Tessapint's view of the video editor's filter interface.
 *
 * Every record, flag and service of the editor that the plug-in uses is
 * declared here and nowhere else, in plain C, at the editor's own 32-bit
 * layouts: FILTER (and FILTER_DLL, the same record) is 35 four-byte slots
 * (140 bytes),
 * FILTER_PROC_INFO is 104 bytes, and the two colour services sit at
 * entries 30 and 31 of EXFUNC. The offsets are pinned below for 32-bit
 * Windows builds; elsewhere (64-bit test hosts) the member order is the same
 * and pointers are wider.
 *
 * Of all this the plug-in reads only FILTER's check and exfunc,
 * FILTER_PROC_INFO's ycp_edit, w, h and max_w, and EXFUNC's yc2rgb and
 * rgb2yc, and it writes none of them.
 *
 * The editor calls its plug-ins, and the plug-ins call its services, with the
 * C calling convention. HOST_CALL spells that out on 32-bit Windows, where
 * conventions differ; elsewhere there is only one and it expands to nothing.
 */
#ifndef TESSAPINT_HOST_FILTER_H
#define TESSAPINT_HOST_FILTER_H

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif

/* Marks what the module exports to the editor. */
#if defined(_WIN32)
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

#include <stddef.h>
#ifndef __cplusplus
#include <assert.h> /* static_assert */
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* The editor's working pixel: luma 0..4096 for black..white, chroma
 * -2048..2048. Frames may hold values outside those ranges. */
typedef struct {
    short y;
    short cb;
    short cr;
} PIXEL_YC;

/* 8-bit RGB, stored blue first. */
typedef struct {
    unsigned char b;
    unsigned char g;
    unsigned char r;
} PIXEL;

/* Services the editor lends its plug-ins. Each converts `count` pixels;
 * the return value carries no information the plug-in uses. The editor's
 * table has more entries after yc2rgb; nothing here may read past it. */
typedef struct {
    void *reserved[30]; /* services the plug-in never calls */
    BOOL(HOST_CALL *rgb2yc)(PIXEL_YC *dst, const PIXEL *src, int count);
    BOOL(HOST_CALL *yc2rgb)(PIXEL *dst, const PIXEL_YC *src, int count);
} EXFUNC;

typedef struct FILTER FILTER;

/* One frame handed to func_proc. Pixel (x, y) is ycp_edit[y * max_w + x];
 * max_w is the row stride in pixels and is at least w. */
typedef struct {
    int flag;
    PIXEL_YC *ycp_edit;
    PIXEL_YC *ycp_temp;
    int w;
    int h;
    int max_w;
    int max_h;
    int frame;
    int frame_n;
    int org_w;
    int org_h;
    short *audiop;
    int audio_n;
    int audio_ch;
    PIXEL *pixelp;
    void *editp;
    int yc_size;
    int line_size;
    int reserve[8];
} FILTER_PROC_INFO;

typedef BOOL(HOST_CALL *FILTER_PROC_FUNC)(FILTER *fp, FILTER_PROC_INFO *fpip);
typedef BOOL(HOST_CALL *FILTER_INIT_FUNC)(FILTER *fp);
typedef BOOL(HOST_CALL *FILTER_UPDATE_FUNC)(FILTER *fp, int status);
typedef BOOL(HOST_CALL *FILTER_WNDPROC_FUNC)(void *hwnd, unsigned message, void *wparam,
                                             void *lparam, void *editp, FILTER *fp);
typedef BOOL(HOST_CALL *FILTER_SAVE_RANGE_FUNC)(FILTER *fp, int s, int e, void *editp);
typedef BOOL(HOST_CALL *FILTER_IS_SAVEFRAME_FUNC)(FILTER *fp, void *editp, int saveno,
                                                  int frame, int fps, int edit_flag,
                                                  int inter);
typedef BOOL(HOST_CALL *FILTER_PROJECT_LOAD_FUNC)(FILTER *fp, void *editp, void *data,
                                                  int size);
typedef BOOL(HOST_CALL *FILTER_PROJECT_SAVE_FUNC)(FILTER *fp, void *editp, void *data,
                                                  int *size);
typedef BOOL(HOST_CALL *FILTER_MODIFY_TITLE_FUNC)(FILTER *fp, void *editp, int frame,
                                                  char *title, int max_title);

/* `information` holds a valid text. */
#define FILTER_FLAG_EX_INFORMATION 0x40000

/* The editor's run-time record for one loaded filter, passed to every
 * callback. `check` holds the current value of each check box (0 off,
 * 1 on), in the order of the descriptor's labels. */
struct FILTER {
    int flag;
    int x; /* settings window size, 0 for the default */
    int y;
    const char *name;
    int track_n;
    const char *const *track_name;
    const int *track_default;
    const int *track_s;
    const int *track_e;
    int check_n;
    const char *const *check_name;
    const int *check_default;
    FILTER_PROC_FUNC func_proc;
    FILTER_INIT_FUNC func_init;
    FILTER_INIT_FUNC func_exit;
    FILTER_UPDATE_FUNC func_update;
    FILTER_WNDPROC_FUNC func_WndProc;
    int *track;
    int *check;
    void *ex_data_ptr;
    int ex_data_size;
    const char *information;
    FILTER_SAVE_RANGE_FUNC func_save_start;
    FILTER_INIT_FUNC func_save_end;
    EXFUNC *exfunc;
    void *hwnd;
    void *dll_hinst;
    void *ex_data_def;
    FILTER_IS_SAVEFRAME_FUNC func_is_saveframe;
    FILTER_PROJECT_LOAD_FUNC func_project_load;
    FILTER_PROJECT_SAVE_FUNC func_project_save;
    FILTER_MODIFY_TITLE_FUNC func_modify_title;
    const char *dll_path;
    int reserve[2];
};

/* What a plug-in hands the editor: its name, controls and callbacks, in the
 * same record as FILTER, which the editor fills from it. Texts are
 * NUL-terminated code page 932 bytes. track, check, exfunc, hwnd and
 * dll_hinst are the editor's to fill in its FILTER; here they are null. */
typedef FILTER FILTER_DLL;

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
/* The editor's offsets, in bytes. FILTER_DLL is the same record. */
#define HOST_PIN(record, member, offset) \
    static_assert(offsetof(record, member) == (offset), #record "." #member " is misplaced")
HOST_PIN(FILTER, flag, 0);
HOST_PIN(FILTER, x, 4);
HOST_PIN(FILTER, y, 8);
HOST_PIN(FILTER, name, 12);
HOST_PIN(FILTER, track_n, 16);
HOST_PIN(FILTER, track_name, 20);
HOST_PIN(FILTER, track_default, 24);
HOST_PIN(FILTER, track_s, 28);
HOST_PIN(FILTER, track_e, 32);
HOST_PIN(FILTER, check_n, 36);
HOST_PIN(FILTER, check_name, 40);
HOST_PIN(FILTER, check_default, 44);
HOST_PIN(FILTER, func_proc, 48);
HOST_PIN(FILTER, func_init, 52);
HOST_PIN(FILTER, func_exit, 56);
HOST_PIN(FILTER, func_update, 60);
HOST_PIN(FILTER, func_WndProc, 64);
HOST_PIN(FILTER, track, 68);
HOST_PIN(FILTER, check, 72);
HOST_PIN(FILTER, ex_data_ptr, 76);
HOST_PIN(FILTER, ex_data_size, 80);
HOST_PIN(FILTER, information, 84);
HOST_PIN(FILTER, func_save_start, 88);
HOST_PIN(FILTER, func_save_end, 92);
HOST_PIN(FILTER, exfunc, 96);
HOST_PIN(FILTER, hwnd, 100);
HOST_PIN(FILTER, dll_hinst, 104);
HOST_PIN(FILTER, ex_data_def, 108);
HOST_PIN(FILTER, func_is_saveframe, 112);
HOST_PIN(FILTER, func_project_load, 116);
HOST_PIN(FILTER, func_project_save, 120);
HOST_PIN(FILTER, func_modify_title, 124);
HOST_PIN(FILTER, dll_path, 128);
HOST_PIN(FILTER, reserve, 132);
static_assert(sizeof(FILTER) == 140 && sizeof(FILTER_DLL) == 140, "FILTER is not 140 bytes");

HOST_PIN(FILTER_PROC_INFO, flag, 0);
HOST_PIN(FILTER_PROC_INFO, ycp_edit, 4);
HOST_PIN(FILTER_PROC_INFO, ycp_temp, 8);
HOST_PIN(FILTER_PROC_INFO, w, 12);
HOST_PIN(FILTER_PROC_INFO, h, 16);
HOST_PIN(FILTER_PROC_INFO, max_w, 20);
HOST_PIN(FILTER_PROC_INFO, max_h, 24);
HOST_PIN(FILTER_PROC_INFO, frame, 28);
HOST_PIN(FILTER_PROC_INFO, frame_n, 32);
HOST_PIN(FILTER_PROC_INFO, org_w, 36);
HOST_PIN(FILTER_PROC_INFO, org_h, 40);
HOST_PIN(FILTER_PROC_INFO, audiop, 44);
HOST_PIN(FILTER_PROC_INFO, audio_n, 48);
HOST_PIN(FILTER_PROC_INFO, audio_ch, 52);
HOST_PIN(FILTER_PROC_INFO, pixelp, 56);
HOST_PIN(FILTER_PROC_INFO, editp, 60);
HOST_PIN(FILTER_PROC_INFO, yc_size, 64);
HOST_PIN(FILTER_PROC_INFO, line_size, 68);
HOST_PIN(FILTER_PROC_INFO, reserve, 72);
static_assert(sizeof(FILTER_PROC_INFO) == 104, "FILTER_PROC_INFO is not 104 bytes");

HOST_PIN(EXFUNC, rgb2yc, 120);
HOST_PIN(EXFUNC, yc2rgb, 124);
static_assert(sizeof(PIXEL_YC) == 6 && sizeof(PIXEL) == 3, "pixels are packed");
#undef HOST_PIN
#endif

#ifdef __cplusplus
}
#endif

#endif
