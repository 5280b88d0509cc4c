/*
 * Sums resident memory for this process and, separately, for its descendants. One pass over /proc
 * records who is whose child, and a walk down from our own pid adds up what it reaches.
 */
#include "serve/process_memory.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orv::serve {

namespace {

// The kernel gives the figure in kB: "VmRSS: 2048 kB" becomes 2097152 bytes. A file that cannot be
// opened or lacks the line counts as 0.
uint64_t RssBytes(const std::string& statusFile) {
  std::ifstream in(statusFile);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The parent of a process, from /proc/PID/stat (its name in parentheses may hold spaces).
long ParentOf(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searching from the end copes with a name that holds a parenthesis itself: "12 (a) b) S 1"
  // still gives state S and parent 1.
  const size_t close = text.rfind(')');
  // A process that ended meanwhile is filed under parent -1, which the walk does not reach.
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

ProcessMemory ReadProcessMemory() {
  ProcessMemory m;
  m.programBytes = RssBytes("/proc/self/status");
  std::multimap<long, long> children;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      children.emplace(ParentOf(e.path() / "stat"), std::stol(name));
    } catch (...) {
    }
  }
  std::vector<long> todo{static_cast<long>(::getpid())};
  // Parents are read one after another while processes come and go, so a pid is followed once at
  // most and a loop in the records cannot trap the walk.
  std::set<long> seen;
  while (!todo.empty()) {
    const long pid = todo.back();
    todo.pop_back();
    const auto [from, to] = children.equal_range(pid);
    for (auto it = from; it != to; ++it)
      if (seen.insert(it->second).second) {
        try {
          m.engineBytes += RssBytes("/proc/" + std::to_string(it->second) + "/status");
        } catch (...) {
        }
        todo.push_back(it->second);
      }
  }
  return m;
}

}  // namespace orv::serve
