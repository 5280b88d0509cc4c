#include "common/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace orv {

namespace {
// The file is opened once; a link is not followed (the folder may be one that others can
// write), and each line goes out in one write, so that processes may share the file.
int TraceFd() {
  static const int fd = [] {
    const char* path = std::getenv("ORVANTA_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  }();
  return fd;
}
}  // namespace

bool TraceOn() { return TraceFd() >= 0; }

void Trace(std::string_view event, std::string_view detail) {
  const int fd = TraceFd();
  if (fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char head[64];
  const int n = std::snprintf(head, sizeof head, "%.3f %d ",
                              static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6,
                              static_cast<int>(::getpid()));
  std::string line(head, static_cast<size_t>(n > 0 ? n : 0));
  line.append(event);
  if (!detail.empty()) (line += ' ').append(detail);
  line += '\n';
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

}  // namespace orv
