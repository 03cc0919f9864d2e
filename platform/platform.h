// The plug-in's only door to the operating system.
//
// On Windows this is <windows.h> and the shell path functions, nothing more.
// Elsewhere it declares the same few names and implements them as a small
// in-memory model (platform/portable/) that hosts and tests can inspect and drive.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlwapi.h>

#else

#include <cstddef>
#include <cstdint>

// ---- Handle and scalar types ----------------------------------------------
typedef int BOOL;
typedef unsigned int UINT;
// Fixed at 32 bits as on Windows; a plain long has 64 on 64-bit Linux.
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
// Pointer-sized because messages carry handles: WM_SETFONT takes an HFONT in wparam and WM_GETFONT
// returns one as an LRESULT.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef size_t SIZE_T;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;

// Only declared here, so code with this header alone can pass handles around but not look inside
// them. Distinct types let the compiler reject an HWND where an HFONT is due.
struct PortableWindow;
struct PortableCursor;
struct PortableFont;
struct PortableModule;
typedef PortableWindow* HWND;
typedef PortableCursor* HCURSOR;
typedef PortableFont* HFONT;
typedef PortableModule* HINSTANCE;
typedef void* HMENU;
typedef void* HGDIOBJ;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

struct POINT {
    LONG x;
    LONG y;
};
// right and bottom lie just outside: left 10 with width 100 gives right 110.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef POINT* LPPOINT;
typedef RECT* LPRECT;

// For a WM_COMMAND wparam of 0x00010005, LOWORD gives control ID 5 and HIWORD gives 1,
// CBN_SELCHANGE.
#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xffff))
// Carries a number in a pointer's place. The WORD cast keeps it below 0x10000, which is how
// LoadCursorA recognises it; it must not be dereferenced.
#define MAKEINTRESOURCEA(i) ((LPSTR)((uintptr_t)((WORD)(i))))

// ---- Virtual memory ---------------------------------------------------------
#define MEM_COMMIT 0x00001000
#define MEM_RELEASE 0x00008000
#define PAGE_READWRITE 0x04

// The model returns null unless address is null, size is nonzero, MEM_COMMIT is set and protect is
// PAGE_READWRITE.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect);
// Needs size 0, MEM_RELEASE and the exact address VirtualAlloc returned; otherwise the model frees
// nothing and returns FALSE.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type);

// ---- GDI line stepper -------------------------------------------------------
typedef void(CALLBACK* LINEDDAPROC)(int x, int y, LPARAM data);
// From (0,0) to (4,2) the model visits (0,0), (1,0), (2,1) and (3,1); a caller that wants the end
// point must handle it itself.
BOOL LineDDA(int x_start, int y_start, int x_end, int y_end, LINEDDAPROC proc, LPARAM data);

// ---- Windows, controls, messages ---------------------------------------------
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_COMMAND 0x0111
#define WM_USER 0x0400

#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define BS_PUSHBUTTON 0x00000000L
#define BS_VCENTER 0x00000C00L
#define CBS_DROPDOWNLIST 0x0003L

#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_SETCURSEL 0x014E
// Also what CB_GETCURSEL returns when nothing is selected, so test for it before using the result
// as an index.
#define CB_ERR (-1)
#define CBN_SELCHANGE 1

#define GW_OWNER 4

#define MK_LBUTTON 0x0001
#define MK_CONTROL 0x0008

#define MB_OK 0x00000000L
#define IDOK 1

// With WS_CHILD, menu carries the control ID and x, y count from the parent's corner; without it,
// parent becomes the owner.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SetWindowTextA(HWND window, LPCSTR text);
HWND GetWindow(HWND window, UINT command);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetCursorPos(LPPOINT point);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Checked like printf on the model; Windows' own wsprintfA takes a subset of the formats.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
// Cuts the string in place: "clip.tar.gz" becomes "clip.tar", while "a.b/c" stays as it is.
void PathRemoveExtensionA(LPSTR path);

// ---- Fonts --------------------------------------------------------------------
#define FW_MEDIUM 500
#define SHIFTJIS_CHARSET 128
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define PROOF_QUALITY 2
#define DEFAULT_PITCH 0
#define FF_MODERN (3 << 4)

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                  DWORD italic, DWORD underline, DWORD strike_out, DWORD char_set,
                  DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCSTR face_name);

#endif  // !_WIN32
