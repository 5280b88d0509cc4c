// Process-wide memory settings for working with picture-sized blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orv {

// Every capture of a large page takes picture-sized blocks; glibc hands blocks over 32 MiB
// back to the system at once and maps fresh pages for the next one, and the first touch of
// fresh memory then dominates the cost (bench/capture: a click on a 4096 x 4096 page went
// from 682 to 135 ms). This keeps such blocks in the process for reuse, at the price of up
// to about one picture's worth held after a save. Call once, before any thread starts.
void KeepLargeBlocksForReuse();

// Where the memory figures are read; a test points them at fixture files.
struct MemoryFiles {
  std::string meminfo = "/proc/meminfo";
  std::string selfCgroup = "/proc/self/cgroup";  // names the process's cgroup v2
  std::string cgroupRoot = "/sys/fs/cgroup";     // where the cgroup v2 tree is mounted
};

// What the process can still take, in bytes: what the system can give without swapping
// (MemAvailable), or less when a memory limit of its cgroup v2 or a group above it (a
// container, a systemd unit) allows less (memory.max less memory.current, the file cache
// it may drop not counted as used). 0 when it cannot be told.
uint64_t AvailableMemoryBytes(const MemoryFiles& files);
uint64_t AvailableMemoryBytes();

// Replaces where AvailableMemoryBytes() looks, so that a shortage can be tested without
// making one; an empty function looks at the system again.
void SetAvailableMemoryProbe(std::function<uint64_t()> probe);

}  // namespace orv
