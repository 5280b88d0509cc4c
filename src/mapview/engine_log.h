// Chromium's processes write their warnings to the program's standard error. One of them
// says that the renderer ran out of tile memory and left parts of the page undrawn;
// watching for it is the one way the engine lets us notice an incompletely drawn page.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv {

// Puts a watcher between the process's standard error and where it went before; every
// line still arrives there unchanged. Call once, before the engine starts (its processes
// inherit the standard error then). Later calls do nothing.
void WatchEngineLog();

// How many tile-memory warnings the watcher has seen so far.
uint64_t TileMemoryWarnings();

// Whether a line of the engine's log is the tile-memory warning.
bool IsTileMemoryWarning(std::string_view line);

}  // namespace orv
