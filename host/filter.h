/*
 * Tessapint's view of the video editor's filter interface.
 *
 * Every record, flag and service of the editor that the plug-in uses is
 * declared here and nowhere else, in plain C, so that matching a particular
 * build of the editor is a change to this one file. The layouts are ours:
 * members the plug-in does not use are left out, and their order only has to
 * agree between this plug-in and the hosts built from this header (the
 * stand-in host, the test hosts, the command-line tool).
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
 * the return value carries no information the plug-in uses. */
typedef struct {
    BOOL(HOST_CALL *yc2rgb)(PIXEL *dst, const PIXEL_YC *src, int count);
    BOOL(HOST_CALL *rgb2yc)(PIXEL_YC *dst, const PIXEL *src, int count);
} EXFUNC;

/* The editor's run-time record for one loaded filter, passed to every
 * callback. `check` holds the current value of each check box (0 off,
 * 1 on), in the order of the descriptor's labels. */
typedef struct {
    int *check;
    EXFUNC *exfunc;
} FILTER;

/* One frame handed to func_proc. Pixel (x, y) is ycp_edit[y * max_w + x];
 * max_w is the row stride in pixels and is at least w. */
typedef struct {
    PIXEL_YC *ycp_edit;
    int w;
    int h;
    int max_w;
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

/* What a plug-in hands the editor: its name, controls and callbacks.
 * Texts are NUL-terminated code page 932 bytes. */
typedef struct {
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
    void *ex_data_ptr;
    int ex_data_size;
    const char *information;
    FILTER_SAVE_RANGE_FUNC func_save_start;
    FILTER_INIT_FUNC func_save_end;
    void *ex_data_def;
    FILTER_IS_SAVEFRAME_FUNC func_is_saveframe;
    FILTER_PROJECT_LOAD_FUNC func_project_load;
    FILTER_PROJECT_SAVE_FUNC func_project_save;
    FILTER_MODIFY_TITLE_FUNC func_modify_title;
    const char *dll_path;
} FILTER_DLL;

#ifdef __cplusplus
}
#endif

#endif
