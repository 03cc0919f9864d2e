// The editor's binary interface for 32-bit filter plug-ins: the records it
// exchanges with a filter and its table of services.
//
// On 32-bit Windows every int, pointer and handle is 4 bytes and the records have
// no padding; the asserts at the end pin each offset the editor relies on. The
// native 64-bit build keeps the same field order with wider pointers.
#pragma once

#include "platform/platform.h"

#include <cstddef>

#if defined(_WIN32)
// Spelled out so that a build with another default calling convention still matches the host. On
// 32-bit x86 a mismatch between caller and callee would leave the stack unbalanced.
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif

// ---- Messages and flags ---------------------------------------------------------
#define WM_FILTER_INIT (WM_USER + 0x67)
// WM_USER is 0x400, so this is 0x478, and the next three messages follow it without a gap up to
// 0x47B.
#define WM_FILTER_MAIN_MOUSE_DOWN (WM_USER + 0x78)
#define WM_FILTER_MAIN_MOUSE_UP (WM_USER + 0x79)
#define WM_FILTER_MAIN_MOUSE_MOVE (WM_USER + 0x7A)
#define WM_FILTER_MAIN_KEY_DOWN (WM_USER + 0x7B)

// Each flag is a single bit, so flags combine with a bitwise OR. The filter table joins these two
// into 0x40040000.
#define FILTER_FLAG_EX_INFORMATION 0x40000
#define FILTER_FLAG_MAIN_MESSAGE 0x40000000

// ---- Pixels -----------------------------------------------------------------------
struct PIXEL_YC {
    // Signed 16-bit samples leave room below 0 and above 4096, so intermediate results can pass
    // the nominal range without wrapping at once.
    short y;   // 0 (black) to 4096 (white)
    short cb;  // about -2048 to 2048
    short cr;  // about -2048 to 2048
};

// Blue comes first, the byte order of a 24-bit Windows bitmap. The record is three bytes with no
// padding, so an array of four takes 12 bytes; code that walks it in 4-byte steps would drift off
// the pixels.
struct PIXEL {
    unsigned char b;
    unsigned char g;
    unsigned char r;
};

// ---- Per-frame record ---------------------------------------------------------------
struct FILTER_PROC_INFO {
    int flag;
    // Pixel (x, y) is ycp_edit[y * max_w + x], not y * w + x. With max_w 1280, pixel (10, 2) is
    // element 2570, however narrow the frame itself is. Using w as the step would shear the
    // picture whenever w and max_w differ.
    PIXEL_YC* ycp_edit;  // the frame, read and written in place
    PIXEL_YC* ycp_temp;  // a spare frame of the same size
    int w;
    int h;
    int max_w;  // row stride of both frames, in pixels
    int max_h;
    int frame;
    int frame_n;
    int org_w;
    int org_h;
    short* audiop;
    int audio_n;
    int audio_ch;
    // Untyped, so a reader must know the pixel format before casting it.
    void* pixelp;
    // An opaque handle: the filter has no type for it and can only pass it on, for example as the
    // first argument of the services in EXFUNC that take an editp.
    void* editp;
    int yc_size;
    int line_size;
    // The spare ints are part of the record's size: 18 four-byte members end at 72 and these 32
    // bytes bring it to 104. A new field has to take its space from here, or the size check fails.
    int reserve[8];
};

// Passed by pointer to get_file_info, with no size field beside it. Both sides must therefore
// agree on the layout in advance: 12 four-byte members and four spare ints, 64 bytes on 32-bit
// Windows.
struct FILE_INFO {
    int flag;
    char* name;
    int w;
    int h;
    int video_rate;
    int video_scale;
    int audio_rate;
    int audio_ch;
    int frame_n;
    DWORD video_decode_format;
    int video_decode_bit;
    int audio_n;
    int reserve[4];
};

// Passed by pointer to get_sys_info under the same condition as FILE_INFO. Its text members are
// bare pointers, so copying the record copies addresses and not the strings; code that needs a
// text later must copy the characters.
struct SYS_INFO {
    int flag;
    char* info;  // the host's version text
    int filter_n;
    int min_w;
    int min_h;
    int max_w;
    int max_h;
    int max_frame;
    char* edit_name;
    char* project_name;
    char* output_name;
    int vram_w;
    int vram_h;
    int vram_yc_size;
    int vram_line_size;
    // A handle in the middle of ints: 4 bytes on 32-bit Windows, but 8 in a 64-bit build, where
    // build and reserve move accordingly.
    HFONT hfont;
    int build;
    int reserve[2];
};

// ---- Service table ----------------------------------------------------------------
// Entries the plug-in does not call keep their slots as opaque pointers.
typedef void(HOST_CALL* EXFUNC_UNUSED)(void);
// The two numbers let each call work out its own share of a job. If ids count from 0, rows from h
// * thread_id / thread_num up to the same expression for thread_id + 1 cover the frame without
// overlap: with 480 rows and 4 threads, id 1 takes rows 120 to 239. Data reached through param1
// and param2 may be shared between threads, so writes there must not overlap.
typedef void(HOST_CALL* MULTI_THREAD_FUNC)(int thread_id, int thread_num, void* param1,
                                           void* param2);

// The position of an entry is its whole identity. The number beside each one is its slot, and on
// 32-bit Windows the byte offset is four times that: get_sys_info, slot 40, sits at 160.
// Inserting, removing or reordering an entry would make every later call reach a different host
// function. To use an opaque entry, give it its real signature in the same place and add an offset
// check below.
struct EXFUNC {
    EXFUNC_UNUSED get_ycp_ofs;                                      // 0
    // The result is untyped, so the caller casts it to the pixel type.
    void*(HOST_CALL* get_ycp)(void* editp, int n);                  // 1
    EXFUNC_UNUSED get_pixelp;                                       // 2
    EXFUNC_UNUSED get_audio;                                        // 3
    BOOL(HOST_CALL* is_editing)(void* editp);                       // 4
    BOOL(HOST_CALL* is_saving)(void* editp);                        // 5
    int(HOST_CALL* get_frame)(void* editp);                         // 6
    EXFUNC_UNUSED get_frame_n;                                      // 7
    EXFUNC_UNUSED get_frame_size;                                   // 8
    EXFUNC_UNUSED set_frame;                                        // 9
    EXFUNC_UNUSED set_frame_n;                                      // 10
    EXFUNC_UNUSED copy_frame;                                       // 11
    EXFUNC_UNUSED copy_video;                                       // 12
    EXFUNC_UNUSED copy_audio;                                       // 13
    EXFUNC_UNUSED copy_clip;                                        // 14
    EXFUNC_UNUSED paste_clip;                                       // 15
    EXFUNC_UNUSED get_frame_status;                                 // 16
    EXFUNC_UNUSED set_frame_status;                                 // 17
    EXFUNC_UNUSED is_saveframe;                                     // 18
    EXFUNC_UNUSED is_keyframe;                                      // 19
    EXFUNC_UNUSED is_recompress;                                    // 20
    // Taking void* lets the table be declared before FILTER; a FILTER pointer converts to it
    // without a cast.
    BOOL(HOST_CALL* filter_window_update)(void* fp);                // 21
    EXFUNC_UNUSED is_filter_window_disp;                            // 22
    BOOL(HOST_CALL* get_file_info)(void* editp, FILE_INFO* fip);    // 23
    EXFUNC_UNUSED get_config_name;                                  // 24
    BOOL(HOST_CALL* is_filter_active)(void* fp);                    // 25
    EXFUNC_UNUSED get_pixel_filtered;                               // 26
    EXFUNC_UNUSED get_audio_filtered;                               // 27
    EXFUNC_UNUSED get_select_frame;                                 // 28
    EXFUNC_UNUSED set_select_frame;                                 // 29
    // The two conversions take their pointers in opposite order: ycp first here, pixelp first in
    // yc2rgb. The distinct pointer types make a swapped call fail to compile. A row of w pixels
    // needs 6 * w bytes on the PIXEL_YC side and 3 * w on the PIXEL side, so 720 pixels take 4320
    // and 2160 bytes.
    BOOL(HOST_CALL* rgb2yc)(PIXEL_YC* ycp, PIXEL* pixelp, int w);   // 30
    BOOL(HOST_CALL* yc2rgb)(PIXEL* pixelp, PIXEL_YC* ycp, int w);   // 31
    // No buffer length goes with name, so the caller has to provide room for a full path. The
    // parameters are plain char*, so string literals need a const_cast, as in the filter table.
    BOOL(HOST_CALL* dlg_get_load_name)(char* name, char* filter, char* def);  // 32
    BOOL(HOST_CALL* dlg_get_save_name)(char* name, char* filter, char* def);  // 33
    EXFUNC_UNUSED ini_load_int;                                     // 34
    EXFUNC_UNUSED ini_save_int;                                     // 35
    EXFUNC_UNUSED ini_load_str;                                     // 36
    EXFUNC_UNUSED ini_save_str;                                     // 37
    EXFUNC_UNUSED get_source_file_info;                             // 38
    EXFUNC_UNUSED get_source_video_number;                          // 39
    BOOL(HOST_CALL* get_sys_info)(void* editp, SYS_INFO* sip);      // 40
    EXFUNC_UNUSED get_filterp;                                      // 41
    EXFUNC_UNUSED get_ycp_filtering;                                // 42
    EXFUNC_UNUSED get_audio_filtering;                              // 43
    EXFUNC_UNUSED set_ycp_filtering_cache_size;                     // 44
    EXFUNC_UNUSED get_ycp_filtering_cache;                          // 45
    EXFUNC_UNUSED get_ycp_source_cache;                             // 46
    EXFUNC_UNUSED get_disp_pixelp;                                  // 47
    EXFUNC_UNUSED get_pixel_source;                                 // 48
    EXFUNC_UNUSED get_pixel_filtered_ex;                            // 49
    EXFUNC_UNUSED get_ycp_filtering_cache_ex;                       // 50
    // The function pointer must have the exact MULTI_THREAD_FUNC signature, HOST_CALL included.
    // The two untyped parameters are the only way to hand data to it, so pack larger jobs in a
    // struct and pass its address.
    BOOL(HOST_CALL* exec_multi_thread_func)(MULTI_THREAD_FUNC func, void* param1,
                                            void* param2);          // 51
    // One array stands for 21 slots. It pushes reserve to slot 73, offset 292, and the seven spare
    // ints end the table at 320 bytes.
    EXFUNC_UNUSED later_slots[21];                                  // 52 to 72
    int reserve[7];
};

// ---- Filter table -------------------------------------------------------------------
struct FILTER;
// The callback types name FILTER only through pointers, so the forward declaration is enough here;
// the full record needs these types for its own members and has to come after them.
typedef BOOL(HOST_CALL* FILTER_FUNC_PROC)(FILTER* fp, FILTER_PROC_INFO* fpip);
// Start and end callbacks have the same type, so the compiler would accept them swapped in the
// table's initialiser; only their order there keeps them apart.
typedef BOOL(HOST_CALL* FILTER_FUNC_INIT)(FILTER* fp);
typedef BOOL(HOST_CALL* FILTER_FUNC_EXIT)(FILTER* fp);
typedef BOOL(HOST_CALL* FILTER_FUNC_UPDATE)(FILTER* fp, int status);
// The first four parameters are those of a Win32 window procedure, but two more follow and the
// result is BOOL. Such a function therefore cannot be registered directly as a WNDPROC.
typedef BOOL(HOST_CALL* FILTER_FUNC_WNDPROC)(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam, void* editp, FILTER* fp);
typedef BOOL(HOST_CALL* FILTER_FUNC_SAVE_START)(FILTER* fp, int s, int e, void* editp);
typedef BOOL(HOST_CALL* FILTER_FUNC_SAVE_END)(FILTER* fp, void* editp);
typedef BOOL(HOST_CALL* FILTER_FUNC_IS_SAVEFRAME)(FILTER* fp, void* editp, int saveno, int frame,
                                                  int fps, int edit_flag, int inter);
// Load receives the size by value, while the save type below has a pointer to it, so that a save
// callback can write a size back.
typedef BOOL(HOST_CALL* FILTER_FUNC_PROJECT_LOAD)(FILTER* fp, void* editp, void* data, int size);
typedef BOOL(HOST_CALL* FILTER_FUNC_PROJECT_SAVE)(FILTER* fp, void* editp, void* data,
                                                  int* size);
// max_title travels with the buffer, so a callback can limit what it writes to title.
typedef BOOL(HOST_CALL* FILTER_FUNC_MODIFY_TITLE)(FILTER* fp, void* editp, int frame,
                                                  char* title, int max_title);

// FILTER (the host's run-time copy) and FILTER_DLL (the plug-in's table) share
// one layout; the host fills track, check, exfunc, hwnd and dll_hinst.
#define FILTER_RECORD_FIELDS                          \
    int flag;                                         \
    int x;                                            \
    int y;                                            \
    char* name;                                       \
    int track_n;                                      \
    char** track_name;                                \
    int* track_default;                               \
    int* track_s;                                     \
    int* track_e;                                     \
    int check_n;                                      \
    char** check_name;                                \
    int* check_default;                               \
    FILTER_FUNC_PROC func_proc;                       \
    FILTER_FUNC_INIT func_init;                       \
    FILTER_FUNC_EXIT func_exit;                       \
    FILTER_FUNC_UPDATE func_update;                   \
    FILTER_FUNC_WNDPROC func_WndProc;                 \
    int* track;                                       \
    int* check;                                       \
    void* ex_data_ptr;                                \
    int ex_data_size;                                 \
    char* information;                                \
    FILTER_FUNC_SAVE_START func_save_start;           \
    FILTER_FUNC_SAVE_END func_save_end;               \
    EXFUNC* exfunc;                                   \
    HWND hwnd;                                        \
    HINSTANCE dll_hinst;                              \
    void* ex_data_def;                                \
    FILTER_FUNC_IS_SAVEFRAME func_is_saveframe;       \
    FILTER_FUNC_PROJECT_LOAD func_project_load;       \
    FILTER_FUNC_PROJECT_SAVE func_project_save;       \
    FILTER_FUNC_MODIFY_TITLE func_modify_title;       \
    char* dll_path;                                   \
    int reserve[2];

// FILTER and FILTER_DLL expand the same field list, so a change to the list reaches both. They are
// still separate types, and a pointer to one does not convert to the other without a cast.
struct FILTER {
    FILTER_RECORD_FIELDS
};

// The filter table fills this record by position, with no field names. A field added, removed or
// moved in the list needs the same change in that initialiser, where neighbouring nullptr entries
// would hide a slip from the compiler.
struct FILTER_DLL {
    FILTER_RECORD_FIELDS
};

#undef FILTER_RECORD_FIELDS

// ---- Layout checks on the host's own platform ------------------------------------------
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC");
// These checks cost nothing at run time: a wrong offset stops the build. They are skipped on
// 64-bit and other platforms, where wider pointers change the numbers, so only a 32-bit Windows
// build proves a layout change.
static_assert(offsetof(PIXEL_YC, cb) == 2 && offsetof(PIXEL_YC, cr) == 4, "PIXEL_YC fields");
static_assert(sizeof(PIXEL) == 3, "PIXEL");
static_assert(offsetof(PIXEL, g) == 1 && offsetof(PIXEL, r) == 2, "PIXEL fields");

// A size check alone would miss two swapped members of equal width, and offset checks alone would
// miss a change at the end, so each record gets both.
static_assert(sizeof(FILTER_PROC_INFO) == 104, "FILTER_PROC_INFO");
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 4, "ycp_edit");
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 8, "ycp_temp");
static_assert(offsetof(FILTER_PROC_INFO, w) == 12, "w");
static_assert(offsetof(FILTER_PROC_INFO, h) == 16, "h");
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 20, "max_w");
static_assert(offsetof(FILTER_PROC_INFO, max_h) == 24, "max_h");
static_assert(offsetof(FILTER_PROC_INFO, frame) == 28, "frame");
static_assert(offsetof(FILTER_PROC_INFO, frame_n) == 32, "frame_n");
static_assert(offsetof(FILTER_PROC_INFO, org_w) == 36, "org_w");
static_assert(offsetof(FILTER_PROC_INFO, org_h) == 40, "org_h");
static_assert(offsetof(FILTER_PROC_INFO, audiop) == 44, "audiop");
static_assert(offsetof(FILTER_PROC_INFO, audio_n) == 48, "audio_n");
static_assert(offsetof(FILTER_PROC_INFO, audio_ch) == 52, "audio_ch");
static_assert(offsetof(FILTER_PROC_INFO, pixelp) == 56, "pixelp");
static_assert(offsetof(FILTER_PROC_INFO, editp) == 60, "editp");
static_assert(offsetof(FILTER_PROC_INFO, yc_size) == 64, "yc_size");
static_assert(offsetof(FILTER_PROC_INFO, line_size) == 68, "line_size");
static_assert(offsetof(FILTER_PROC_INFO, reserve) == 72, "reserve");

static_assert(sizeof(FILE_INFO) == 64, "FILE_INFO");
static_assert(offsetof(FILE_INFO, name) == 4, "FILE_INFO name");
static_assert(offsetof(FILE_INFO, w) == 8 && offsetof(FILE_INFO, h) == 12, "FILE_INFO size");
static_assert(offsetof(FILE_INFO, video_rate) == 16, "video_rate");
static_assert(offsetof(FILE_INFO, video_scale) == 20, "video_scale");
static_assert(offsetof(FILE_INFO, audio_rate) == 24, "audio_rate");
static_assert(offsetof(FILE_INFO, audio_ch) == 28, "FILE_INFO audio_ch");
static_assert(offsetof(FILE_INFO, frame_n) == 32, "FILE_INFO frame_n");
static_assert(offsetof(FILE_INFO, video_decode_format) == 36, "video_decode_format");
static_assert(offsetof(FILE_INFO, video_decode_bit) == 40, "video_decode_bit");
static_assert(offsetof(FILE_INFO, audio_n) == 44, "FILE_INFO audio_n");
static_assert(offsetof(FILE_INFO, reserve) == 48, "FILE_INFO reserve");

static_assert(sizeof(SYS_INFO) == 76, "SYS_INFO");
static_assert(offsetof(SYS_INFO, info) == 4, "info");
static_assert(offsetof(SYS_INFO, filter_n) == 8, "filter_n");
static_assert(offsetof(SYS_INFO, min_w) == 12 && offsetof(SYS_INFO, min_h) == 16, "min");
static_assert(offsetof(SYS_INFO, max_w) == 20 && offsetof(SYS_INFO, max_h) == 24, "max");
static_assert(offsetof(SYS_INFO, max_frame) == 28, "max_frame");
static_assert(offsetof(SYS_INFO, edit_name) == 32, "edit_name");
static_assert(offsetof(SYS_INFO, project_name) == 36, "project_name");
static_assert(offsetof(SYS_INFO, output_name) == 40, "output_name");
static_assert(offsetof(SYS_INFO, vram_w) == 44 && offsetof(SYS_INFO, vram_h) == 48, "vram");
static_assert(offsetof(SYS_INFO, vram_yc_size) == 52, "vram_yc_size");
static_assert(offsetof(SYS_INFO, vram_line_size) == 56, "vram_line_size");
static_assert(offsetof(SYS_INFO, hfont) == 60, "hfont");
static_assert(offsetof(SYS_INFO, build) == 64, "build");
static_assert(offsetof(SYS_INFO, reserve) == 68, "SYS_INFO reserve");

// 52 numbered entries, 21 later slots and 7 spare ints make 80 units of 4 bytes, which is 320.
static_assert(sizeof(EXFUNC) == 320, "EXFUNC");
// Offsets are written as 4 * slot so that they can be compared with the slot comments in the
// table. The entries checked are those with a real signature, the ones a call can go through.
static_assert(offsetof(EXFUNC, get_ycp) == 4 * 1, "get_ycp");
static_assert(offsetof(EXFUNC, is_editing) == 4 * 4, "is_editing");
static_assert(offsetof(EXFUNC, is_saving) == 4 * 5, "is_saving");
static_assert(offsetof(EXFUNC, get_frame) == 4 * 6, "get_frame");
static_assert(offsetof(EXFUNC, filter_window_update) == 4 * 21, "filter_window_update");
static_assert(offsetof(EXFUNC, get_file_info) == 4 * 23, "get_file_info");
static_assert(offsetof(EXFUNC, is_filter_active) == 4 * 25, "is_filter_active");
static_assert(offsetof(EXFUNC, rgb2yc) == 4 * 30, "rgb2yc");
static_assert(offsetof(EXFUNC, yc2rgb) == 4 * 31, "yc2rgb");
static_assert(offsetof(EXFUNC, dlg_get_load_name) == 4 * 32, "dlg_get_load_name");
static_assert(offsetof(EXFUNC, dlg_get_save_name) == 4 * 33, "dlg_get_save_name");
static_assert(offsetof(EXFUNC, get_sys_info) == 4 * 40, "get_sys_info");
static_assert(offsetof(EXFUNC, exec_multi_thread_func) == 4 * 51, "exec_multi_thread_func");
// This also covers the opaque entries: a slot lost or added anywhere before it shifts reserve away
// from 73.
static_assert(offsetof(EXFUNC, reserve) == 4 * 73, "EXFUNC reserve");

// #T turns the type's name into text and joins it to the field name, so a failure reads, for
// example, FILTER_DLL exfunc. The size is 33 four-byte members, 132 bytes, plus two spare ints,
// 140 in all.
#define CHECK_FILTER_LAYOUT(T)                                                      \
    static_assert(sizeof(T) == 140, #T);                                            \
    static_assert(offsetof(T, x) == 4 && offsetof(T, y) == 8, #T " x y");           \
    static_assert(offsetof(T, name) == 12, #T " name");                             \
    static_assert(offsetof(T, track_n) == 16, #T " track_n");                       \
    static_assert(offsetof(T, track_name) == 20, #T " track_name");                 \
    static_assert(offsetof(T, track_default) == 24, #T " track_default");           \
    static_assert(offsetof(T, track_s) == 28, #T " track_s");                       \
    static_assert(offsetof(T, track_e) == 32, #T " track_e");                       \
    static_assert(offsetof(T, check_n) == 36, #T " check_n");                       \
    static_assert(offsetof(T, check_name) == 40, #T " check_name");                 \
    static_assert(offsetof(T, check_default) == 44, #T " check_default");           \
    static_assert(offsetof(T, func_proc) == 48, #T " func_proc");                   \
    static_assert(offsetof(T, func_init) == 52, #T " func_init");                   \
    static_assert(offsetof(T, func_exit) == 56, #T " func_exit");                   \
    static_assert(offsetof(T, func_update) == 60, #T " func_update");               \
    static_assert(offsetof(T, func_WndProc) == 64, #T " func_WndProc");             \
    static_assert(offsetof(T, track) == 68, #T " track");                           \
    static_assert(offsetof(T, check) == 72, #T " check");                           \
    static_assert(offsetof(T, ex_data_ptr) == 76, #T " ex_data_ptr");               \
    static_assert(offsetof(T, ex_data_size) == 80, #T " ex_data_size");             \
    static_assert(offsetof(T, information) == 84, #T " information");               \
    static_assert(offsetof(T, func_save_start) == 88, #T " func_save_start");       \
    static_assert(offsetof(T, func_save_end) == 92, #T " func_save_end");           \
    static_assert(offsetof(T, exfunc) == 96, #T " exfunc");                         \
    static_assert(offsetof(T, hwnd) == 100, #T " hwnd");                            \
    static_assert(offsetof(T, dll_hinst) == 104, #T " dll_hinst");                  \
    static_assert(offsetof(T, ex_data_def) == 108, #T " ex_data_def");              \
    static_assert(offsetof(T, func_is_saveframe) == 112, #T " func_is_saveframe");  \
    static_assert(offsetof(T, func_project_load) == 116, #T " func_project_load");  \
    static_assert(offsetof(T, func_project_save) == 120, #T " func_project_save");  \
    static_assert(offsetof(T, func_modify_title) == 124, #T " func_modify_title");  \
    static_assert(offsetof(T, dll_path) == 128, #T " dll_path");                    \
    static_assert(offsetof(T, reserve) == 132, #T " reserve");
// Both records are checked although they share one field list, so the check would still hold each
// to the layout if their definitions were ever separated.
CHECK_FILTER_LAYOUT(FILTER)
CHECK_FILTER_LAYOUT(FILTER_DLL)
#undef CHECK_FILTER_LAYOUT
#endif
