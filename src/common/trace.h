// Timestamped milestones for the benchmarks: with ORVANTA_TRACE naming a file, each
// Trace() appends one line "<monotonic ms> <pid> <event> <detail>" to it, so that a
// benchmark can tell where a run's time went against its own clock (CLOCK_MONOTONIC is
// the same for every process). Without it, Trace() costs one test of a flag.
#pragma once

#include <string_view>

namespace orv {

// Whether ORVANTA_TRACE is set (read once).
bool TraceOn();
// Appends one milestone; `detail` names the job or carries a number.
void Trace(std::string_view event, std::string_view detail = {});

}  // namespace orv
