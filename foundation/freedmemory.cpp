#include "foundation/freedmemory.h"

#include <cstdlib> // names the C library (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace FreedMemory {

bool returnBigBlocksAtOnce()
{
#if defined(__GLIBC__)
    return mallopt(M_MMAP_THRESHOLD, OwnMappingBytes) == 1;
#else
    return false;
#endif
}

} // namespace FreedMemory
