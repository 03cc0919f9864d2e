// The hand-work CSV file: parsing, pieces, refusals, the dialog flag, the message
// box, failed writes, the capacity, round trips and the proposed name.
#include "handwork/handwork_csv.h"

#include "handwork/handwork_log.h"
#include "platform/portable_window.h"
#include "shell/runtime_state.h"
#include "shell/texts.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Values pass through int16_t casts, so an expected record has to be given as it is stored: 40000
// written here would wrap to -25536, not to the masked 7232.
HandWorkRecord rec(int frame, int hold, int pen, int x, int y) {
    return HandWorkRecord{frame, static_cast<int16_t>(hold), static_cast<int16_t>(pen),
                          static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// Comparing records as text lets a failed EXPECT_EQ on two vectors print the field values instead
// of raw bytes.
std::string show(const HandWorkRecord& r) {
    std::ostringstream s;
    s << "(" << r.frame << ", " << r.hold << ", " << r.pen << ", " << r.x << ", " << r.y << ")";
    return s.str();
}

// Takes only the first count() slots of the global log, in order, so leftovers behind the end
// never enter a comparison.
std::vector<std::string> log_records() {
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) out.push_back(show(HandWorkLog.records[i]));
    return out;
}

std::vector<std::string> shown(const std::vector<HandWorkRecord>& records) {
    std::vector<std::string> out;
    for (const HandWorkRecord& r : records) out.push_back(show(r));
    return out;
}

// Binary mode and an explicit length keep CR LF and NUL bytes exactly as given. The stream closes
// on return, so a load that follows sees the whole file.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads in binary so that the CR of each line ending can be checked. A file that cannot be opened
// also gives an empty string, so an empty result alone does not prove that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string open_failed_text(const std::string& path) {
    char text[1024];
    std::snprintf(text, sizeof(text), TEXT_CSV_OPEN_FAILED, path.c_str());
    return text;
}

// Gives each test a temporary directory of its own, a started host with a log, and a dialog that
// accepts whatever path the test has put in host.edit.dialog_path.
class HandWorkCsvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        portable::reset();
        std::string pattern = ::testing::TempDir() + "mokurina_handwork_XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer, and dir
        // can only be taken from it afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
        host.start();
        ASSERT_TRUE(handwork_log_exists());
        // The window is created after portable::reset() and becomes the owner that the message box
        // test expects.
        host.filter.hwnd =
            portable::create_window("AviUtl", "Mokurina", nullptr, RECT{0, 0, 300, 600});
        host.edit.dialog_ok = true;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const char* name) const { return dir + "/" + name; }

    // The load function takes no path: it asks the dialog for one, so the wanted file is planted
    // there first.
    bool load(const std::string& file) {
        host.edit.dialog_path = file;
        return load_hand_work_csv(&host.filter, &host.edit);
    }
    bool save(const std::string& file) {
        host.edit.dialog_path = file;
        return save_hand_work_csv(&host.filter, &host.edit);
    }
    // Loads `bytes` as a file of its own.
    std::vector<std::string> load_bytes(const std::string& bytes) {
        // Every call overwrites the same in.csv. The load must report success even when no line is
        // valid; the check is an EXPECT because ASSERT macros cannot be used in a function that
        // returns a value.
        write_file(path("in.csv"), bytes);
        EXPECT_TRUE(load(path("in.csv")));
        return log_records();
    }
    // Starts from an empty log. A failing ASSERT_TRUE leaves only this helper, not the test that
    // called it.
    void fill_log(const std::vector<HandWorkRecord>& records) {
        clear();
        for (const HandWorkRecord& r : records) ASSERT_TRUE(append(r));
    }

    TestHost host;
    std::string dir;
};

TEST_F(HandWorkCsvTest, LinesGiveRecords) {
    struct Case {
        std::string bytes;
        std::vector<HandWorkRecord> expected;
    };
    // A std::string of length 1 is needed here, because a "\0" literal joined with + would count
    // as an empty string.
    const std::string nul(1, '\0');
    // Any byte that is neither a digit nor a sign separates numbers; the first five numbers make
    // the record and fewer than five make none. So "1.5,0,1,7,9" reads as 1, 5, 0, 1, 7 and the 9
    // is dropped. Non-negative hold, x and y keep 15 bits (40000 - 32768 = 7232) and pen keeps 8
    // (356 - 256 = 100). 99999999999 is first reduced modulo 2^32 to 1215752191, whose low 15 bits
    // are 26623.
    const Case cases[] = {
        {"  1234,     0, 103,   45,    6\r\n", {rec(1234, 0, 103, 45, 6)}},
        {"1234567,   300,   5, 1920, 1080\r\n", {rec(1234567, 300, 5, 1920, 1080)}},
        {"1.5,0,1,7,9\n", {rec(1, 5, 0, 1, 7)}},
        {"10 20 30 40 50 60\n", {rec(10, 20, 30, 40, 50)}},
        {"1,2,3,4\n", {}},
        {"a1b2c3d4e5\n", {rec(1, 2, 3, 4, 5)}},
        {"1\t2;3 x4+5\n", {rec(1, 2, 3, 4, 5)}},
        {"\n\r\n  \nframe,hold,pen,x,y\n", {}},
        // Masks of the unsigned fields.
        {"1,40000,356,32768,5\n", {rec(1, 7232, 100, 0, 5)}},
        {"1,99999999999,2,3,4\n", {rec(1, 26623, 2, 3, 4)}},
        // Numbers are summed modulo 2^32 and read as signed 32-bit values.
        {"3000000000,0,1,2,3\n", {rec(-1294967296, 0, 1, 2, 3)}},
        {"4294967295,0,1,2,3\n", {rec(-1, 0, 1, 2, 3)}},
        {"4294967296,0,1,2,3\n", {rec(0, 0, 1, 2, 3)}},
        // A "-" directly before a digit is the number's sign.
        {"-5,0,1,7,9\n", {rec(-5, 0, 1, 7, 9)}},
        {"     0,     0,   1,   -3,    4\r\n", {rec(0, 0, 1, -3, 4)}},
        {"-2147483648, -1, -3, -32768, -1\n", {rec(INT_MIN, -1, -3, -32768, -1)}},
        {"1-2,3,4,5\n", {rec(1, -2, 3, 4, 5)}},
        {"--5,0,1,2,3\n", {rec(-5, 0, 1, 2, 3)}},
        {"- 5,0,1,2,3\n", {rec(5, 0, 1, 2, 3)}},
        {"-0,-0,-0,-0,-0\n", {rec(0, 0, 0, 0, 0)}},
        // Signed values beyond 16 bits keep their low 16 bits.
        {"0,-40000,-300,-32769,-65536\n", {rec(0, 25536, -300, 32767, 0)}},
        // ... and a pen whose low 16 bits come out positive is masked like any other,
        // so that saving it writes it back unchanged: -65000 is 536, masked 24.
        {"0,0,-65000,0,0\n", {rec(0, 0, 24, 0, 0)}},
        // NUL bytes separate like any other byte.
        {"1" + nul + "2,3" + nul + nul + "4,5\n" + nul + "\n", {rec(1, 2, 3, 4, 5)}},
        // Several lines, LF and CR LF, the last without a line feed.
        {"1,2,3,4,5\n6,7,8,9,10\r\n11,12,13,14,15",
         {rec(1, 2, 3, 4, 5), rec(6, 7, 8, 9, 10), rec(11, 12, 13, 14, 15)}},
        {"1,1,1,1,1\n1,1,1,1,1\n", {rec(1, 1, 1, 1, 1), rec(1, 1, 1, 1, 1)}},
        {"", {}},
    };
    // No clearing is needed between cases, since each load replaces what the previous one left.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.bytes << '"');
        EXPECT_EQ(load_bytes(c.bytes), shown(c.expected));
    }
}

// A line longer than 511 bytes is split every 511 bytes, and each piece is parsed as if it were a
// line, giving at most one record.
TEST_F(HandWorkCsvTest, LongLinesAreReadInPiecesOf511Bytes) {
    // A number cut by the piece boundary becomes two numbers, one in each piece.
    std::string cut = "1,2,3,4,";
    // The 8 characters so far, 501 spaces and "56" make exactly 511 bytes, so "78" opens the next
    // piece. Read as a whole, the number would have been 5678.
    cut += std::string(509 - cut.size(), ' ') + "56";
    ASSERT_EQ(cut.size(), 511u);
    EXPECT_EQ(load_bytes(cut + "78,9,10,11,12\n"),
              shown({rec(1, 2, 3, 4, 56), rec(78, 9, 10, 11, 12)}));

    // A minus sign at the end of a piece does not reach the next piece's number.
    std::string sign(510, ' ');
    sign += "-";
    EXPECT_EQ(load_bytes(sign + "7,8,9,10,11\n"), shown({rec(7, 8, 9, 10, 11)}));

    // A line of 511 characters and its CR LF: the CR LF is a piece of its own.
    std::string full = "1,2,3,4,5" + std::string(502, ' ');
    // 9 characters and 502 spaces fill the first piece. The piece holding only CR LF has no
    // numbers, so it adds no record and does not disturb the next line.
    EXPECT_EQ(load_bytes(full + "\r\n6,7,8,9,10\r\n"),
              shown({rec(1, 2, 3, 4, 5), rec(6, 7, 8, 9, 10)}));

    // A line of 100,000 bytes: each of its pieces is parsed on its own.
    std::string longline(100000, ' ');
    longline.replace(0, 9, "1,2,3,4,5");
    // Offset 51100 is the first byte of piece 101, so all five numbers fall within one piece. Each
    // replacement has the length of what it replaces, which keeps the later offsets valid.
    longline.replace(511 * 100, 14, "11,12,13,14,15");
    // Each half leaves a single number in its piece, too few for a record, so the expected list
    // has nothing from here.
    longline.replace(511 * 150 - 4, 8,
                     "1234"
                     "5678");  // cut: ends piece 150, starts 151
    EXPECT_EQ(load_bytes(longline + "\n6,7,8,9,10\n"),
              shown({rec(1, 2, 3, 4, 5), rec(11, 12, 13, 14, 15), rec(6, 7, 8, 9, 10)}));
}

TEST_F(HandWorkCsvTest, LoadingReplacesTheLog) {
    fill_log({rec(1, 0, 1, 1, 1), rec(2, 0, 1, 1, 1), rec(3, 0, 1, 1, 1)});
    EXPECT_EQ(load_bytes("7,0,3,4,5\n"), shown({rec(7, 0, 3, 4, 5)}));
    // A file without a valid line empties the log.
    EXPECT_TRUE(load_bytes("no numbers here\n").empty());
    // The log is filled again because the load before left it empty, and the check below would
    // then prove nothing.
    fill_log({rec(1, 0, 1, 1, 1)});
    EXPECT_TRUE(load_bytes("").empty());
}

TEST_F(HandWorkCsvTest, LoadingStopsAtTheLogsCapacity) {
    const std::string file = path("big.csv");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The <= writes one line more than the log holds, each with its index as the frame, so the
    // checks can tell which lines were kept.
    for (int i = 0; i <= HANDWORK_LOG_CAPACITY; ++i) std::fprintf(f, "%d,0,1,2,3\n", i);
    // Closing flushes the buffered lines; before that the load could see a shortened file.
    std::fclose(f);
    EXPECT_TRUE(load(file));
    EXPECT_EQ(count(), HANDWORK_LOG_CAPACITY);
    // The earliest lines are kept and the surplus one is dropped, with the load still reporting
    // success and showing no message box.
    EXPECT_EQ(HandWorkLog.records[HANDWORK_LOG_CAPACITY - 1].frame, HANDWORK_LOG_CAPACITY - 1);
    EXPECT_EQ(HandWorkLog.records[HANDWORK_LOG_CAPACITY].frame, 0);  // slot beyond: untouched
    EXPECT_TRUE(portable::message_boxes().empty());
}

TEST_F(HandWorkCsvTest, SavedLinesHaveTheirFormatAndCrLf) {
    // The fields have minimum widths of 6, 5, 3, 4 and 4 with ", " between them. A longer value
    // such as 1234567 or -32768 widens its column and is not cut.
    fill_log(
        {rec(1234, 0, 103, 45, 6), rec(1234567, 300, 5, 1920, 1080), rec(-5, -1, -3, -3, -32768)});
    ASSERT_TRUE(save(path("out.csv")));
    EXPECT_EQ(read_file(path("out.csv")),
              "  1234,     0, 103,   45,    6\r\n"
              "1234567,   300,   5, 1920, 1080\r\n"
              "    -5,    -1,  -3,   -3, -32768\r\n");
    EXPECT_EQ(count(), 3);  // the log is unchanged

    clear();
    ASSERT_TRUE(save(path("empty.csv")));
    EXPECT_EQ(read_file(path("empty.csv")), "");
    // read_file() gives "" for a missing file too, so this is what shows that saving an empty log
    // still creates one.
    EXPECT_TRUE(std::filesystem::exists(path("empty.csv")));
}

TEST_F(HandWorkCsvTest, SavedRandomLogLoadsBackExactly) {
    // A fixed seed makes the generator repeat its sequence, so a failure can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> frame(INT_MIN, INT_MAX);
    std::uniform_int_distribution<int> field(-32768, 32767);
    // Pens stop at 255 because loading masks non-negative pens to 8 bits: 256 would come back as
    // 0. Negative pens and the full 16-bit range of the other fields survive unchanged.
    std::uniform_int_distribution<int> pen(-32768, 255);
    std::vector<HandWorkRecord> records;
    for (int i = 0; i < 5000; ++i)
        records.push_back(
            rec(frame(random), field(random), pen(random), field(random), field(random)));
    // The two extreme records are added by hand, as random draws would hardly ever hit every limit
    // at once.
    records.push_back(rec(INT_MIN, -32768, -32768, -32768, -32768));
    records.push_back(rec(INT_MAX, 32767, 255, 32767, 32767));
    fill_log(records);
    ASSERT_TRUE(save(path("round.csv")));
    // Emptied so that a load which did nothing could not pass by leaving the original records in
    // place.
    clear();
    ASSERT_TRUE(load(path("round.csv")));
    EXPECT_EQ(log_records(), shown(records));
}

TEST_F(HandWorkCsvTest, DialogGetsTheFilterAndTheProposedName) {
    host.edit.file_name = "/videos/take1.avi";
    // Refusing the dialog ends both requests before any file is touched, yet the filter and the
    // proposed name have already been handed over.
    host.edit.dialog_ok = false;
    EXPECT_FALSE(load_hand_work_csv(&host.filter, &host.edit));
    // The length 22 is 15 + 1 + 5 + 1: both strings with their NULs. Without it the std::string
    // would end at the first NUL.
    EXPECT_EQ(host.edit.last_dialog_filter, std::string("CSVFile (*.csv)\0*.csv\0", 22));
    EXPECT_EQ(host.edit.last_dialog_default, "/videos/take1_HandWork.csv");
    EXPECT_FALSE(save_hand_work_csv(&host.filter, &host.edit));
    EXPECT_EQ(host.edit.last_dialog_filter, std::string("CSVFile (*.csv)\0*.csv\0", 22));
    EXPECT_EQ(host.edit.dialog_calls, 2);
}

TEST_F(HandWorkCsvTest, CancelledDialogChangesNothing) {
    fill_log({rec(1, 0, 1, 1, 1)});
    // The file is valid and would load, so an unchanged log can only come from the cancelled
    // dialog.
    write_file(path("in.csv"), "5,0,1,2,3\n");
    host.edit.dialog_ok = false;
    EXPECT_FALSE(load(path("in.csv")));
    EXPECT_EQ(log_records(), shown({rec(1, 0, 1, 1, 1)}));
    EXPECT_FALSE(save(path("out.csv")));
    EXPECT_FALSE(std::filesystem::exists(path("out.csv")));
    EXPECT_TRUE(portable::message_boxes().empty());
    EXPECT_FALSE(RunTime.file_dialog_open);
}

// Each row breaks one condition. Both functions must return false before opening the dialog, hence
// the zero call count.
TEST_F(HandWorkCsvTest, RefusedWithoutEditingOrWhileSaving) {
    struct Case {
        const char* name;
        bool editing, saving, null_fp, null_editp;
    };
    const Case cases[] = {{"not editing", false, false, false, false},
                          {"saving", true, true, false, false},
                          {"no fp", true, false, true, false},
                          {"no editp", true, false, false, true}};
    fill_log({rec(1, 0, 1, 1, 1)});
    write_file(path("in.csv"), "5,0,1,2,3\n");
    host.edit.dialog_path = path("in.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.edit.editing = c.editing;
        host.edit.saving = c.saving;
        FILTER* fp = c.null_fp ? nullptr : &host.filter;
        void* editp = c.null_editp ? nullptr : &host.edit;
        EXPECT_FALSE(load_hand_work_csv(fp, editp));
        EXPECT_FALSE(save_hand_work_csv(fp, editp));
        EXPECT_EQ(host.edit.dialog_calls, 0);
        EXPECT_EQ(count(), 1);
    }
}

// Uses no fixture, because HandWorkCsvTest starts the host and thereby creates the log. The dialog
// would accept, so the missing log is what causes the refusal.
TEST(HandWorkCsvAbsentLogTest, RefusedWithoutTheLog) {
    TestHost host;  // not started
    host.edit.dialog_ok = true;
    EXPECT_FALSE(load_hand_work_csv(&host.filter, &host.edit));
    EXPECT_FALSE(save_hand_work_csv(&host.filter, &host.edit));
    EXPECT_EQ(host.edit.dialog_calls, 0);
}

// A dialog that reports what it sees while it is open.
TestHost* DialogHost = nullptr;
// These are globals because the dialog callback is a plain function pointer and cannot carry a
// reference to the test.
bool FlagDuringDialog = false;
bool NestedLoad = false;
bool NestedSave = false;
// Stands in for both the load and the save dialog: it records the flag, makes nested requests
// while the outer one is still waiting, then answers with the planted path.
BOOL HOST_CALL observing_dialog(char* name, char*, char*) {
    FlagDuringDialog = RunTime.file_dialog_open;
    const int calls = DialogHost->edit.dialog_calls;
    NestedLoad = load_hand_work_csv(&DialogHost->filter, &DialogHost->edit);
    NestedSave = save_hand_work_csv(&DialogHost->filter, &DialogHost->edit);
    EXPECT_EQ(DialogHost->edit.dialog_calls, calls);  // the nested requests open nothing
    // The name buffer is taken as 260 bytes, so at most 259 characters and the NUL are written.
    std::snprintf(name, 260, "%s", DialogHost->edit.dialog_path.c_str());
    return TRUE;
}

TEST_F(HandWorkCsvTest, DialogFlagIsSetWhileTheDialogIsOpen) {
    DialogHost = &host;
    host.exfunc.dlg_get_load_name = observing_dialog;
    host.exfunc.dlg_get_save_name = observing_dialog;
    write_file(path("in.csv"), "5,0,1,2,3\n");
    FlagDuringDialog = NestedLoad = NestedSave = false;
    EXPECT_TRUE(load(path("in.csv")));
    EXPECT_TRUE(FlagDuringDialog);
    EXPECT_TRUE(NestedLoad);  // ignored while the dialog is open, but reported as done
    EXPECT_TRUE(NestedSave);
    EXPECT_FALSE(RunTime.file_dialog_open);
    // The outer load goes on normally after the nested calls, and its record appears once.
    EXPECT_EQ(log_records(), shown({rec(5, 0, 1, 2, 3)}));

    FlagDuringDialog = false;
    EXPECT_TRUE(save(path("out.csv")));
    EXPECT_TRUE(FlagDuringDialog);
    EXPECT_FALSE(RunTime.file_dialog_open);
    EXPECT_EQ(read_file(path("out.csv")), "     5,     0,   1,    2,    3\r\n");
}

TEST_F(HandWorkCsvTest, RequestWhileADialogIsOpenDoesNothing) {
    fill_log({rec(1, 0, 1, 1, 1)});
    write_file(path("in.csv"), "5,0,1,2,3\n");
    RunTime.file_dialog_open = true;
    EXPECT_TRUE(load(path("in.csv")));
    EXPECT_TRUE(save(path("out.csv")));
    // RunTime is shared global state, so the flag set by hand is put back.
    RunTime.file_dialog_open = false;
    EXPECT_EQ(host.edit.dialog_calls, 0);
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(std::filesystem::exists(path("out.csv")));
}

TEST_F(HandWorkCsvTest, UnopenableFileShowsTheMessageBox) {
    struct Case {
        const char* what;
        std::string file;
        bool saving;
    };
    // The directory part has 26 characters and ".csv" has 4, hence the 30. A total of 259 is the
    // longest path that fits a 260-byte buffer with its NUL.
    const std::string long_path =
        "/nonexistent-mokurina-dir/" + std::string(259 - 30, 'n') + ".csv";
    ASSERT_EQ(long_path.size(), 259u);
    // /dev/full can be opened, but writing to it fails for lack of space, so the save has to
    // notice failed writes as well; it reports them with the same text as a failed open.
    const Case cases[] = {
        {"load, no such file", path("missing.csv"), false},
        {"load, 259-character path", long_path, false},
        {"save, no such directory", path("nodir/out.csv"), true},
        {"save, 259-character path", long_path, true},
        {"save, disk full", "/dev/full", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset drops the box recorded by the previous case, so exactly one is expected each
        // time; the owner window is created anew after it.
        portable::reset();
        host.filter.hwnd = portable::create_window("AviUtl", "Mokurina", nullptr, RECT{0, 0, 9, 9});
        fill_log({rec(1, 0, 1, 1, 1), rec(2, 0, 1, 1, 1)});
        EXPECT_FALSE(c.saving ? save(c.file) : load(c.file));
        // A failed load must leave both records alone, so the log may not be emptied before the
        // file is open.
        EXPECT_EQ(count(), 2);
        const std::vector<portable::MessageBoxRecord> boxes = portable::message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, open_failed_text(c.file));
        EXPECT_EQ(boxes[0].caption, TEXT_MESSAGE_CAPTION);
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
        EXPECT_EQ(boxes[0].owner, host.filter.hwnd);
    }
}

// The host is never started here: building the proposed name needs no log, only the video's file
// name.
class DefaultNameTest : public ::testing::Test {
  protected:
    std::string name_of(const std::string& video, int size = 260) {
        host.edit.file_name = video;
        // The 16 extra '#' bytes behind the stated size are a guard; any that change reveal a
        // write past the end.
        std::vector<char> buffer(static_cast<size_t>(size) + 16, '#');
        hand_work_default_name(&host.filter, &host.edit, buffer.data(), size);
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], '#') << "written beyond the buffer at " << i;
        return std::string(buffer.data());
    }
    TestHost host;
};

TEST_F(DefaultNameTest, ExtensionGivesWayToTheSuffix) {
    struct Case {
        std::string video, expected;
    };
    // Only the last dot of the last path component starts an extension: "take.1.avi" loses just
    // ".avi", and the dot in "my.dir" is left alone with either kind of slash. An empty video name
    // leaves the bare suffix.
    const Case cases[] = {
        {"D:\\movie\\take1.avi", "D:\\movie\\take1_HandWork.csv"},
        {"D:\\movie\\take1", "D:\\movie\\take1_HandWork.csv"},
        {"D:\\my.dir\\take1", "D:\\my.dir\\take1_HandWork.csv"},
        {"D:\\my.dir\\take1.avi", "D:\\my.dir\\take1_HandWork.csv"},
        {"D:\\movie\\take.1.avi", "D:\\movie\\take.1_HandWork.csv"},
        {"/tmp/my.dir/take1.mp4", "/tmp/my.dir/take1_HandWork.csv"},
        {"take1.avi", "take1_HandWork.csv"},
        {"", "_HandWork.csv"},
    };
    for (const Case& c : cases) EXPECT_EQ(name_of(c.video), c.expected) << c.video;
}

TEST_F(DefaultNameTest, LongNamesAreCutBeforeTheSuffix) {
    // 259 characters with the extension: the name is cut so that the suffix fits.
    const std::string stem = "D:\\" + std::string(252, 'a');
    std::string name = name_of(stem + ".avi");
    EXPECT_EQ(name.size(), 259u);
    // The suffix has 13 characters and the NUL takes one, so 260 - 14 = 246 bytes remain for the
    // name.
    EXPECT_EQ(name, stem.substr(0, 246) + "_HandWork.csv");

    // Far longer than any path.
    const std::string huge = "D:\\" + std::string(5000, 'b') + ".avi";
    EXPECT_EQ(name_of(huge), huge.substr(0, 246) + "_HandWork.csv");

    // A short name into a small buffer.
    EXPECT_EQ(name_of("D:\\v.avi", 20), "D:\\v_HandWork.csv");
    // Here 20 - 14 = 6 bytes remain, which is "D:\vid". At size 14 nothing of the name is left,
    // and below that the suffix itself is cut, down to an empty string at size 1.
    EXPECT_EQ(name_of("D:\\video.avi", 20), "D:\\vid_HandWork.csv");
    EXPECT_EQ(name_of("D:\\video.avi", 14), "_HandWork.csv");
    EXPECT_EQ(name_of("D:\\video.avi", 10), "_HandWork");
    EXPECT_EQ(name_of("D:\\video.avi", 1), "");
}

TEST_F(DefaultNameTest, CutNeverSplitsATwoByteCharacter) {
    // "D:\" and 242 "a", then two-byte characters (テ = 83 65): the cut at 246 bytes
    // would fall inside the character at bytes 245 and 246, so it comes before it.
    std::string video = "D:\\" + std::string(242, 'a');
    for (int i = 0; i < 10; ++i) video += "\x83\x65";
    video += ".avi";
    // The result is one byte shorter than the limit allows. Keeping byte 246 would leave a lone
    // 83, which Shift-JIS would pair with the "_" of the suffix.
    EXPECT_EQ(name_of(video), video.substr(0, 245) + "_HandWork.csv");
}

}  // namespace
