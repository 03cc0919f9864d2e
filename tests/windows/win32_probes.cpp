// Probes of the real module in a real Win32 session (Wine): the controls the filter
// adds to its window and the pen cursors in its resources, read back with the
// system's own calls.
#include "host/edit.h"
#include "host/host.h"
#include "shell/cursor_ids.h"
#include "tests/windows/host_runner.h"
#include "window/controls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace winhost {

namespace {

// The probe prints the controls in this order, which is also the creation order in CONTROLS, so
// the undo button normally supplies the font the others are compared with.
const int CONTROL_IDS[7] = {ID_HANDWORK_UNDO,
                            ID_HANDWORK_LOAD,
                            ID_HANDWORK_SAVE,
                            ID_HEAD_FRAME_BUTTON,
                            ID_CB1,
                            ID_CB2,
                            ID_CB3};
// The index matters: probe_cursors stores the handle of CURSOR_IDS[k] in loaded[k] and later maps
// a matching handle back to its id through the same k.
const int CURSOR_IDS[10] = {IDC_PEN1_NORMAL, IDC_PEN1_LARGE, IDC_PEN2_NORMAL, IDC_PEN2_LARGE,
                            IDC_PEN3_NORMAL, IDC_PEN3_LARGE, IDC_PEN4_NORMAL, IDC_PEN4_LARGE,
                            IDC_PEN5_NORMAL, IDC_PEN5_LARGE};

// Two lowercase digits a byte keep code page text readable in plain ASCII output: "cb1" becomes
// 636231. Empty input gives "-", so a field of the printed line is never blank.
std::string hex(const char* bytes, int n) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        // A plain char may be negative from 0x80 up, and shifting it would then index DIGITS below
        // zero.
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out.empty() ? "-" : out;
}

// A host with a one-frame black edit, started on the module.
struct ProbeHost {
    // The host keeps a pointer to this edit. The destructor body deletes the host first, and
    // members go only after it, so the edit outlives its user.
    host::Edit edit{64, 48};
    host::Host* filter_host = nullptr;

    // Call it once per object. The host is stored before it is started, so the destructor also
    // frees one that failed to start.
    bool start(const PluginModule& module, const host::HostConfig& config) {
        std::vector<PIXEL_YC> black(64 * 48, PIXEL_YC{0, 0, 0});
        edit.append_frame(black.data(), 64);
        edit.editing = true;
        filter_host = new host::Host(module.table, module.instance, &edit, config);
        std::string error;
        if (!filter_host->start(&error)) {
            fprintf(stderr, "mokurina-host: the filter did not start: %s\n", error.c_str());
            return false;
        }
        return true;
    }
    ~ProbeHost() { delete filter_host; }
};

// Prints found=0 for a null handle or one that does not yield a full LOGFONTA. The face name is
// measured with a bound, since it need not end in a null within its array.
void print_font(HFONT font) {
    LOGFONTA lf;
    if (font == nullptr || GetObjectA(font, sizeof(lf), &lf) != sizeof(lf)) {
        printf("font found=0\n");
        return;
    }
    printf(
        "font found=1 height=%ld width=%ld escapement=%ld orientation=%ld weight=%ld italic=%d "
        "underline=%d strikeout=%d charset=%d out=%d clip=%d quality=%d pitch=%d face=%s\n",
        lf.lfHeight, lf.lfWidth, lf.lfEscapement, lf.lfOrientation, lf.lfWeight, lf.lfItalic,
        lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet, lf.lfOutPrecision, lf.lfClipPrecision,
        lf.lfQuality, lf.lfPitchAndFamily,
        hex(lf.lfFaceName, static_cast<int>(strnlen(lf.lfFaceName, LF_FACESIZE))).c_str());
}

}  // namespace

// Returns 1 only when the filter does not start. A missing control is reported as found=0 and the
// probe goes on, so the printed lines carry the result, not the return value.
int probe_controls(const PluginModule& module, const std::string& version_text) {
    host::HostConfig config;
    config.version_text = version_text;
    ProbeHost probe;
    if (!probe.start(module, config)) return 1;
    const HWND parent = probe.filter_host->filter_window();

    // The ANSI calls and the CP_ACP conversion below depend on this code page, so the hex texts
    // can only be judged together with it.
    printf("acp %u\n", GetACP());
    printf("children");
    // Walks the siblings from the top of the Z order, and would also show children that are not in
    // CONTROL_IDS.
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        printf(" %d", GetDlgCtrlID(c));
    printf("\n");

    HFONT first_font = nullptr;
    for (int id : CONTROL_IDS) {
        const HWND c = GetDlgItem(parent, id);
        if (c == nullptr) {
            printf("control id=%d found=0\n", id);
            continue;
        }
        char class_name[64] = {0};
        GetClassNameA(c, class_name, sizeof(class_name));
        char text[256] = {0};
        const int text_n = GetWindowTextA(c, text, sizeof(text));
        // The title stored at creation; a drop-down list's WM_GETTEXT gives its selected
        // item instead.
        WCHAR wide_title[256] = {0};
        const int wide_n = InternalGetWindowText(c, wide_title, 256);
        char title[512] = {0};
        // Converts the title to the same code page as the text above, so the two hex fields
        // compare directly. The length is passed without a terminator; an empty title converts to
        // 0 bytes and prints as "-".
        const int title_n = WideCharToMultiByte(CP_ACP, 0, wide_title, wide_n, title, sizeof(title),
                                                nullptr, nullptr);
        RECT r;
        GetWindowRect(c, &r);
        // GetWindowRect gives screen coordinates. Mapping the rectangle as two points makes them
        // relative to the parent's client area, the system CreateWindowExA was given, so a control
        // created at 206 prints x=206.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        const HFONT font = reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0));
        if (first_font == nullptr) first_font = font;
        const HINSTANCE instance =
            reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(c, GWLP_HINSTANCE));
        // In the last field, font=0 means no font set, 1 the same handle as the first font found,
        // and 2 a different one.
        printf(
            "control id=%d found=1 class=%s text=%s title=%s ctrlid=%ld x=%ld y=%ld w=%ld h=%ld "
            "style=%08lx exstyle=%08lx parent=%d instance=%d font=%d",
            id, class_name, hex(text, text_n).c_str(), hex(title, title_n).c_str(),
            GetWindowLongA(c, GWL_ID), r.left, r.top, r.right - r.left, r.bottom - r.top,
            static_cast<unsigned long>(GetWindowLongA(c, GWL_STYLE)),
            static_cast<unsigned long>(GetWindowLongA(c, GWL_EXSTYLE)),
            GetParent(c) == parent ? 1 : 0, instance == module.instance ? 1 : 0,
            font == nullptr ? 0 : (font == first_font ? 1 : 2));
        // The comparison ignores case because the control is created as "COMBOBOX" while the
        // system reports the class as "ComboBox".
        if (lstrcmpiA(class_name, "ComboBox") == 0) {
            RECT dropped;
            // The height with the list open; the window rectangle above covers only the closed
            // control. Screen coordinates do not matter here, as only a difference is printed.
            SendMessageA(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            printf(" dropped_h=%ld sel=%d items=", dropped.bottom - dropped.top,
                   static_cast<int>(SendMessageA(c, CB_GETCURSEL, 0, 0)));
            const int count = static_cast<int>(SendMessageA(c, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                char item[256] = {0};
                // The reported length leaves out the terminator, so at most 255 characters fit. A
                // longer item is not fetched and prints as empty.
                if (SendMessageA(c, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof(item)))
                    SendMessageA(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
                printf("%s%s", i > 0 ? "|" : "", item);
            }
        }
        printf("\n");
    }
    print_font(first_font);
    probe.filter_host->stop();
    return 0;
}

namespace {

// Pixel (x, y) of a 1-bit-per-pixel top-down DIB: true where it is white.
bool dib_bit(const std::vector<unsigned char>& bits, int stride, const RGBQUAD* palette, int x,
             int y) {
    // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 and shifts by 7 - 2 =
    // 5. The colour comes from the palette GetDIBits filled in, so neither index is assumed to be
    // white.
    const int index = (bits[static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
    return palette[index].rgbRed != 0;
}

// Prints the cursor's pixels, one row a line: W opaque white, B opaque black,
// . transparent, I inverted.
void print_cursor_pixels(const ICONINFO& info) {
    BITMAP bm;
    if (GetObjectA(info.hbmMask, sizeof(bm), &bm) != sizeof(bm)) {
        printf(" pixels=0\n");
        return;
    }
    const int w = bm.bmWidth;
    // Without a colour bitmap the mask holds two stacked halves, AND above XOR, so a 32 x 64 mask
    // describes a 32 x 32 cursor.
    const int h = info.hbmColor != nullptr ? bm.bmHeight : bm.bmHeight / 2;
    printf(" w=%d h=%d color=%d\n", w, h, info.hbmColor != nullptr ? 1 : 0);

    HDC dc = CreateCompatibleDC(nullptr);
    // BITMAPINFO has room for a single palette entry, but GetDIBits writes two for a 1-bit image,
    // hence this wider struct.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD palette[2];
    } mono = {};
    mono.header.biSize = sizeof(BITMAPINFOHEADER);
    mono.header.biWidth = w;
    mono.header.biHeight = -bm.bmHeight;  // top-down
    mono.header.biPlanes = 1;
    mono.header.biBitCount = 1;
    mono.header.biCompression = BI_RGB;
    // DIB rows are padded to 32 bits: a width of 32 takes 4 bytes, 33 takes 8.
    const int stride = (w + 31) / 32 * 4;
    std::vector<unsigned char> mask(static_cast<size_t>(stride) * bm.bmHeight);
    GetDIBits(dc, info.hbmMask, 0, bm.bmHeight, mask.data(), reinterpret_cast<BITMAPINFO*>(&mono),
              DIB_RGB_COLORS);

    std::vector<uint32_t> colour;
    if (info.hbmColor != nullptr) {
        BITMAPINFO bgra = {};
        bgra.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bgra.bmiHeader.biWidth = w;
        bgra.bmiHeader.biHeight = -h;
        bgra.bmiHeader.biPlanes = 1;
        bgra.bmiHeader.biBitCount = 32;
        bgra.bmiHeader.biCompression = BI_RGB;
        colour.resize(static_cast<size_t>(w) * h);
        GetDIBits(dc, info.hbmColor, 0, h, colour.data(), &bgra, DIB_RGB_COLORS);
    }
    DeleteDC(dc);

    for (int y = 0; y < h; ++y) {
        std::string row;
        for (int x = 0; x < w; ++x) {
            const bool and_bit = dib_bit(mask, stride, mono.palette, x, y);
            // With a colour bitmap, a pixel with any non-zero RGB counts as white, its top byte
            // ignored. Otherwise the XOR bit is read h rows further down the mask.
            const bool white = info.hbmColor != nullptr
                                   ? (colour[static_cast<size_t>(y) * w + x] & 0xFFFFFF) != 0
                                   : dib_bit(mask, stride, mono.palette, x, y + h);
            row += and_bit ? (white ? 'I' : '.') : (white ? 'W' : 'B');
        }
        printf("row %d %s\n", y, row.c_str());
    }
}

}  // namespace

// Works in two passes: first each cursor resource is loaded and printed, then the filter runs and
// the cursor it sets is matched against those handles.
int probe_cursors(const PluginModule& module) {
    HCURSOR loaded[10] = {};
    for (int k = 0; k < 10; ++k) {
        const int id = CURSOR_IDS[k];
        // LoadCursorA returns a shared handle, the same one for each load of a resource, which
        // lets the second pass compare by handle. It must not be destroyed, unlike the private
        // copy from LoadImageA.
        loaded[k] = LoadCursorA(module.instance, MAKEINTRESOURCEA(id));
        HANDLE image =
            LoadImageA(module.instance, MAKEINTRESOURCEA(id), IMAGE_CURSOR, 0, 0, LR_DEFAULTCOLOR);
        printf("cursor id=%d loaded=%d image=%d", id, loaded[k] != nullptr ? 1 : 0,
               image != nullptr ? 1 : 0);
        ICONINFO info;
        if (loaded[k] != nullptr && GetIconInfo(loaded[k], &info)) {
            printf(" icon=%d hot_x=%lu hot_y=%lu", info.fIcon ? 1 : 0, info.xHotspot,
                   info.yHotspot);
            print_cursor_pixels(info);
            // GetIconInfo hands out new bitmaps that the caller has to delete.
            DeleteObject(info.hbmMask);
            if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
        } else {
            printf(" info=0\n");
        }
        if (image != nullptr) DestroyCursor(static_cast<HCURSOR>(image));
    }

    // The cursor the filter sets while recording, for each pen tip and preview zoom: the
    // mouse is put where image column 20 would lie at that zoom.
    ProbeHost probe;
    if (!probe.start(module, host::HostConfig())) return 1;
    host::Host& fh = *probe.filter_host;
    fh.set_check(check_index("record_hand_work"), 1);
    RECT main_rect;
    GetWindowRect(fh.main_window(), &main_rect);
    const int IMAGE_X = 20, IMAGE_Y = 10;
    // The image column in the message stays 20 while the mouse moves, so the offset sets the zoom:
    // 30 prints zoom_x10 = 30 * 10 / 20 = 15.
    const int offsets[5] = {20, 30, 40, 50, 60};  // zoom 1.0, 1.5, 2.0, 2.5, 3.0
    for (int tip = 0; tip <= 6; ++tip)
        for (int offset : offsets) {
            fh.set_track(track_index("pen_tip"), tip);
            // Clears the cursor, so one left from the previous round cannot pass for a new choice.
            SetCursor(nullptr);
            SetCursorPos(main_rect.left + host::Host::PREVIEW_LEFT + offset,
                         main_rect.top + host::Host::PREVIEW_TOP + IMAGE_Y);
            POINT p = {};
            // Reads the position back because the system may limit it to the screen; mouse_dx
            // shows where the mouse really went.
            GetCursorPos(&p);
            const BOOL result = fh.send(WM_FILTER_MAIN_MOUSE_MOVE, 0, MAKELPARAM(IMAGE_X, IMAGE_Y));
            const HCURSOR current = GetCursor();
            int chosen = 0;
            for (int k = 0; k < 10; ++k)
                if (current != nullptr && current == loaded[k]) chosen = CURSOR_IDS[k];
            printf("pen tip=%d zoom_x10=%d mouse_dx=%ld chosen=%d other=%d result=%d\n", tip,
                   offset * 10 / IMAGE_X, p.x - main_rect.left - host::Host::PREVIEW_LEFT, chosen,
                   current != nullptr && chosen == 0 ? 1 : 0, result);
        }
    fh.stop();
    return 0;
}

}  // namespace winhost
