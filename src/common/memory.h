// Process-wide memory settings for working with picture-sized blocks.
#pragma once

#include <cstdint>
#include <functional>

namespace orv {

// Every capture of a large page takes picture-sized blocks; glibc hands blocks over 32 MiB
// back to the system at once and maps fresh pages for the next one, and the first touch of
// fresh memory then dominates the cost (bench/capture: a click on a 4096 x 4096 page went
// from 682 to 135 ms). This keeps such blocks in the process for reuse, at the price of up
// to about one picture's worth held after a save. Call once, before any thread starts.
void KeepLargeBlocksForReuse();

// What the system can still give without swapping (MemAvailable in /proc/meminfo), in
// bytes; 0 when it cannot be told.
uint64_t AvailableMemoryBytes();

// Replaces where AvailableMemoryBytes() looks, so that a shortage can be tested without
// making one; an empty function looks at the system again.
void SetAvailableMemoryProbe(std::function<uint64_t()> probe);

}  // namespace orv
