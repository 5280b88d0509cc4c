#include "memory.h"

#include <malloc.h>

namespace orv {

void KeepLargeBlocksForReuse() {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace orv
