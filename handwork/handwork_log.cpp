// The hand-work log: a plain array in the working buffers and its count.
#include "handwork/handwork_log.h"

namespace {

bool same_record(const HandWorkRecord& a, const HandWorkRecord& b) {
    return a.frame == b.frame && a.hold == b.hold && a.pen == b.pen && a.x == b.x && a.y == b.y;
}

}  // namespace

bool handwork_log_exists() {
    return HandWorkLog.records != nullptr;
}

bool append_distinct(const HandWorkRecord& record) {
    // The capacity test comes before the comparison, so a full log returns false even for a repeat
    // of its last record.
    if (!handwork_log_exists() || HandWorkLog.count >= HANDWORK_LOG_CAPACITY) return false;
    // Looks at the newest record alone: A, A stores one record, but A, B, A stores three. The
    // count test keeps the index from becoming -1 on an empty log.
    if (HandWorkLog.count > 0 && same_record(record, HandWorkLog.records[HandWorkLog.count - 1]))
        return true;
    HandWorkLog.records[HandWorkLog.count] = record;
    ++HandWorkLog.count;
    return true;
}

bool append(const HandWorkRecord& record) {
    if (!handwork_log_exists() || HandWorkLog.count >= HANDWORK_LOG_CAPACITY) return false;
    HandWorkLog.records[HandWorkLog.count] = record;
    ++HandWorkLog.count;
    return true;
}

bool undo_last() {
    if (!handwork_log_exists() || HandWorkLog.count <= 0) return false;
    // The record stays in the array; its slot is simply the next one an append overwrites.
    --HandWorkLog.count;
    return true;
}

void clear() {
    if (handwork_log_exists()) HandWorkLog.count = 0;
}

int count() {
    return handwork_log_exists() ? HandWorkLog.count : 0;
}
