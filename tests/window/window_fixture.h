// A started plug-in in a fake host, with the host's main window and the filter
// window it owns in the portable window model.
#pragma once

#include "platform/portable_window.h"
#include "shell/cursor_ids.h"
#include "shell/parameters.h"
#include "shell/runtime_state.h"
#include "shell/work_buffers.h"
#include "tests/support/test_host.h"
#include "window/controls.h"

#include <gtest/gtest.h>

#include <string>

// The host's main window: its left edge at screen x 100.
const RECT MAIN_WINDOW_RECT = {100, 50, 900, 650};
// The left edge lies 20 pixels right of the main window's right edge (920 against 900), so the two
// windows do not overlap.
const RECT FILTER_WINDOW_RECT = {920, 50, 1240, 600};

// A derived test begins with a started host, drives it through send() and its wrappers, and reads
// the outcome from the globals or from title().
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        portable::reset();
        main_window = portable::create_window("AviUtl", "AviUtl", nullptr, MAIN_WINDOW_RECT);
        filter_window =
            portable::create_window("AviUtl", "Mokurina", main_window, FILTER_WINDOW_RECT);
        module = portable::create_module(
            "Mokurina.auf", std::vector<int>(PEN_CURSOR_IDS, PEN_CURSOR_IDS + PEN_CURSOR_COUNT));
        // Both handles go in before host.start(), so that start-up already finds the window and
        // the module set.
        host.filter.hwnd = filter_window;
        host.filter.dll_hinst = module;
        host.start();
    }
    void TearDown() override {
        // The host stops while its windows still exist. The globals outlive the fixture, so they
        // are cleared as well; otherwise the next test would begin with handles that reset() has
        // made invalid.
        host.stop();
        HandWorkUndoButton = HandWorkLoadButton = HandWorkSaveButton = HeadFrameButton = nullptr;
        ComboBox1 = ComboBox2 = ComboBox3 = nullptr;
        RunTime.views = FIRST_VIEW_SELECTIONS;
        ControlFont = nullptr;
        portable::reset();
    }

    BOOL send(UINT message, WPARAM wparam, LPARAM lparam) {
        return host.filter.func_WndProc(filter_window, message, wparam, lparam, &host.edit,
                                        &host.filter);
    }
    // The ID goes into the low word and the notification into the high word: command(77, 1) sends
    // 0x1004D. The lparam is 0, so no control handle is passed.
    BOOL command(int id, int notification = 0) {
        return send(
            WM_COMMAND,
            (static_cast<WPARAM>(static_cast<WORD>(notification)) << 16) | static_cast<WORD>(id),
            0);
    }
    // The 16-bit casts keep a negative x out of the y half: position(-1, 2) gives 0x0002FFFF.
    static LPARAM position(int x, int y) {
        return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                   static_cast<uint16_t>(x));
    }
    BOOL mouse_down(int x, int y, WPARAM flags = MK_LBUTTON) {
        return send(WM_FILTER_MAIN_MOUSE_DOWN, flags, position(x, y));
    }
    BOOL mouse_move(int x, int y, WPARAM flags = MK_LBUTTON) {
        return send(WM_FILTER_MAIN_MOUSE_MOVE, flags, position(x, y));
    }
    BOOL key(int code) { return send(WM_FILTER_MAIN_KEY_DOWN, static_cast<WPARAM>(code), 0); }

    void record(bool on) { host.check[Check::record_hand_work] = on ? 1 : 0; }
    // Numbering restarts at 0 on each call, while the records go after those already in the log.
    void add_records(int n) {
        for (int i = 0; i < n; ++i)
            HandWorkLog.records[HandWorkLog.count++] =
                HandWorkRecord{i, 0, 1, static_cast<int16_t>(i), 0};
    }
    std::string title() const { return filter_window->text; }
    static std::string title_for(int count) {
        // "Mokurina(手動修正Step数=<count>)" in code page 932.
        return "Mokurina(\x8E\xE8\x93\xAE\x8F\x43\x90\xB3Step\x90\x94=" + std::to_string(count) +
               ")";
    }

    TestHost host;
    HWND main_window = nullptr;
    HWND filter_window = nullptr;
    HINSTANCE module = nullptr;
};
