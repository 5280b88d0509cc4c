#include "memory.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>

namespace orv {

namespace {
std::function<uint64_t()>& Probe() {
  static std::function<uint64_t()> probe;
  return probe;
}

uint64_t MemAvailableFrom(const std::string& meminfo) {
  std::ifstream in(meminfo);
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;  // given in kB
  }
  return 0;
}

// The first line of a file as a number; nullopt for "max", a missing file or anything else.
std::optional<uint64_t> NumberIn(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

// The file cache the kernel drops before it runs out of room in a group: counted in
// memory.current, yet free for a capture.
uint64_t InactiveFileBytes(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value)
    if (key == "inactive_file") return value;
  return 0;
}

// The process's own cgroup v2 path ("0::/system.slice/x.service"), empty when none.
std::string OwnCgroup(const std::string& selfCgroup) {
  std::ifstream in(selfCgroup);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("0::/")) return line.substr(3);
  return {};
}

// What the memory limits of the process's cgroup and of each group above it still allow;
// nullopt when no group sets a limit.
std::optional<uint64_t> CgroupRoom(const MemoryFiles& files) {
  std::string group = OwnCgroup(files.selfCgroup);
  if (group.empty()) return std::nullopt;
  std::optional<uint64_t> room;
  for (;;) {
    const std::string dir = files.cgroupRoot + (group == "/" ? std::string() : group);
    const std::optional<uint64_t> max = NumberIn(dir + "/memory.max");
    const std::optional<uint64_t> current = NumberIn(dir + "/memory.current");
    if (max && current) {
      const uint64_t used = *current - std::min(*current, InactiveFileBytes(dir + "/memory.stat"));
      // A group at its limit still tells 1 byte: 0 stands for "unknown".
      const uint64_t left = *max > used ? *max - used : 1;
      room = room ? std::min(*room, left) : left;
    }
    if (group == "/") break;
    const size_t slash = group.find_last_of('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
  return room;
}
}  // namespace

uint64_t AvailableMemoryBytes(const MemoryFiles& files) {
  const uint64_t system = MemAvailableFrom(files.meminfo);
  const std::optional<uint64_t> group = CgroupRoom(files);
  if (!group) return system;
  return system == 0 ? *group : std::min(system, *group);
}

uint64_t AvailableMemoryBytes() {
  return Probe() ? Probe()() : AvailableMemoryBytes(MemoryFiles{});
}

void SetAvailableMemoryProbe(std::function<uint64_t()> probe) { Probe() = std::move(probe); }

void KeepLargeBlocksForReuse() {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace orv
