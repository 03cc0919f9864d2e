// Allocation of the working buffers: all of them exist, or none does.
#include "shell/work_buffers.h"

#include "platform/platform.h"

unsigned char* RgbB = nullptr;
unsigned char* KeyMask = nullptr;
unsigned char* WorkMask = nullptr;
uint32_t* PointList = nullptr;
unsigned char* RgbA = nullptr;
unsigned char* EdgePlanes[EDGE_PLANE_COUNT] = {};
HandWorkLogStorage HandWorkLog = {nullptr, 0};

namespace {

// With a null address MEM_COMMIT also reserves the range. The pages arrive zeroed, so a new buffer
// starts as all zeros.
void* allocate(SIZE_T size) { return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE); }

template <typename T>
void release(T*& block) {
    if (block != nullptr) {
        // MEM_RELEASE requires size 0 and frees the whole region that VirtualAlloc returned.
        VirtualFree(block, 0, MEM_RELEASE);
        // Null marks the buffer as absent: a second release does nothing, and ensure can allocate
        // it again.
        block = nullptr;
    }
}

// Allocates a missing buffer; false when the allocation failed.
template <typename T>
bool ensure(T*& block, SIZE_T size) {
    if (block == nullptr) block = static_cast<T*>(allocate(size));
    return block != nullptr;
}

}  // namespace

void allocate_work_buffers() {
    // The chain stops at the first failure. Existing buffers are kept with their contents, so a
    // repeated call after success allocates nothing.
    bool ok = ensure(RgbB, RGB_PLANE_BYTES) && ensure(KeyMask, BYTE_PLANE_BYTES) &&
              ensure(WorkMask, BYTE_PLANE_BYTES) &&
              ensure(PointList, sizeof(uint32_t) * POINT_LIST_CAPACITY) &&
              ensure(RgbA, RGB_PLANE_BYTES);
    if (ok) {
        // The six edge planes are one step: all are attempted before a failure counts.
        bool planes_ok = true;
        for (int i = 0; i < EDGE_PLANE_COUNT; ++i)
            if (!ensure(EdgePlanes[i], BYTE_PLANE_BYTES)) planes_ok = false;
        ok = planes_ok;
    }
    // The count is reset only along with a new log; a log that already exists keeps its records.
    if (ok && HandWorkLog.records == nullptr) {
        ok = ensure(HandWorkLog.records, sizeof(HandWorkRecord) * HANDWORK_LOG_SLOTS);
        HandWorkLog.count = 0;
    }
    // Undoes a partial allocation, for instance when the fourth edge plane fails after RgbB and
    // the others succeeded.
    if (!ok) release_work_buffers();
}

void release_work_buffers() {
    release(HandWorkLog.records);
    HandWorkLog.count = 0;
    for (int i = 0; i < EDGE_PLANE_COUNT; ++i) release(EdgePlanes[i]);
    release(RgbA);
    release(PointList);
    release(KeyMask);
    release(WorkMask);
    release(RgbB);
}

bool work_buffers_exist() {
    for (int i = 0; i < EDGE_PLANE_COUNT; ++i)
        if (EdgePlanes[i] == nullptr) return false;
    return RgbB != nullptr && KeyMask != nullptr && WorkMask != nullptr && PointList != nullptr &&
           RgbA != nullptr && HandWorkLog.records != nullptr;
}
