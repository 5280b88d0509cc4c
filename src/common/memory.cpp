#include "memory.h"

#include <malloc.h>

#include <fstream>
#include <string>

namespace orv {

namespace {
std::function<uint64_t()>& Probe() {
  static std::function<uint64_t()> probe;
  return probe;
}

uint64_t MemAvailableFromProc() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;  // given in kB
  }
  return 0;
}
}  // namespace

uint64_t AvailableMemoryBytes() { return Probe() ? Probe()() : MemAvailableFromProc(); }

void SetAvailableMemoryProbe(std::function<uint64_t()> probe) { Probe() = std::move(probe); }

void KeepLargeBlocksForReuse() {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace orv
