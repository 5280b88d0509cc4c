#include "common/allocation_room.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace orv {

namespace {

// The room under one resource limit, given what the process uses of it.
std::optional<uint64_t> RoomUnder(int resource, uint64_t used) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// The room under the system's commit limit, when it keeps one.
std::optional<uint64_t> RoomUnderCommitLimit() {
  std::ifstream mode("/proc/sys/vm/overcommit_memory");
  int overcommit = 0;
  if (!(mode >> overcommit) || overcommit != 2) return std::nullopt;
  std::ifstream meminfo("/proc/meminfo");
  uint64_t limit = 0, committed = 0;
  bool haveLimit = false, haveCommitted = false;
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kb = 0;
    if (!(fields >> key >> kb)) continue;
    if (key == "CommitLimit:") limit = kb * 1024, haveLimit = true;
    if (key == "Committed_AS:") committed = kb * 1024, haveCommitted = true;
  }
  if (!haveLimit || !haveCommitted) return std::nullopt;
  return limit > committed ? limit - committed : 0;
}

}  // namespace

std::optional<uint64_t> AllocatableBytes() {
  // /proc/self/statm: the whole size and the data (with the stack), in pages.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  statm >> size >> resident >> shared >> text >> lib >> data;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  std::optional<uint64_t> room;
  const auto take = [&](std::optional<uint64_t> r) {
    if (r) room = room ? std::min(*room, *r) : *r;
  };
  if (statm) {
    take(RoomUnder(RLIMIT_AS, size * page));
    take(RoomUnder(RLIMIT_DATA, data * page));
  }
  take(RoomUnderCommitLimit());
  return room;
}

}  // namespace orv
