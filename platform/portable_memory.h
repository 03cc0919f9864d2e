// Control of the portable model's memory, for hosts and tests (not on Windows).
#pragma once

#if !defined(_WIN32)
#include <cstddef>

namespace portable {

// Makes the n-th VirtualAlloc call from now (1 = the next one) fail. 0 disarms.
void fail_allocation(int nth);
// Makes every VirtualAlloc call from the n-th on fail, until disarmed with 0.
void fail_allocations_from(int nth);
// Number of VirtualAlloc calls since the process started (failed ones included).
int allocation_calls();
// Number of blocks allocated and not yet released, and their total size.
int live_allocations();
size_t live_bytes();

}  // namespace portable
#endif
