// VirtualAlloc and VirtualFree on the heap, for the hostile-input table and the fuzz
// targets. Each working buffer becomes its own heap block, so AddressSanitizer sees
// an access beyond either end of a buffer; the portable model's mmap pages can lie
// side by side, where an overrun lands silently in the neighbouring buffer.
//
// Linked before the platform library, these definitions take the place of the
// model's: nothing in these programs asks for its failure injection.
#include "platform/platform.h"

#include <cstdlib>

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect) {
    if (address != nullptr || size == 0 || (allocation_type & MEM_COMMIT) == 0 ||
        protect != PAGE_READWRITE)
        return nullptr;
    return std::calloc(1, size);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
    if (address == nullptr || size != 0 || free_type != MEM_RELEASE) return FALSE;
    std::free(address);
    return TRUE;
}
