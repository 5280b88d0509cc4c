// The exit status of a run of jobs, the same for every command.
#pragma once

namespace orv {

inline constexpr int kExitAllWritten = 0;  // every picture asked for was written
inline constexpr int kExitSomeFailed = 1;  // at least one job failed (or was written partial)
inline constexpr int kExitUsage = 2;       // the command line or the job file header is wrong

}  // namespace orv
