// The resident memory of this program and of the processes it started (the engine's), read
// from /proc. No Qt.
#pragma once

#include <cstdint>

namespace orv::serve {

struct ProcessMemory {
  uint64_t programBytes = 0;
  uint64_t engineBytes = 0;  // every process below this one
};

ProcessMemory ReadProcessMemory();

}  // namespace orv::serve
