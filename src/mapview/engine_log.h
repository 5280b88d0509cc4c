// Chromium's processes write their warnings to the program's standard error. One of them
// says that the renderer ran out of tile memory and left parts of the page undrawn;
// watching for it is the one way the engine lets us notice an incompletely drawn page.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv {

// Puts a watcher between the process's standard error and where it went before; every
// line still arrives there unchanged. Call once, before the engine starts (its processes
// inherit the standard error then). Later calls do nothing. Descriptors 0-2 that are
// closed are opened on /dev/null first, so that the pipe never takes their place.
void WatchEngineLog();

// Opens /dev/null on each of the descriptors 0-2 that is closed.
void MakeStandardDescriptorsValid();

// Writes the program's own message to the standard error the program was started with,
// past the watcher: it arrives at once and is not lost if the process ends right after.
void WriteProgramMessage(std::string_view text);

// How many tile-memory warnings the watcher has seen so far from the engine process
// `process` (its pid), together with those whose process could not be told; 0: from all;
// -1: only those whose process could not be told.
uint64_t TileMemoryWarnings(int64_t process = 0);

// The process id in a line of the engine's log ("[pid:tid:...] ..."); 0 when it has none.
int64_t EngineLogProcess(std::string_view line);

// Whether a line of the engine's log is the tile-memory warning.
bool IsTileMemoryWarning(std::string_view line);

}  // namespace orv
