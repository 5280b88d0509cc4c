#include "mapview/engine_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orv {

namespace {
// Warnings by the process that wrote them (0: a line without the engine's prefix).
std::mutex gWarningsMutex;
std::map<int64_t, uint64_t> gTileWarnings;
std::once_flag gStarted;
int gReadEnd = -1;
std::atomic<int> gOriginalStderr{STDERR_FILENO};
std::atomic<bool> gForwarding{false};

// At exit, lets what is still in the pipe reach the real standard error first (the
// program's own last message may be among it). Bounded: the engine may still be writing.
void Drain() {
  int idle = 0;
  for (int i = 0; i < 200 && idle < 2; ++i) {
    int pending = 0;
    if (::ioctl(gReadEnd, FIONREAD, &pending) != 0) return;
    idle = (pending == 0 && !gForwarding) ? idle + 1 : 0;
    ::usleep(1000);
  }
}

void WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the old standard error is gone: the lines are only watched
    data += n;
    count -= static_cast<size_t>(n);
  }
}

void Pump(int from, int to) {
  std::string line;
  char buffer[4096];
  for (;;) {
    // Marked as forwarding before the lines leave the pipe: a crash handler that finds the
    // pump idle finds the lines still in the pipe, and one that finds it busy waits for
    // them (read first and marked after, they could be lost between the two).
    pollfd ready{from, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    gForwarding = true;
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) {
      gForwarding = false;
      // The crash handler may have taken the lines and made the pipe non-blocking.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    WriteAll(to, buffer, static_cast<size_t>(n));
    gForwarding = false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        if (line.size() < 4096) line += buffer[i];
        continue;
      }
      if (IsTileMemoryWarning(line)) {
        const std::lock_guard<std::mutex> lock(gWarningsMutex);
        ++gTileWarnings[EngineLogProcess(line)];
      }
      line.clear();
    }
  }
}

// A process that crashes or aborts ends before the pump has passed on the last lines, and
// those are the ones that say why ("terminate called after...", a failed check). The handler
// passes on what the pipe still holds, then lets the signal end the process as it would
// have. Only async-signal-safe calls here.
void ForwardRestOnCrash(int signal) {
  const int to = gOriginalStderr.load();
  ::fcntl(gReadEnd, F_SETFL, ::fcntl(gReadEnd, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (int round = 0; round < 3; ++round) {
    // Lines the pump has taken but not yet written get a moment to arrive first.
    for (int i = 0; i < 50 && gForwarding; ++i) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    ssize_t n;
    while ((n = ::read(gReadEnd, buffer, sizeof buffer)) > 0)
      WriteAll(to, buffer, static_cast<size_t>(n));
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void ForwardRestOnCrashes() {
  struct sigaction action {};
  action.sa_handler = ForwardRestOnCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) {
    struct sigaction before {};
    // A handler someone else installed (a sanitizer's, a debugger's) is left alone.
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_DFL)
      ::sigaction(signal, &action, nullptr);
  }
}
}  // namespace

bool IsTileMemoryWarning(std::string_view line) {
  return line.find("tile memory limits exceeded") != std::string_view::npos;
}

int64_t EngineLogProcess(std::string_view line) {
  // "[pid:tid:MMDD/HHMMSS.micros:LEVEL:file(line)] text"
  if (line.empty() || line[0] != '[') return 0;
  int64_t pid = 0;
  size_t i = 1;
  for (; i < line.size() && i < 12 && line[i] >= '0' && line[i] <= '9'; ++i)
    pid = pid * 10 + (line[i] - '0');
  return i > 1 && i < line.size() && line[i] == ':' ? pid : 0;
}

void MakeStandardDescriptorsValid() {
  // A descriptor 0-2 that is closed would be handed out to the next file or pipe opened,
  // which would then receive what is meant for standard input, output or error.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void WriteProgramMessage(std::string_view text) {
  WriteAll(gOriginalStderr.load(), text.data(), text.size());
}

void WatchEngineLog() {
  std::call_once(gStarted, [] {
    MakeStandardDescriptorsValid();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // dup2 clears close-on-exec, so the engine's processes inherit the watched end.
    if (original < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      if (original >= 0) ::close(original);
      return;
    }
    ::close(fds[1]);
    gReadEnd = fds[0];
    gOriginalStderr = original;
    std::thread(Pump, fds[0], original).detach();
    std::atexit(Drain);
    ForwardRestOnCrashes();
  });
}

uint64_t TileMemoryWarnings(int64_t process) {
  const std::lock_guard<std::mutex> lock(gWarningsMutex);
  uint64_t n = 0;
  for (const auto& [pid, count] : gTileWarnings)
    if (process == 0 || pid == 0 || pid == process) n += count;  // -1: pid 0 alone
  return n;
}

}  // namespace orv
