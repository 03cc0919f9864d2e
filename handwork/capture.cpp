#include "handwork/capture.h"

#include "handwork/handwork_log.h"
#include "shell/parameters.h"
#include "shell/runtime_state.h"
#include "shell/texts.h"
#include "shell/work_buffers.h"

#include <cstdint>

namespace {

// The preview shows the image's column 0 this many screen pixels right of the main
// window's left edge; the zoom estimate measures from there.
const int PREVIEW_LEFT_MARGIN = 5;
// Up to this zoom the normal cursor, above it up to the next the large one, beyond
// that none (the host's cursor stays).
const double NORMAL_CURSOR_MAX_ZOOM = 1.5;
const double LARGE_CURSOR_MAX_ZOOM = 2.5;

const int KEY_CODE_MASK = 0x7F;
const int KEY_UNDO = 0x55;   // "U"
const int KEY_TIP_1 = 0x31;  // "1"
const int KEY_TIP_5 = 0x35;  // "5"

// The filter window's title; room for the format with the widest count ("-2147483648").
char TitleText[sizeof(TEXT_TITLE_FORMAT) + 16];

// The host is editing, not saving, and the filter is switched on.
bool host_ready(FILTER* fp, void* editp) {
    if (fp == nullptr || fp->exfunc == nullptr || fp->track == nullptr || fp->check == nullptr)
        return false;
    const EXFUNC* ex = fp->exfunc;
    return ex->is_editing(editp) && !ex->is_saving(editp) && ex->is_filter_active(fp);
}

// The position of a mouse message: x in the low word, y in the high word, both signed.
int16_t position_x(LPARAM position) {
    return static_cast<int16_t>(LOWORD(position));
}
int16_t position_y(LPARAM position) {
    return static_cast<int16_t>(HIWORD(position));
}

}  // namespace

bool capture_hand_work_point(FILTER* fp, void* editp, WPARAM key_flags, const POINT* point) {
    if (point == nullptr || !host_ready(fp, editp)) return false;
    if (!fp->check[Check::record_hand_work]) return false;
    // Without the log nothing can be stored: that is a refusal, not a repeat.
    if (!handwork_log_exists() || count() >= HANDWORK_LOG_CAPACITY) return false;

    HandWorkRecord record;
    record.frame = fp->exfunc->get_frame(editp);
    record.hold = static_cast<int16_t>(static_cast<uint16_t>(fp->track[Track::hold_frames]));
    int pen = fp->track[Track::pen_tip] & 7;
    if ((key_flags & MK_CONTROL) != 0) pen += BACKGROUND_PEN_OFFSET;
    record.pen = static_cast<int16_t>(pen);
    record.x = static_cast<int16_t>(point->x);
    record.y = static_cast<int16_t>(point->y);
    return append_distinct(record);
}

bool select_pen_cursor(HWND filter_window, FILTER* fp, int image_x) {
    POINT p = {0, 0};
    GetCursorPos(&p);
    HWND owner = GetWindow(filter_window, GW_OWNER);
    if (owner == nullptr) return false;
    RECT rect = {0, 0, 0, 0};
    GetWindowRect(owner, &rect);

    // Screen pixels per image pixel, from where the pointer is and which column it is on.
    const int16_t x = static_cast<int16_t>(image_x);
    const double zoom =
        x == 0 ? 1.0 : (static_cast<double>(p.x) - rect.left - PREVIEW_LEFT_MARGIN) / x;

    const int tip = fp != nullptr && fp->track != nullptr ? fp->track[Track::pen_tip] : 0;
    HCURSOR cursor = nullptr;
    if (tip >= 1 && tip <= 5) {
        const int normal = 2 * (tip - 1);
        if (zoom <= NORMAL_CURSOR_MAX_ZOOM)
            cursor = RunTime.pen_cursors[normal];
        else if (zoom <= LARGE_CURSOR_MAX_ZOOM)
            cursor = RunTime.pen_cursors[normal + 1];
    }
    // A cursor that failed to load is treated as none: setting a null cursor would
    // hide the pointer altogether.
    if (cursor != nullptr) SetCursor(cursor);
    return true;
}

void show_hand_work_count(HWND filter_window) {
    wsprintfA(TitleText, TEXT_TITLE_FORMAT, count());
    SetWindowTextA(filter_window, TitleText);
}

BOOL preview_mouse_message(HWND filter_window, WPARAM key_flags, LPARAM position, void* editp,
                           FILTER* fp) {
    if (!host_ready(fp, editp)) return FALSE;
    const POINT point = {position_x(position), position_y(position)};
    // While recording, the cursor follows the pen tip; without the host's main window
    // the event is dropped.
    if (fp->check[Check::record_hand_work] && !select_pen_cursor(filter_window, fp, point.x))
        return FALSE;
    if ((key_flags & MK_LBUTTON) == 0 || !handwork_log_exists()) return FALSE;
    const bool taken = capture_hand_work_point(fp, editp, key_flags, &point);
    show_hand_work_count(filter_window);
    return taken ? TRUE : FALSE;
}

BOOL preview_key_message(HWND filter_window, WPARAM key_code, void* editp, FILTER* fp) {
    if (!host_ready(fp, editp)) return FALSE;
    const int k = static_cast<int>(key_code & KEY_CODE_MASK);
    if (k == KEY_UNDO) {
        const bool removed = undo_last();
        show_hand_work_count(filter_window);
        return removed ? TRUE : FALSE;
    }
    if (k >= KEY_TIP_1 && k <= KEY_TIP_5) {
        fp->track[Track::pen_tip] = k - KEY_TIP_1 + 1;
        fp->exfunc->filter_window_update(fp);
        // The tip only shapes points still to come; the current frame's image does not
        // change, so the host is not asked to filter it again.
        return FALSE;
    }
    return FALSE;
}
