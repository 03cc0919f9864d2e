// Hostile inputs: the largest and the most awkward frames, masks, logs and files the
// plug-in can be handed. Each row states what must come out: the frame unchanged, the
// frame keyed, a line skipped, a message box. Beyond that, nothing may be read or
// written outside a buffer: the sanitizer build checks it, and here every working
// buffer and every frame is a heap block of exactly its size (guarded_memory.cpp,
// the test host's frame pair), so an overrun of one buffer cannot land unseen in the next.
#include "engine/apply_hand_work.h"
#include "engine/colour_key.h"
#include "engine/contour_rounding.h"
#include "engine/edge_completion.h"
#include "engine/edge_line_map.h"
#include "engine/inner_edges.h"
#include "engine/pipeline.h"
#include "engine/region_fill.h"
#include "handwork/handwork_log.h"
#include "platform/portable_window.h"
#include "shell/parameters.h"
#include "shell/texts.h"
#include "shell/work_buffers.h"
#include "tests/hostile/shapes.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const unsigned char UNTOUCHED = 0x77;  // KeyMask before a frame: no stage has run
const PIXEL_YC SPARE = {-1, -1, -1};   // ycp_temp as the host hands it over

// The clean take and the subject, converted on first use (not during static start-up).
PIXEL_YC grey() {
    static const PIXEL_YC c = yc_of(128, 128, 128);
    return c;
}
PIXEL_YC red() {
    static const PIXEL_YC c = yc_of(220, 30, 40);
    return c;
}

enum class Shape { checkerboard, spiral, square };

// A w x h picture, row-major: 1 where the subject is.
std::vector<uint8_t> subject_cells(Shape shape, int w, int h) {
    std::vector<uint8_t> cells(static_cast<size_t>(w) * h, 0);
    if (shape == Shape::spiral) {
        draw_spiral(cells, w, h, 1, 0);
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                cells[static_cast<size_t>(y) * w + x] =
                    shape == Shape::checkerboard
                        ? (x + y) & 1
                        : (x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4);
    }
    return cells;
}

// ---- Frames through the whole pipeline ----------------------------------------------

enum class Outcome {
    unchanged,  // the frame passes as delivered, no stage runs
    keyed,      // every stage ran: KeyMask holds only 0 and 2, the host's columns intact
};

struct FrameCase {
    const char* name;
    int w, h, max_w;
    Shape shape;
    bool split_view;
    bool precise;
    Outcome outcome;
};

const FrameCase FRAME_CASES[] = {
    {"checkerboard_2048_every_stage", 2048, 2048, 2048, Shape::checkerboard, false, false,
     Outcome::keyed},
    {"checkerboard_2048_precise_split", 2048, 2048, 2048, Shape::checkerboard, true, true,
     Outcome::keyed},
    {"spiral_2048_every_stage", 2048, 2048, 2048, Shape::spiral, false, false, Outcome::keyed},
    {"spiral_2048_split_view", 2048, 2048, 2050, Shape::spiral, true, false, Outcome::keyed},
    {"width_2049_passes", 2049, 64, 2049, Shape::checkerboard, false, false, Outcome::unchanged},
    {"height_2049_passes", 64, 2049, 64, Shape::checkerboard, false, false, Outcome::unchanged},
    {"width_0_passes", 0, 16, 16, Shape::square, false, false, Outcome::unchanged},
    {"height_0_passes", 16, 0, 16, Shape::square, false, false, Outcome::unchanged},
    {"negative_width_passes", -4, 16, 16, Shape::square, false, false, Outcome::unchanged},
    {"stride_below_width_passes", 64, 16, 63, Shape::square, false, false, Outcome::unchanged},
    {"stride_0_passes", 64, 16, 0, Shape::square, false, false, Outcome::unchanged},
    {"width_1", 1, 64, 1, Shape::checkerboard, true, false, Outcome::keyed},
    {"height_1", 64, 1, 70, Shape::checkerboard, true, false, Outcome::keyed},
    {"one_pixel", 1, 1, 1, Shape::square, true, true, Outcome::keyed},
    {"width_2048_height_1", 2048, 1, 2048, Shape::spiral, false, false, Outcome::keyed},
    {"width_1_height_2048", 1, 2048, 1, Shape::spiral, false, false, Outcome::keyed},
    {"width_2_height_2", 2, 2, 3, Shape::checkerboard, true, false, Outcome::keyed},
};

class HostileFrame : public ::testing::TestWithParam<FrameCase> {
  protected:
    void SetUp() override {
        host.start();
        ASSERT_TRUE(work_buffers_exist());
    }
    TestHost host{TestHost::Frames::pair};
};

// Image A: the shape in red on grey; image B: the grey take. Every stage on.
void prepare(TestHost& host, const FrameCase& c) {
    host.edit.w = c.w;
    host.edit.h = c.h;
    host.edit.max_w = c.max_w;
    host.edit.current = 0;
    host.edit.b_frame = 0;  // head_frame 0: image B is frame 0 as the host holds it
    host.edit.image_a.assign(host.pair_pixels(), grey());
    host.edit.image_b.assign(host.pair_pixels(), grey());
    if (c.w > 0 && c.h > 0 && c.max_w >= c.w) {
        const std::vector<uint8_t> cells = subject_cells(c.shape, c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (cells[static_cast<size_t>(y) * c.w + x])
                    host.edit.image_a[static_cast<size_t>(y) * c.max_w + x] = red();
    }
    for (int i = 0; i < Check::COUNT; ++i) host.check[i] = 1;
    host.check[Check::show_background] = 0;
    host.check[Check::record_hand_work] = 0;
    host.check[Check::debug_split] = c.split_view ? 1 : 0;
    host.check[Check::precise_chroma] = c.precise ? 1 : 0;
    host.track[Track::head_frame] = 0;
    host.track[Track::mask_type] = 3;
    host.track[Track::grain_pixels] = 1;  // limit 3: the checkerboard's grains are all small
}

void expect_outcome(const TestHost& host, const FrameCase& c) {
    if (c.outcome == Outcome::unchanged) {
        EXPECT_EQ(host.last_info.ycp_edit,
                  host.edit_buffer.empty() ? nullptr : host.edit_buffer.data());
        ASSERT_EQ(host.edit_buffer.size(), host.edit.image_a.size());
        for (size_t i = 0; i < host.edit_buffer.size(); ++i)
            ASSERT_TRUE((host.edit_buffer[i] == host.edit.image_a[i])) << "pixel " << i;
        for (size_t i = 0; i < host.temp_buffer.size(); ++i)
            ASSERT_TRUE((host.temp_buffer[i] == SPARE)) << "spare pixel " << i;
        EXPECT_EQ(KeyMask[0], UNTOUCHED);
        return;
    }
    // Keyed: the mask holds only the two values in the frame and 0 beside it.
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < MASK_STRIDE; ++x) {
            const unsigned char v = KeyMask[static_cast<size_t>(y) * MASK_STRIDE + x];
            if (x < c.w)
                ASSERT_TRUE(v == KEY_SUBJECT || v == KEY_BACKGROUND)
                    << x << ", " << y << ": " << int(v);
            else
                ASSERT_EQ(v, 0) << "beside the frame at " << x << ", " << y;
        }
    // The columns between w and the stride are the host's, in both frames.
    for (int y = 0; y < c.h; ++y)
        for (int x = c.w; x < c.max_w; ++x) {
            const size_t i = static_cast<size_t>(y) * c.max_w + x;
            ASSERT_TRUE((host.edit_buffer[i] == host.edit.image_a[i])) << x << ", " << y;
            ASSERT_TRUE((host.temp_buffer[i] == SPARE)) << x << ", " << y;
        }
    // With the split view the host takes the spare frame back.
    EXPECT_EQ(host.last_info.ycp_edit,
              c.split_view ? host.temp_buffer.data() : host.edit_buffer.data());
}

TEST_P(HostileFrame, GivesItsOutcome) {
    const FrameCase& c = GetParam();
    prepare(host, c);
    std::memset(KeyMask, UNTOUCHED, BYTE_PLANE_BYTES);
    host.run_frame();
    expect_outcome(host, c);
    // Redrawn after a track-bar change (the frame cache path), and the next frame.
    host.track[Track::round_strength] = 1;
    std::memset(KeyMask, UNTOUCHED, BYTE_PLANE_BYTES);
    host.run_frame();
    expect_outcome(host, c);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFrame, ::testing::ValuesIn(FRAME_CASES),
                         [](const ::testing::TestParamInfo<FrameCase>& i) { return i.param.name; });

// ---- Each stage on the hostile masks ---------------------------------------------------

struct StageCase {
    const char* name;
    std::function<void(int w, int h)> run;
};

// The masks before a stage: KeyMask 0 (subject) on the shape, 2 elsewhere; edge planes
// 1 on the shape; RgbA red on the shape, RgbB grey. Columns beyond w hold 0.
void load_planes(Shape shape, int w, int h) {
    const std::vector<uint8_t> cells = subject_cells(shape, w, h);
    std::memset(KeyMask, 0, BYTE_PLANE_BYTES);
    std::memset(WorkMask, 0, BYTE_PLANE_BYTES);
    for (int i = 0; i < EDGE_PLANE_COUNT; ++i) std::memset(EdgePlanes[i], 0, BYTE_PLANE_BYTES);
    std::memset(RgbA, 0, RGB_PLANE_BYTES);
    std::memset(RgbB, 0, RGB_PLANE_BYTES);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool on = cells[static_cast<size_t>(y) * w + x] != 0;
            const size_t cell = static_cast<size_t>(y) * MASK_STRIDE + x;
            KeyMask[cell] = on ? KEY_SUBJECT : KEY_BACKGROUND;
            for (int i = 0; i < EDGE_PLANE_COUNT; ++i) EdgePlanes[i][cell] = on ? 1 : 0;
            unsigned char* a = RgbA + static_cast<size_t>(y) * RGB_STRIDE + 3 * x;
            unsigned char* b = RgbB + static_cast<size_t>(y) * RGB_STRIDE + 3 * x;
            a[0] = on ? 40 : 128;
            a[1] = on ? 30 : 128;
            a[2] = on ? 220 : 128;
            b[0] = b[1] = b[2] = 128;
        }
}

// The first cell of rows 0..2047 outside the w x h frame that is not 0; -1 when none.
long first_outside_change(const unsigned char* plane, int w, int h) {
    for (int y = 0; y < MAX_FRAME_H; ++y)
        for (int x = y < h ? w : 0; x < MASK_STRIDE; ++x)
            if (plane[static_cast<size_t>(y) * MASK_STRIDE + x] != 0)
                return static_cast<long>(y) * MASK_STRIDE + x;
    return -1;
}

TestHost* StageHost = nullptr;

const StageCase STAGE_CASES[] = {
    {"rgb_box_key", [](int w, int h) { rgb_box_key(w, h, 80); }},
    {"lab_distance_key", [](int w, int h) { lab_distance_key(w, h, 80); }},
    {"build_edge_line_map", [](int w, int h) { build_edge_line_map(w, h, RgbA, EDGE_MAP_A); }},
    {"build_inner_edge_map", [](int w, int h) { build_inner_edge_map(w, h, 225, 200, 70); }},
    {"despeckle_inner_edges", [](int w, int h) { despeckle_inner_edges(w, h); }},
    {"complete_edges", [](int w, int h) { complete_edges(w, h, 2); }},
    {"overlay_inner_edges", [](int w, int h) { overlay_inner_edges(w, h); }},
    {"smooth_key_mask", [](int w, int h) { smooth_key_mask(w, h); }},
    {"fill_background_grains", [](int w, int h) { fill_background_grains(w, h, 21000); }},
    {"erase_subject_grains", [](int w, int h) { erase_subject_grains(w, h, 21000); }},
    {"region_fill_whole_frame", [](int w, int h) { region_fill(0, 0, w, h, HAND_FILL_LIMIT, 2); }},
    {"close_thin_gaps", [](int w, int h) { close_thin_gaps(w, h); }},
    {"round_contours", [](int w, int h) { round_contours(w, h, 5); }},
    {"round_contours_strength_1", [](int w, int h) { round_contours(w, h, 1); }},
    {"mark_region", [](int w, int h) { mark_region(0, 0, w, h, KeyMask[0]); }},
    {"trace_contour_into_store",
     [](int w, int h) {
         // The spiral's outline is far longer than the store: the walk gives up.
         const int n = trace_contour(ContourStore, CONTOUR_CAPACITY, 0, 0, w, h, KeyMask[0]);
         EXPECT_TRUE(n == 1 || n == -2 || (n >= 3 && n <= CONTOUR_CAPACITY)) << n;
     }},
    {"apply_hand_work_fills_and_stamps",
     [](int w, int h) {
         clear();
         append(HandWorkRecord{0, 0, 101, 0, 0});  // background fill from the corner
         append(HandWorkRecord{0, 0, 1, 1, 0});    // subject fill beside it
         append(HandWorkRecord{0, 0, 5, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)});
         append(HandWorkRecord{0, 0, 104, static_cast<int16_t>(w), 0});
         apply_hand_work(StageHost->edit.current, w, h);
         clear();
     }},
};

struct StageRow {
    int stage;
    Shape shape;
    int size;
};

class HostileStage : public ::testing::TestWithParam<StageRow> {
  protected:
    void SetUp() override {
        host.start();
        ASSERT_TRUE(work_buffers_exist());
        StageHost = &host;
    }
    void TearDown() override { StageHost = nullptr; }
    TestHost host{TestHost::Frames::pair};
};

// Outcome of every row: KeyMask holds only 0 and 2 in the frame, and no plane is
// written outside it (nor, checked by the sanitizer, outside its buffer).
TEST_P(HostileStage, StaysInTheFrame) {
    const StageRow row = GetParam();
    const int w = row.size, h = row.size;
    load_planes(row.shape, w, h);
    STAGE_CASES[row.stage].run(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char v = KeyMask[static_cast<size_t>(y) * MASK_STRIDE + x];
            ASSERT_TRUE(v == KEY_SUBJECT || v == KEY_BACKGROUND)
                << x << ", " << y << ": " << int(v);
        }
    const unsigned char* planes[] = {KeyMask,
                                     WorkMask,
                                     EdgePlanes[EDGE_CHANNEL_B],
                                     EdgePlanes[EDGE_MAP_B],
                                     EdgePlanes[EDGE_CHANNEL_A],
                                     EdgePlanes[EDGE_MAP_A],
                                     EdgePlanes[EDGE_SOBEL_TEMP],
                                     EdgePlanes[EDGE_INNER]};
    for (const unsigned char* plane : planes) {
        const long at = first_outside_change(plane, w, h);
        EXPECT_EQ(at, -1) << "plane written outside the frame at " << at % MASK_STRIDE << ", "
                          << at / MASK_STRIDE;
    }
}

std::vector<StageRow> stage_rows() {
    std::vector<StageRow> rows;
    const int stages = static_cast<int>(sizeof(STAGE_CASES) / sizeof(STAGE_CASES[0]));
    for (int s = 0; s < stages; ++s)
        for (Shape shape : {Shape::checkerboard, Shape::spiral})
            for (int size : {2048, 2047}) rows.push_back({s, shape, size});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileStage, ::testing::ValuesIn(stage_rows()),
                         [](const ::testing::TestParamInfo<StageRow>& i) {
                             return std::string(STAGE_CASES[i.param.stage].name) +
                                    (i.param.shape == Shape::checkerboard ? "_checkerboard_"
                                                                          : "_spiral_") +
                                    std::to_string(i.param.size);
                         });

// ---- A full hand-work log --------------------------------------------------------------

class HostileLog : public ::testing::Test {
  protected:
    void SetUp() override {
        host.start();
        ASSERT_TRUE(work_buffers_exist());
    }
    TestHost host{TestHost::Frames::pair};
};

// 1,000,000 records, all in force on frame 0, cycling through every pen code, with
// points inside, on the edge and outside the frame and holds of every sign.
// Outcome: the frame is keyed, nothing is written outside the frame, and the log
// refuses a record more.
TEST_F(HostileLog, MillionRecordsThroughThePipeline) {
    clear();
    for (int i = 0; i < HANDWORK_LOG_CAPACITY; ++i) {
        HandWorkRecord r;
        r.frame = -(i % 7);
        r.hold = static_cast<int16_t>(i % 5 == 0 ? 32767 : 7 + (i % 3));
        r.pen = static_cast<int16_t>(i % 65536 - 32768);
        if (i % 13 == 0) r.pen = static_cast<int16_t>(i % 2 == 0 ? 1 : 101);  // fills
        r.x = static_cast<int16_t>(i % 2200 - 76);
        r.y = static_cast<int16_t>((i / 2200) % 2200 - 76);
        ASSERT_TRUE(append(r)) << i;
    }
    EXPECT_EQ(count(), HANDWORK_LOG_CAPACITY);
    EXPECT_FALSE(append(HandWorkRecord{1, 0, 3, 1, 1}));
    EXPECT_FALSE(append_distinct(HandWorkRecord{1, 0, 3, 1, 1}));
    EXPECT_EQ(count(), HANDWORK_LOG_CAPACITY);

    FrameCase c = {"log", 2047, 2047, 2050, Shape::square, true, false, Outcome::keyed};
    prepare(host, c);
    std::memset(KeyMask, UNTOUCHED, BYTE_PLANE_BYTES);
    host.run_frame();
    expect_outcome(host, c);
    EXPECT_EQ(count(), HANDWORK_LOG_CAPACITY);
}

// ---- Hostile hand-work files -------------------------------------------------------------

std::string ScratchDir;

void remove_scratch_dir() {
    rmdir((ScratchDir + "/a_directory.csv").c_str());
    rmdir(ScratchDir.c_str());
}

// A directory of this process for the files of the table, removed at exit (the rows
// remove their own files).
std::string scratch_dir() {
    if (ScratchDir.empty()) {
        char tmpl[] = "/tmp/mokurina-hostile-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return "/tmp";
        ScratchDir = tmpl;
        std::atexit(remove_scratch_dir);
    }
    return ScratchDir;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string expected_message(const std::string& path) {
    char text[1024];
    std::snprintf(text, sizeof text, TEXT_CSV_OPEN_FAILED, path.c_str());
    return text;
}

const HandWorkRecord KEPT = {42, 1, 103, 7, 9};  // in the log before each command

struct CsvCase {
    const char* name;
    std::function<std::string()> bytes;  // the file; null: there is no file
    bool loads;                          // what load_hand_work_csv returns
    int records;                         // the log afterwards
    bool message;                        // a message box is shown
};

std::string valid_lines(int n) {
    std::string s;
    s.reserve(static_cast<size_t>(n) * 36);
    char line[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "%6d, %5d, %3d, %4d, %4d\r\n", i, i % 300, 1 + i % 5,
                      i % 1920, i % 1080);
        s += line;
    }
    return s;
}

std::string repeated(const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    s.resize(bytes);
    return s;
}

const CsvCase CSV_CASES[] = {
    // The log stops at its capacity: the first 1,000,000 lines, no message.
    {"million_and_one_valid_lines", [] { return valid_lines(HANDWORK_LOG_CAPACITY + 1); }, true,
     HANDWORK_LOG_CAPACITY, false},
    // A 100,000-byte line is read in 511-byte pieces: a valid line after 100,000 spaces
    // is one record; 100,000 digits form no record (the line is skipped); 100,000 bytes
    // of fields without a line feed give one record per piece (196 pieces).
    {"valid_line_after_100000_spaces",
     [] { return std::string(100000, ' ') + "1, 2, 3, 4, 5\r\n"; }, true, 1, false},
    {"line_of_100000_digits", [] { return std::string(100000, '7') + "\r\n"; }, true, 0, false},
    {"line_of_100000_bytes_of_fields", [] { return repeated("1,2,3,4,5,", 100000); }, true, 196,
     false},
    // NUL bytes are separators like any other byte: a file of them holds no record.
    {"file_of_nul_bytes", [] { return std::string(1 << 20, '\0'); }, true, 0, false},
    {"nul_bytes_between_fields", [] { return std::string("1\0002\0003\0004\0005\n", 10); }, true, 1,
     false},
    {"empty_file", [] { return std::string(); }, true, 0, false},
    // A file that vanished before it was read: the message box, the log as it was.
    {"vanished_file", nullptr, false, 1, true},
};

class HostileCsv : public ::testing::TestWithParam<CsvCase> {
  protected:
    void SetUp() override {
        host.start();
        ASSERT_TRUE(work_buffers_exist());
        clear();
        append(KEPT);
    }
    TestHost host{TestHost::Frames::pair};
};

TEST_P(HostileCsv, LoadGivesItsOutcome) {
    const CsvCase& c = GetParam();
    const std::string path = scratch_dir() + "/" + c.name + ".csv";
    if (c.bytes)
        write_file(path, c.bytes());
    else
        std::remove(path.c_str());
    host.edit.dialog_path = path;
    const size_t messages = portable::message_boxes().size();
    EXPECT_EQ(host.load_csv(), c.loads);
    EXPECT_EQ(count(), c.records);
    ASSERT_EQ(portable::message_boxes().size(), messages + (c.message ? 1 : 0));
    if (c.message) {
        EXPECT_EQ(portable::message_boxes().back().text, expected_message(path));
    }
    if (!c.loads) {
        ASSERT_GE(count(), 1);
        EXPECT_EQ(HandWorkLog.records[0].frame, KEPT.frame);
    }
    if (c.records == HANDWORK_LOG_CAPACITY) {
        const HandWorkRecord& last = HandWorkLog.records[HANDWORK_LOG_CAPACITY - 1];
        EXPECT_EQ(last.frame, HANDWORK_LOG_CAPACITY - 1);
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCsv, ::testing::ValuesIn(CSV_CASES),
                         [](const ::testing::TestParamInfo<CsvCase>& i) { return i.param.name; });

struct SaveCase {
    const char* name;
    std::function<std::string()> target;  // the chosen path, prepared
};

// Targets that cannot take the file. Outcome of every row: false, the message box with
// the path, and the log unchanged.
const SaveCase SAVE_CASES[] = {
    {"vanished_directory", [] { return scratch_dir() + "/gone/HandWork.csv"; }},
    {"target_is_a_directory",
     [] {
         const std::string d = scratch_dir() + "/a_directory.csv";
         mkdir(d.c_str(), 0755);
         return d;
     }},
    // Read-only for every user, root included: the kernel refuses the write.
    {"read_only_file", [] { return std::string("/proc/version"); }},
    // Created, then every write fails: reported like a file that cannot be created.
    {"full_disk", [] { return std::string("/dev/full"); }},
};

class HostileSave : public ::testing::TestWithParam<SaveCase> {
  protected:
    void SetUp() override {
        host.start();
        ASSERT_TRUE(work_buffers_exist());
    }
    TestHost host{TestHost::Frames::pair};
};

TEST_P(HostileSave, IsRefusedWithTheMessageBox) {
    const std::string path = GetParam().target();
    if (access(path.c_str(), F_OK) != 0 && path.rfind("/dev/", 0) == 0) GTEST_SKIP() << path;
    clear();
    for (int i = 0; i < 5000; ++i) append(HandWorkRecord{i, 0, 3, 10, 10});  // more than a buffer
    host.edit.dialog_path = path;
    const size_t messages = portable::message_boxes().size();
    EXPECT_FALSE(host.save_csv());
    ASSERT_EQ(portable::message_boxes().size(), messages + 1);
    EXPECT_EQ(portable::message_boxes().back().text, expected_message(path));
    EXPECT_EQ(count(), 5000);
    EXPECT_EQ(HandWorkLog.records[4999].frame, 4999);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSave, ::testing::ValuesIn(SAVE_CASES),
                         [](const ::testing::TestParamInfo<SaveCase>& i) { return i.param.name; });

}  // namespace

// ---- Track and check values outside their ranges -----------------------------------------

// The host does not clamp the values it keeps in its project files. Outcome of every
// row: the frame is keyed (or passes, for head_frame values that name no frame) without
// any arithmetic overflow or access outside a buffer, which the sanitizer build checks.
struct ValueCase {
    int track;  // -1: every track bar at once
    int value;
};

class HostileValues : public ::testing::TestWithParam<ValueCase> {
  protected:
    void SetUp() override {
        host.start();
        host.open_window();
        ASSERT_TRUE(work_buffers_exist());
    }
    TestHost host{TestHost::Frames::pair};
};

TEST_P(HostileValues, KeyWithoutOverflow) {
    const ValueCase v = GetParam();
    FrameCase c = {"values", 61, 47, 64, Shape::square, true, false, Outcome::keyed};
    prepare(host, c);
    for (int i = 0; i < Track::COUNT; ++i)
        if (v.track == i || v.track < 0) host.track[i] = v.value;
    host.edit.b_frame = static_cast<long long>(host.edit.current) + host.track[Track::head_frame];
    clear();
    append(HandWorkRecord{0, 0, 3, 30, 20});
    append(HandWorkRecord{0, 0, 101, 0, 0});
    std::memset(KeyMask, UNTOUCHED, BYTE_PLANE_BYTES);
    host.run_frame();
    // mask_type 0 and an unknown head frame end the frame before the key.
    const bool passes = host.track[Track::mask_type] == 0 || host.edit.b_frame < INT32_MIN ||
                        host.edit.b_frame > INT32_MAX;
    c.outcome = passes ? Outcome::unchanged : Outcome::keyed;
    c.split_view = !passes;
    expect_outcome(host, c);
    // Every check box at an odd value as well.
    for (int i = 0; i < Check::COUNT; ++i)
        host.check[i] = i == Check::show_background ? 0 : v.value;
    std::memset(KeyMask, UNTOUCHED, BYTE_PLANE_BYTES);
    host.run_frame();
}

std::vector<ValueCase> value_rows() {
    std::vector<ValueCase> rows;
    for (int t = -1; t < Track::COUNT; ++t) {
        const int lo = t < 0 ? 0 : TRACK_TABLE[t].minimum, hi = t < 0 ? 0 : TRACK_TABLE[t].maximum;
        for (int value : {INT32_MIN, lo - 1, hi + 1, INT32_MAX}) rows.push_back({t, value});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileValues, ::testing::ValuesIn(value_rows()),
                         [](const ::testing::TestParamInfo<ValueCase>& i) {
                             const std::string which = i.param.track < 0
                                                           ? "every_track"
                                                           : TRACK_TABLE[i.param.track].identifier;
                             const long long v = i.param.value;
                             return which + "_" +
                                    (v < 0 ? "minus_" + std::to_string(-v) : std::to_string(v));
                         });
