// What /proc tells the benchmarks of a process and of the processes below it (the
// engine's zygote, renderers and GPU process): memory in KiB, 0 when a process is gone.
#pragma once

#include <string>
#include <vector>

namespace orv::bench {

// The processes started below `root`, at any depth.
std::vector<long> Descendants(long root);
// A field of /proc/PID/status in KiB, such as "VmRSS" or "VmHWM".
long StatusKiB(long pid, const char* field);
// CPU ticks the process has used so far (utime + stime, all its threads); 0 when gone.
unsigned long long CpuTicks(long pid);
// The proportional set size: shared pages counted once across processes.
long PssKiB(long pid);
// The proportional set size of `root` and every process below it, together.
long TreePssKiB(long root);

// A process's proportional set size by what holds it (/proc/PID/smaps): shared memory
// (the engine's tiles and frames, passed between its processes), files mapped (libraries)
// and the rest (heaps and other private memory).
struct PssParts {
  long pid = 0;
  std::string name;  // the program's file name, and the engine's --type= of the process
  long sharedKiB = 0, fileKiB = 0, privateKiB = 0;
  long TotalKiB() const { return sharedKiB + fileKiB + privateKiB; }
};
PssParts PssPartsOf(long pid);

}  // namespace orv::bench
