// Virtual memory of the portable model: zero-filled pages from mmap, with
// failure injection so that tests can make a chosen allocation fail.
#include "platform/platform.h"
#include "platform/portable_memory.h"

#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

namespace {

std::mutex Lock;
std::unordered_map<void*, size_t> Blocks;
int Calls = 0;
int FailAt = 0;        // absolute call number that fails once, 0 = none
int FailFrom = 0;      // absolute call number from which all fail, 0 = none

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect) {
    std::lock_guard<std::mutex> guard(Lock);
    ++Calls;
    if ((FailAt != 0 && Calls == FailAt) || (FailFrom != 0 && Calls >= FailFrom)) return nullptr;
    if (address != nullptr || size == 0 || (allocation_type & MEM_COMMIT) == 0 ||
        protect != PAGE_READWRITE)
        return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    Blocks[p] = size;
    return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
    std::lock_guard<std::mutex> guard(Lock);
    if (size != 0 || free_type != MEM_RELEASE) return FALSE;
    auto it = Blocks.find(address);
    if (it == Blocks.end()) return FALSE;
    munmap(it->first, it->second);
    Blocks.erase(it);
    return TRUE;
}

namespace portable {

void fail_allocation(int nth) {
    std::lock_guard<std::mutex> guard(Lock);
    FailAt = nth > 0 ? Calls + nth : 0;
}

void fail_allocations_from(int nth) {
    std::lock_guard<std::mutex> guard(Lock);
    FailFrom = nth > 0 ? Calls + nth : 0;
}

int allocation_calls() {
    std::lock_guard<std::mutex> guard(Lock);
    return Calls;
}

int live_allocations() {
    std::lock_guard<std::mutex> guard(Lock);
    return static_cast<int>(Blocks.size());
}

size_t live_bytes() {
    std::lock_guard<std::mutex> guard(Lock);
    size_t total = 0;
    for (const auto& b : Blocks) total += b.second;
    return total;
}

}  // namespace portable
