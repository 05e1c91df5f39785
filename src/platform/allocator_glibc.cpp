#include "platform/allocator.h"

#include <malloc.h>

namespace bildreigen::memory {

void tuneForPictures() {
    // A fixed threshold also switches off glibc's habit of raising it after each large free, which
    // would move later picture buffers onto the heap, where freed space is rarely given back.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

void releaseFreed() {
    malloc_trim(0);
}

} // namespace bildreigen::memory
