// The filter table as the editor reads it.
#include "plugin/filter_table.h"
#include "shell/parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct TrackCase {
    const char* identifier;
    int default_value, minimum, maximum;
};

// The declared ranges, written out independently of the parameter table.
const TrackCase TRACKS[] = {
    {"chroma_width", 80, 0, 255},     {"edge_sens_upper", 225, 1, 250},
    {"edge_sens_lower", 200, 1, 250}, {"edge_split_pct", 70, 0, 100},
    {"edge_fill", 2, 0, 2},           {"grain_pixels", 7000, 1, 9999},
    {"round_strength", 5, 1, 10},     {"pen_tip", 1, 1, 5},
    {"hold_frames", 0, 0, 300},       {"mask_type", 1, 0, 3},
    {"mask_color1", 1, 0, 7},         {"mask_color2", 1, 0, 7},
    {"head_frame", 0, 0, 9999},
};

struct CheckCase {
    const char* identifier;
    int default_value;
};

// Order matters here: the test takes CHECKS[i] as the expectation for index i of check_default,
// check_name and CHECK_TABLE, so an entry added in the middle must be added at the same place in
// both tables.
const CheckCase CHECKS[] = {
    {"record_hand_work", 0},   {"precise_chroma", 0},     {"despeckle_before_fill", 1},
    {"inner_edge_overlay", 1}, {"erase_large_grains", 1}, {"strong_rounding", 1},
    {"show_background", 0},    {"debug_split", 0},
};

TEST(FilterTable, HeaderFields) {
    const FILTER_DLL* t = GetFilterTable();
    // Fatal, because the lines below dereference t and a null table would crash the whole test
    // run.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, GetFilterTable()) << "every call returns the same record";
    EXPECT_EQ(t->flag, 0x40040000);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_STREQ(t->name, "Mokurina");
    EXPECT_STREQ(t->information, "Mokurina Ver0.52 by Tessaro");
    EXPECT_EQ(t->ex_data_ptr, nullptr);
    EXPECT_EQ(t->ex_data_size, 0);
    EXPECT_EQ(t->ex_data_def, nullptr);
    // The value arrays, service table, window and instance stay null in the plug-in's own record.
    // The host sets them in its copy, as FakeHost does for track, check and exfunc.
    EXPECT_EQ(t->track, nullptr);
    EXPECT_EQ(t->check, nullptr);
    EXPECT_EQ(t->exfunc, nullptr);
    EXPECT_EQ(t->hwnd, nullptr);
    EXPECT_EQ(t->dll_hinst, nullptr);
    EXPECT_EQ(t->dll_path, nullptr);
}

TEST(FilterTable, CallbacksPresentAndAbsent) {
    const FILTER_DLL* t = GetFilterTable();
    EXPECT_NE(t->func_proc, nullptr);
    EXPECT_NE(t->func_init, nullptr);
    EXPECT_NE(t->func_exit, nullptr);
    EXPECT_NE(t->func_WndProc, nullptr);
    EXPECT_EQ(t->func_update, nullptr);
    EXPECT_EQ(t->func_save_start, nullptr);
    EXPECT_EQ(t->func_save_end, nullptr);
    EXPECT_EQ(t->func_is_saveframe, nullptr);
    EXPECT_EQ(t->func_project_load, nullptr);
    EXPECT_EQ(t->func_project_save, nullptr);
    EXPECT_EQ(t->func_modify_title, nullptr);
}

TEST(FilterTable, TrackBars) {
    const FILTER_DLL* t = GetFilterTable();
    // Checked first and fatally: the loop reads 13 entries from each parallel array, and a smaller
    // count would send it past the end.
    ASSERT_EQ(t->track_n, 13);
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(TRACKS[i].identifier);
        // The record carries labels but no identifiers, so the identifier is read from
        // TRACK_TABLE. This ties index i of the record to a named parameter and exposes swapped
        // rows even where two rows share a range.
        EXPECT_STREQ(TRACK_TABLE[i].identifier, TRACKS[i].identifier);
        EXPECT_EQ(t->track_default[i], TRACKS[i].default_value);
        EXPECT_EQ(t->track_s[i], TRACKS[i].minimum);
        EXPECT_EQ(t->track_e[i], TRACKS[i].maximum);
        EXPECT_STREQ(t->track_name[i], TRACK_TABLE[i].label);
    }
}

TEST(FilterTable, CheckBoxes) {
    const FILTER_DLL* t = GetFilterTable();
    ASSERT_EQ(t->check_n, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(CHECKS[i].identifier);
        EXPECT_STREQ(CHECK_TABLE[i].identifier, CHECKS[i].identifier);
        EXPECT_EQ(t->check_default[i], CHECKS[i].default_value);
        // Compared with the table's label, not with a literal, so this proves the wiring; the
        // bytes of the labels are tested in texts_test.cpp.
        EXPECT_STREQ(t->check_name[i], CHECK_TABLE[i].label);
    }
}

}  // namespace
