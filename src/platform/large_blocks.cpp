#include "platform/large_blocks.h"

#include <malloc.h>

namespace tolvane::LargeBlocks {

void giveBackWhenFreed() {
#ifdef __GLIBC__
  // Setting the bound also stops the library from moving it.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
}

}  // namespace tolvane::LargeBlocks
