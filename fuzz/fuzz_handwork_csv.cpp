// The hand-work CSV loader on arbitrary bytes, through load_hand_work_csv with the
// file dialog answered. The log must never exceed its capacity, must hold exactly
// the records a plain model of the reader finds (pieces of at most 511 bytes ending
// after a line feed, runs of digits as numbers, a "-" directly before a run as its
// sign, five numbers per record), and saving what was loaded and loading it again
// must give the same log.
#include "fuzz/fuzz_common.h"
#include "handwork/handwork_log.h"
#include "tests/support/test_host.h"

#include <unistd.h>

#include <string>

namespace {

TestHost* Host = nullptr;
std::string InputPath;
std::string SavedPath;

bool same_record(const HandWorkRecord& a, const HandWorkRecord& b) {
    return a.frame == b.frame && a.hold == b.hold && a.pen == b.pen && a.x == b.x && a.y == b.y;
}

// A number with a minus sign takes its low 16 bits as a signed value when that is
// negative; otherwise, like a number without one, the field's mask.
int16_t field(uint32_t value, bool negative, uint32_t mask) {
    if (negative) {
        const int16_t low = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
        if (low < 0) return low;
        value = static_cast<uint32_t>(low);
    }
    return static_cast<int16_t>(value & mask);
}

// The records the reader should find in `bytes`.
std::vector<HandWorkRecord> model_records(const uint8_t* bytes, size_t size) {
    std::vector<HandWorkRecord> out;
    size_t pos = 0;
    while (pos < size && out.size() < static_cast<size_t>(HANDWORK_LOG_CAPACITY)) {
        size_t end = pos;
        while (end < size && end - pos < 511) {
            if (bytes[end++] == '\n') break;
        }
        uint32_t values[5] = {};
        bool negative[5] = {};
        int found = 0;
        for (size_t i = pos; i < end && found < 5;) {
            if (bytes[i] < '0' || bytes[i] > '9') {
                ++i;
                continue;
            }
            negative[found] = i > pos && bytes[i - 1] == '-';
            uint32_t v = 0;
            while (i < end && bytes[i] >= '0' && bytes[i] <= '9') v = v * 10u + (bytes[i++] - '0');
            values[found] = negative[found] ? 0u - v : v;
            ++found;
        }
        if (found == 5) {
            HandWorkRecord r;
            r.frame = static_cast<int32_t>(values[0]);
            r.hold = field(values[1], negative[1], 0x7FFFu);
            r.pen = field(values[2], negative[2], 0xFFu);
            r.x = field(values[3], negative[3], 0x7FFFu);
            r.y = field(values[4], negative[4], 0x7FFFu);
            out.push_back(r);
        }
        pos = end;
    }
    return out;
}

void check_log_is(const std::vector<HandWorkRecord>& want, const char* what) {
    if (count() < 0 || count() > HANDWORK_LOG_CAPACITY)
        fuzz::fail("log beyond its capacity", count());
    if (count() != static_cast<int>(want.size()))
        fuzz::fail(what, count(), static_cast<long>(want.size()));
    for (int i = 0; i < count(); ++i)
        if (!same_record(HandWorkLog.records[i], want[static_cast<size_t>(i)])) {
            const HandWorkRecord& r = HandWorkLog.records[i];
            const HandWorkRecord& e = want[static_cast<size_t>(i)];
            std::fprintf(stderr, "record %d: (%d, %d, %d, %d, %d), expected (%d, %d, %d, %d, %d)\n",
                         i, r.frame, r.hold, r.pen, r.x, r.y, e.frame, e.hold, e.pen, e.x, e.y);
            fuzz::fail(what, i);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Host = new TestHost(TestHost::Frames::pair);
    Host->start();
    if (!handwork_log_exists()) fuzz::fail("no hand-work log");
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string stem = std::string(dir) + "/mokurina-fuzz-csv-" + std::to_string(getpid());
    InputPath = stem + "-in.csv";
    SavedPath = stem + "-saved.csv";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(InputPath.c_str(), "wb");
    if (f == nullptr) fuzz::fail("cannot write the input file");
    if (size > 0 && std::fwrite(data, 1, size, f) != size) fuzz::fail("short write");
    std::fclose(f);

    // Something in the log beforehand: loading replaces it.
    clear();
    for (size_t i = 0; i < (size & 3); ++i)
        append(HandWorkRecord{static_cast<int32_t>(i), 1, 2, 3, 4});

    Host->edit.dialog_ok = true;
    Host->edit.dialog_path = InputPath;
    if (!Host->load_csv()) fuzz::fail("loading a readable file failed");
    const std::vector<HandWorkRecord> want = model_records(data, size);
    check_log_is(want, "loaded log differs from the model of the reader");

    // Save and load again: the same log.
    Host->edit.dialog_path = SavedPath;
    if (!Host->save_csv()) fuzz::fail("saving failed");
    clear();
    if (!Host->load_csv()) fuzz::fail("loading the saved file failed");
    check_log_is(want, "saved and reloaded log differs");
    return 0;
}
