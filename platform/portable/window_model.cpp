// Windows, controls, fonts, cursors and message boxes of the portable model.
//
// Only what the plug-in asks of each call is modelled: windows keep their class,
// text, style, place, parent or owner, control ID and font; drop-down lists keep
// their items and selection; cursors are {module, resource ID} records. There are no
// window procedures and no painting. One lock guards the model, since a host may run
// the frame pipeline (which reads the list selections) on a thread of its own.
#include "platform/platform.h"
#include "platform/portable_window.h"

#include <strings.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Records live in deques so that their addresses (the handles) never move. They are
// never freed: reset() only marks them dead.
std::mutex Lock;
std::deque<PortableWindow> Windows;
std::deque<PortableFont> Fonts;
std::deque<PortableCursor> Cursors;
std::deque<PortableModule> Modules;
std::vector<HWND> LiveWindows;  // creation order
std::vector<HFONT> LiveFonts;
std::vector<HCURSOR> LiveCursors;
std::vector<portable::MessageBoxRecord> MessageBoxes;
POINT CursorPos = {0, 0};
HCURSOR CurrentCursor = nullptr;
int SetCursorCalls = 0;

// Win32 keeps window texts and class names as strings; a null pointer is an empty one.
// A class given as an atom (a value below 0x10000) keeps its number as its name.
std::string text_of(LPCSTR s) {
    if (s == nullptr) return std::string();
    if (reinterpret_cast<uintptr_t>(s) < 0x10000)
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(s));
    return std::string(s);
}

bool live(HWND w) {
    if (w == nullptr) return false;
    for (HWND h : LiveWindows)
        if (h == w) return true;
    return false;
}

bool live_module(HINSTANCE m) {
    for (const PortableModule& r : Modules)
        if (&r == m) return r.alive;
    return false;
}

bool is_list(HWND w) {
    return strcasecmp(w->class_name.c_str(), "COMBOBOX") == 0;
}

HWND new_window(DWORD ex_style, const std::string& class_name, const std::string& text, DWORD style,
                int x, int y, int width, int height, HWND parent, int id, HINSTANCE instance) {
    PortableWindow w;
    w.class_name = class_name;
    w.text = text;
    w.style = style;
    w.ex_style = ex_style;
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    bool child = (style & WS_CHILD) != 0;
    w.parent = child ? parent : nullptr;
    w.owner = child ? nullptr : parent;
    w.id = child ? id : 0;
    w.instance = instance;
    w.font = nullptr;
    w.font_redraw = 0;
    w.selection = CB_ERR;
    w.alive = true;
    // A child's rectangle is placed from its parent's top-left corner (the model has no
    // frames or title bars: client and window areas coincide).
    LONG left = x, top = y;
    if (child && parent != nullptr) {
        left += parent->screen_rect.left;
        top += parent->screen_rect.top;
    }
    w.screen_rect = RECT{left, top, left + width, top + height};
    Windows.push_back(w);
    HWND h = &Windows.back();
    LiveWindows.push_back(h);
    return h;
}

HINSTANCE new_module(const char* name, const std::vector<int>& ids) {
    Modules.push_back(PortableModule{name != nullptr ? name : "", ids, true});
    return &Modules.back();
}

LRESULT list_message(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case CB_ADDSTRING: {
            // Unsorted lists only: the item goes to the end.
            LPCSTR s = reinterpret_cast<LPCSTR>(lparam);
            w->items.push_back(s != nullptr ? s : "");
            return static_cast<LRESULT>(w->items.size() - 1);
        }
        case CB_SETCURSEL: {
            // Out of range (including -1) clears the selection and reports CB_ERR.
            int index = static_cast<int>(wparam);
            if (index < 0 || index >= static_cast<int>(w->items.size())) {
                w->selection = CB_ERR;
                return CB_ERR;
            }
            w->selection = index;
            return index;
        }
        case CB_GETCURSEL:
            return w->selection;
        case CB_GETCOUNT:
            return static_cast<LRESULT>(w->items.size());
        default:
            return 0;
    }
}

}  // namespace

// ---- The Win32 calls ---------------------------------------------------------------------

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    (void)param;
    std::lock_guard<std::mutex> guard(Lock);
    // A child needs a live parent, as on Windows.
    if ((style & WS_CHILD) != 0 && !live(parent)) return nullptr;
    if (parent != nullptr && !live(parent)) return nullptr;
    int id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    return new_window(ex_style, text_of(class_name), text_of(window_name), style, x, y, width,
                      height, parent, id, instance);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!live(window)) return 0;
    if (message == WM_SETFONT) {
        window->font = reinterpret_cast<HFONT>(wparam);
        window->font_redraw = static_cast<int>(lparam);
        return 0;
    }
    if (message == WM_GETFONT) return reinterpret_cast<LRESULT>(window->font);
    if (is_list(window)) return list_message(window, message, wparam, lparam);
    return 0;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!live(window)) return FALSE;
    window->text = text_of(text);
    return TRUE;
}

HWND GetWindow(HWND window, UINT command) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!live(window)) return nullptr;
    if (command == GW_OWNER) return live(window->owner) ? window->owner : nullptr;
    return nullptr;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!live(window) || rect == nullptr) return FALSE;
    *rect = window->screen_rect;
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
    std::lock_guard<std::mutex> guard(Lock);
    if (point == nullptr) return FALSE;
    *point = CursorPos;
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard<std::mutex> guard(Lock);
    HCURSOR previous = CurrentCursor;
    CurrentCursor = cursor;
    ++SetCursorCalls;
    return previous;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    std::lock_guard<std::mutex> guard(Lock);
    // Only numeric resources of a live model module; the same resource gives the same
    // handle every time, as a shared cursor does on Windows.
    uintptr_t value = reinterpret_cast<uintptr_t>(name);
    if (instance == nullptr || value == 0 || value >= 0x10000 || !live_module(instance))
        return nullptr;
    int id = static_cast<int>(value);
    bool present = false;
    for (int r : instance->cursor_ids) present = present || r == id;
    if (!present) return nullptr;
    for (HCURSOR c : LiveCursors)
        if (c->module == instance && c->id == id) return c;
    Cursors.push_back(PortableCursor{instance, id});
    LiveCursors.push_back(&Cursors.back());
    return &Cursors.back();
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::lock_guard<std::mutex> guard(Lock);
    portable::MessageBoxRecord r{owner, text_of(text), text_of(caption), type};
    MessageBoxes.push_back(r);
    std::fprintf(stderr, "[%s] %s\n", r.caption.c_str(), r.text.c_str());
    return IDOK;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    // Windows writes at most 1024 bytes, the terminating NUL included, and returns the
    // number of characters stored.
    const int LIMIT = 1024;
    if (buffer == nullptr || format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, LIMIT, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return n < LIMIT ? n : LIMIT - 1;
}

void PathRemoveExtensionA(LPSTR path) {
    // The extension is the last "." of the last path component, unless a space comes
    // after it. Both "\" and "/" separate components on the model.
    if (path == nullptr) return;
    char* dot = nullptr;
    for (char* p = path; *p != 0; ++p) {
        if (*p == '\\' || *p == '/' || *p == ' ')
            dot = nullptr;
        else if (*p == '.')
            dot = p;
    }
    if (dot != nullptr) *dot = 0;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCSTR face_name) {
    std::lock_guard<std::mutex> guard(Lock);
    Fonts.push_back(PortableFont{height, width, escapement, orientation, weight, italic, underline,
                                 strike_out, char_set, out_precision, clip_precision, quality,
                                 pitch_and_family, text_of(face_name)});
    LiveFonts.push_back(&Fonts.back());
    return &Fonts.back();
}

// ---- Inspection and driving --------------------------------------------------------------

namespace portable {

void reset() {
    std::lock_guard<std::mutex> guard(Lock);
    for (PortableWindow& w : Windows) w.alive = false;
    for (PortableModule& m : Modules) m.alive = false;
    LiveWindows.clear();
    LiveFonts.clear();
    LiveCursors.clear();
    MessageBoxes.clear();
    CursorPos = POINT{0, 0};
    CurrentCursor = nullptr;
    SetCursorCalls = 0;
}

HINSTANCE create_module(const char* name, const std::vector<int>& cursor_ids) {
    std::lock_guard<std::mutex> guard(Lock);
    return new_module(name, cursor_ids);
}

HWND create_window(const char* class_name, const char* title, HWND owner, RECT screen_rect) {
    std::lock_guard<std::mutex> guard(Lock);
    if (owner != nullptr && !live(owner)) return nullptr;
    HWND w = new_window(0, text_of(class_name), text_of(title), WS_VISIBLE, screen_rect.left,
                        screen_rect.top, screen_rect.right - screen_rect.left,
                        screen_rect.bottom - screen_rect.top, owner, 0, nullptr);
    return w;
}

void set_window_rect(HWND window, RECT screen_rect) {
    std::lock_guard<std::mutex> guard(Lock);
    if (live(window)) window->screen_rect = screen_rect;
}

bool is_window(HWND window) {
    std::lock_guard<std::mutex> guard(Lock);
    return live(window);
}

std::vector<HWND> children(HWND parent) {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<HWND> out;
    if (!live(parent)) return out;
    for (HWND w : LiveWindows)
        if (w->parent == parent) out.push_back(w);
    return out;
}

HWND find_child(HWND parent, int id) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!live(parent)) return nullptr;
    for (HWND w : LiveWindows)
        if (w->parent == parent && w->id == id) return w;
    return nullptr;
}

bool select_item(HWND list, int index) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!live(list) || !is_list(list)) return false;
    if (index < 0 || index >= static_cast<int>(list->items.size())) return false;
    list->selection = index;
    return true;
}

WPARAM command_wparam(HWND control, int notification) {
    std::lock_guard<std::mutex> guard(Lock);
    int id = live(control) ? control->id : 0;
    return (static_cast<WPARAM>(static_cast<WORD>(notification)) << 16) | static_cast<WORD>(id);
}

void set_cursor_pos(int x, int y) {
    std::lock_guard<std::mutex> guard(Lock);
    CursorPos = POINT{x, y};
}

HCURSOR current_cursor() {
    std::lock_guard<std::mutex> guard(Lock);
    return CurrentCursor;
}

int set_cursor_calls() {
    std::lock_guard<std::mutex> guard(Lock);
    return SetCursorCalls;
}

std::vector<HFONT> fonts() {
    std::lock_guard<std::mutex> guard(Lock);
    return LiveFonts;
}

std::vector<MessageBoxRecord> message_boxes() {
    std::lock_guard<std::mutex> guard(Lock);
    return MessageBoxes;
}

}  // namespace portable
