#include "window/filter_window.h"

#include "handwork/capture.h"
#include "handwork/handwork_csv.h"
#include "handwork/handwork_log.h"
#include "shell/parameters.h"
#include "shell/runtime_state.h"
#include "shell/texts.h"
#include "window/controls.h"

#include <cstdint>
#include <cstring>

namespace {

const int CONTROL_X = 206;
const int CONTROL_WIDTH = 100;
const int BUTTON_HEIGHT = 18;
const int LIST_HEIGHT = 100;  // with the opened list

const DWORD BUTTON_STYLE =
    WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_VCENTER;  // 0x50030C00
const DWORD LIST_STYLE =
    WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | CBS_DROPDOWNLIST;  // 0x50030003

const int LIST_ITEMS_MAX = 3;

struct ControlRow {
    HWND* handle;
    const char* window_class;
    const char* text;
    int id;
    int row;  // row 3 stays empty between the hand-work buttons and the rest
    int height;
    DWORD style;
    const char* items[LIST_ITEMS_MAX];  // drop-down lists only
    int first_selection;
};

// In creation order.
const ControlRow CONTROLS[] = {
    {&HandWorkUndoButton,
     "BUTTON",
     TEXT_UNDO_BUTTON,
     ID_HANDWORK_UNDO,
     0,
     BUTTON_HEIGHT,
     BUTTON_STYLE,
     {},
     0},
    {&HandWorkLoadButton,
     "BUTTON",
     TEXT_LOAD_BUTTON,
     ID_HANDWORK_LOAD,
     1,
     BUTTON_HEIGHT,
     BUTTON_STYLE,
     {},
     0},
    {&HandWorkSaveButton,
     "BUTTON",
     TEXT_SAVE_BUTTON,
     ID_HANDWORK_SAVE,
     2,
     BUTTON_HEIGHT,
     BUTTON_STYLE,
     {},
     0},
    {&HeadFrameButton,
     "BUTTON",
     TEXT_HEAD_FRAME_BUTTON,
     ID_HEAD_FRAME_BUTTON,
     4,
     BUTTON_HEIGHT,
     BUTTON_STYLE,
     {},
     0},
    {&ComboBox1,
     "COMBOBOX",
     "cb1",
     ID_CB1,
     5,
     LIST_HEIGHT,
     LIST_STYLE,
     {"INPUT_A", "EGLINE_A", nullptr},
     FIRST_VIEW_SELECTIONS.top_left},
    {&ComboBox2,
     "COMBOBOX",
     "cb2",
     ID_CB2,
     6,
     LIST_HEIGHT,
     LIST_STYLE,
     {"INPUT_B", "EGLINE_B", nullptr},
     FIRST_VIEW_SELECTIONS.top_right},
    {&ComboBox3,
     "COMBOBOX",
     "cb3",
     ID_CB3,
     7,
     LIST_HEIGHT,
     LIST_STYLE,
     {"EGLINE_A", "EGLINE_B", "INNER_EG"},
     FIRST_VIEW_SELECTIONS.bottom_left},
};

HFONT create_control_font() {
    return CreateFontA(12, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                       DEFAULT_PITCH | FF_MODERN, TEXT_CONTROL_FONT);
}

// The host's version text, or null when it gives none.
const char* host_version(void* editp, FILTER* fp, SYS_INFO* info) {
    std::memset(info, 0, sizeof(*info));
    if (fp == nullptr || fp->exfunc == nullptr || fp->exfunc->get_sys_info == nullptr)
        return nullptr;
    if (!fp->exfunc->get_sys_info(editp, info)) return nullptr;
    return info->info;
}

// A list's selection, or the one it starts with while it does not exist.
int list_selection(HWND list, int first_selection) {
    if (list == nullptr) return first_selection;
    return static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0));
}

// The lists are the source of truth: the record copies all three whenever one of them
// sends a notification (a new selection, but also the list closing or a choice being
// cancelled, after which Windows may have put the old selection back). A selection a
// host set without a notification (CB_SETCURSEL sends none, on Windows too) is taken
// over with the next notification of any of the three lists.
void note_view_selections() {
    RunTime.views.top_left = list_selection(ComboBox1, FIRST_VIEW_SELECTIONS.top_left);
    RunTime.views.top_right = list_selection(ComboBox2, FIRST_VIEW_SELECTIONS.top_right);
    RunTime.views.bottom_left = list_selection(ComboBox3, FIRST_VIEW_SELECTIONS.bottom_left);
}

bool is_view_list(int id) {
    return id == ID_CB1 || id == ID_CB2 || id == ID_CB3;
}

void set_head_frame_to_current(void* editp, FILTER* fp) {
    if (fp == nullptr || fp->exfunc == nullptr || fp->track == nullptr) return;
    // Stored as the host gives it, also beyond the track bar's maximum.
    fp->track[Track::head_frame] = fp->exfunc->get_frame(editp);
    fp->exfunc->filter_window_update(fp);
}

}  // namespace

ControlLayout control_layout(const char* version) {
    if (version != nullptr && std::strlen(version) == 5 && version[3] == '9' && version[4] == 'c')
        return ControlLayout{350, 22};
    return ControlLayout{324, 20};
}

void create_filter_controls(HWND filter_window, void* editp, FILTER* fp) {
    SYS_INFO info;
    const ControlLayout layout = control_layout(host_version(editp, fp, &info));
    ControlFont = create_control_font();
    HINSTANCE module = fp != nullptr ? fp->dll_hinst : nullptr;

    for (const ControlRow& c : CONTROLS) {
        HWND control =
            CreateWindowExA(0, c.window_class, c.text, c.style, CONTROL_X,
                            layout.y0 + c.row * layout.step, CONTROL_WIDTH, c.height, filter_window,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), module, nullptr);
        *c.handle = control;
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont), 0);
        if (c.items[0] == nullptr) continue;
        for (const char* item : c.items)
            if (item != nullptr)
                SendMessageA(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(c.first_selection), 0);
    }
    note_view_selections();
}

BOOL filter_window_command(HWND filter_window, WPARAM wparam, void* editp, FILTER* fp) {
    switch (LOWORD(wparam)) {
        case ID_HANDWORK_LOAD:
            // The title shows the count whether the file was read or not.
            load_hand_work_csv(fp, editp);
            show_hand_work_count(filter_window);
            return TRUE;
        case ID_HANDWORK_SAVE:
            save_hand_work_csv(fp, editp);
            return TRUE;
        case ID_HANDWORK_UNDO: {
            const bool removed = undo_last();
            show_hand_work_count(filter_window);
            return removed ? TRUE : FALSE;
        }
        case ID_HEAD_FRAME_BUTTON:
            set_head_frame_to_current(editp, fp);
            return TRUE;
        default:
            if (is_view_list(LOWORD(wparam))) note_view_selections();
            // A new selection in a drop-down list (or any source with code 1) redraws.
            return HIWORD(wparam) == CBN_SELCHANGE ? TRUE : FALSE;
    }
}

int filter_list_items(int control_id, const char* const** items) {
    for (const ControlRow& c : CONTROLS) {
        if (c.id != control_id || c.items[0] == nullptr) continue;
        int n = 0;
        while (n < LIST_ITEMS_MAX && c.items[n] != nullptr) ++n;
        *items = c.items;
        return n;
    }
    return 0;
}
