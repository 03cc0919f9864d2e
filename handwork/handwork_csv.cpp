// The hand-work CSV file: one line "frame, hold, pen, x, y" per record, CR LF ends.
//
// Both builds open the file in binary mode and write "\r\n" themselves, so the
// Windows module and the native build produce byte-identical files and split a
// file into the same 511-byte pieces when they read it.
#include "handwork/handwork_csv.h"

#include "handwork/handwork_log.h"
#include "platform/platform.h"
#include "shell/runtime_state.h"
#include "shell/texts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const int PATH_BUFFER_BYTES = 260;   // what the host's dialogs fill: at most 259 characters
const int PIECE_BUFFER_BYTES = 512;  // a read takes at most 511 bytes
const int MESSAGE_BYTES = 1024;      // wsprintfA never writes more than 1024 bytes
// The video's name is copied into this before its extension is removed; longer
// names (far beyond any Windows path) are cut to their first 1023 bytes first.
const int VIDEO_NAME_BYTES = 1024;

const char DEFAULT_NAME_SUFFIX[] = "_HandWork.csv";
const int DEFAULT_NAME_SUFFIX_LENGTH = static_cast<int>(sizeof(DEFAULT_NAME_SUFFIX)) - 1;

// One filter entry: description, pattern, and the closing empty string.
char CsvFilter[] = "CSVFile (*.csv)\0*.csv\0\0";

char ChosenPath[PATH_BUFFER_BYTES];
char ProposedName[PATH_BUFFER_BYTES];
char VideoName[VIDEO_NAME_BYTES];
char PieceBuffer[PIECE_BUFFER_BYTES];
char MessageText[MESSAGE_BYTES];

// A Shift_JIS lead byte: the first byte of a two-byte character.
bool is_sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Length of the longest prefix of `text` (of `length` bytes) that fits in `limit`
// bytes without splitting a two-byte character.
int sjis_prefix_length(const char* text, int length, int limit) {
    int n = 0;
    while (n < length) {
        const int step =
            is_sjis_lead(static_cast<unsigned char>(text[n])) && n + 1 < length ? 2 : 1;
        if (n + step > limit) break;
        n += step;
    }
    return n;
}

// Same copy rule into a buffer of `size` bytes, always terminated.
void copy_sjis_bounded(char* to, int size, const char* from) {
    const int n = sjis_prefix_length(from, static_cast<int>(std::strlen(from)), size - 1);
    std::memcpy(to, from, static_cast<size_t>(n));
    to[n] = 0;
}

void show_open_failed(FILTER* fp, const char* path) {
    // The path is at most 259 bytes and the text about 45, far below the 1024-byte limit.
    wsprintfA(MessageText, TEXT_CSV_OPEN_FAILED, path);
    MessageBoxA(fp->hwnd, MessageText, TEXT_MESSAGE_CAPTION, MB_OK);
}

// The refusals shared by loading and saving.
bool may_use_file(FILTER* fp, void* editp) {
    if (fp == nullptr || editp == nullptr || fp->exfunc == nullptr) return false;
    const EXFUNC* ex = fp->exfunc;
    if (ex->is_editing == nullptr || !ex->is_editing(editp)) return false;
    if (ex->is_saving == nullptr || ex->is_saving(editp)) return false;
    return handwork_log_exists();
}

typedef BOOL(HOST_CALL* NameDialog)(char* name, char* filter, char* def);

// Runs the host's dialog with the flag set that keeps the pipeline (and a second
// request) out; true with the chosen path in ChosenPath.
bool choose_path(FILTER* fp, void* editp, NameDialog dialog) {
    if (dialog == nullptr) return false;
    hand_work_default_name(fp, editp, ProposedName, PATH_BUFFER_BYTES);
    RunTime.file_dialog_open = true;
    std::memset(ChosenPath, 0, sizeof(ChosenPath));
    const BOOL chosen = dialog(ChosenPath, CsvFilter, ProposedName);
    RunTime.file_dialog_open = false;
    ChosenPath[PATH_BUFFER_BYTES - 1] = 0;
    return chosen != FALSE;
}

// Field values of a line. A number written with a minus sign takes the low 16 bits
// of its 32-bit value as a signed 16-bit value, so that every value the saver
// writes (-32768 to -1) comes back as written; a number without one keeps the
// masks 0x7FFF (hold, x, y) and 0xFF (pen). A signed number whose low 16 bits come
// out positive (such as -65000) is masked like an unsigned one, so that what loads
// is always a value the saver writes back unchanged.
int16_t field_value(uint32_t value, bool negative, uint32_t mask) {
    if (negative) {
        const int16_t low = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
        if (low < 0) return low;
        value = static_cast<uint32_t>(low);
    }
    return static_cast<int16_t>(value & mask);
}

// Parses one piece of `length` bytes. A maximal run of digits is a number, summed
// modulo 2^32; a "-" directly before the run (within the piece) is its sign. Every
// other byte, NUL included, only separates. True with five numbers.
bool parse_piece(const char* piece, int length, HandWorkRecord* record) {
    uint32_t values[5];
    bool negative[5];
    int found = 0;
    int i = 0;
    while (i < length && found < 5) {
        const unsigned char c = static_cast<unsigned char>(piece[i]);
        if (c < '0' || c > '9') {
            ++i;
            continue;
        }
        negative[found] = i > 0 && piece[i - 1] == '-';
        uint32_t v = 0;
        while (i < length && piece[i] >= '0' && piece[i] <= '9') {
            v = v * 10u + static_cast<uint32_t>(piece[i] - '0');
            ++i;
        }
        values[found] = negative[found] ? 0u - v : v;
        ++found;
    }
    if (found < 5) return false;
    record->frame = static_cast<int32_t>(values[0]);
    record->hold = field_value(values[1], negative[1], 0x7FFFu);
    record->pen = field_value(values[2], negative[2], 0xFFu);
    record->x = field_value(values[3], negative[3], 0x7FFFu);
    record->y = field_value(values[4], negative[4], 0x7FFFu);
    return true;
}

// fgets, with the piece's true length: bytes after the piece keep the non-zero fill,
// so the last NUL in the buffer is the one fgets wrote, even when the piece holds NULs.
int read_piece(FILE* file) {
    std::memset(PieceBuffer, 0xFF, sizeof(PieceBuffer));
    if (std::fgets(PieceBuffer, PIECE_BUFFER_BYTES, file) == nullptr) return -1;
    int n = PIECE_BUFFER_BYTES - 1;
    while (n > 0 && PieceBuffer[n] != 0) --n;
    return n;
}

}  // namespace

void hand_work_default_name(FILTER* fp, void* editp, char* name, int size) {
    if (name == nullptr || size <= 0) return;
    name[0] = 0;
    // Without a video name the proposal is the suffix alone.
    VideoName[0] = 0;
    if (fp != nullptr && fp->exfunc != nullptr && fp->exfunc->get_file_info != nullptr) {
        FILE_INFO info;
        std::memset(&info, 0, sizeof(info));
        if (fp->exfunc->get_file_info(editp, &info) && info.name != nullptr)
            copy_sjis_bounded(VideoName, VIDEO_NAME_BYTES, info.name);
    }
    PathRemoveExtensionA(VideoName);
    // The suffix always survives: the name without extension is cut (never inside a
    // two-byte character) so that it and the suffix fit in `size` bytes. A buffer
    // too small for the suffix gets as much of the suffix as fits.
    const int stem_length = static_cast<int>(std::strlen(VideoName));
    const int room = size - 1 - DEFAULT_NAME_SUFFIX_LENGTH;
    const int n = room > 0 ? sjis_prefix_length(VideoName, stem_length, room) : 0;
    const int tail = room >= 0 ? DEFAULT_NAME_SUFFIX_LENGTH : size - 1;
    std::memcpy(name, VideoName, static_cast<size_t>(n));
    std::memcpy(name + n, DEFAULT_NAME_SUFFIX, static_cast<size_t>(tail));
    name[n + tail] = 0;
}

bool load_hand_work_csv(FILTER* fp, void* editp) {
    if (RunTime.file_dialog_open) return true;
    if (!may_use_file(fp, editp)) return false;
    if (!choose_path(fp, editp, fp->exfunc->dlg_get_load_name)) return false;
    FILE* file = std::fopen(ChosenPath, "rb");
    if (file == nullptr) {
        show_open_failed(fp, ChosenPath);
        return false;
    }
    // Loading replaces the log. At the log's capacity the rest of the file is left
    // unread: the first 1,000,000 valid lines are kept, without a message.
    clear();
    HandWorkRecord record;
    int length;
    while (count() < HANDWORK_LOG_CAPACITY && (length = read_piece(file)) >= 0) {
        if (parse_piece(PieceBuffer, length, &record)) append(record);
    }
    std::fclose(file);
    return true;
}

bool count_hand_work_csv(const char* path, HandWorkFileCount* count) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    count->pieces = 0;
    count->records = 0;
    HandWorkRecord record;
    int length;
    while ((length = read_piece(file)) >= 0) {
        ++count->pieces;
        if (parse_piece(PieceBuffer, length, &record)) ++count->records;
    }
    std::fclose(file);
    return true;
}

bool save_hand_work_csv(FILTER* fp, void* editp) {
    if (RunTime.file_dialog_open) return true;
    if (!may_use_file(fp, editp)) return false;
    if (!choose_path(fp, editp, fp->exfunc->dlg_get_save_name)) return false;
    FILE* file = std::fopen(ChosenPath, "wb");
    if (file == nullptr) {
        show_open_failed(fp, ChosenPath);
        return false;
    }
    // A failed write or close (a full disk, say) is reported like a file that cannot
    // be created, instead of passing for a saved file.
    bool written = true;
    const int n = count();
    const HandWorkRecord* records = HandWorkLog.records;
    for (int i = 0; i < n && written; ++i) {
        const HandWorkRecord& r = records[i];
        if (std::fprintf(file, "%6d, %5d, %3d, %4d, %4d\r\n", static_cast<int>(r.frame),
                         static_cast<int>(r.hold), static_cast<int>(r.pen), static_cast<int>(r.x),
                         static_cast<int>(r.y)) < 0)
            written = false;
    }
    if (std::fclose(file) != 0) written = false;
    if (!written) {
        show_open_failed(fp, ChosenPath);
        return false;
    }
    return true;
}
