/*
 * Builds the engine's command-line switches and, for a process with no display, starts an X server
 * for it. Both halves work through environment variables: the sandbox rule rewrites the Chromium
 * flags there, and the display start sets DISPLAY and XAUTHORITY, so what this process starts
 * afterwards inherits them. Switch texts pass through one splitter, so a switch already given
 * keeps its value. The started server and its cookie file belong to one static object, which ends
 * the one and deletes the other at exit or on request.
 */
#include "mapview/engine_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orv {

namespace {

// The views point into the text behind `flags`, so that text must outlive them unchanged. Runs of
// spaces yield no empty entries, and only a space separates: quotes have no meaning here.
std::vector<std::string_view> Switches(std::string_view flags) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < flags.size()) {
    while (i < flags.size() && flags[i] == ' ') ++i;
    const size_t start = i;
    while (i < flags.size() && flags[i] != ' ') ++i;
    if (i > start) out.push_back(flags.substr(start, i - start));
  }
  return out;
}

// A switch already present wins even with another value, so calling this twice adds nothing. An
// empty `value` gives the bare name.
void Add(std::string& flags, std::string_view name, std::string_view value = {}) {
  if (HasSwitch(flags, name)) return;
  if (!flags.empty()) flags += ' ';
  flags += name;
  if (!value.empty()) (flags += '=') += value;
}

}  // namespace

// The character after the name must be '=' or the end: "--disable-gpu-compositing" therefore does
// not count as "--disable-gpu".
bool HasSwitch(std::string_view flags, std::string_view name) {
  for (std::string_view s : Switches(flags))
    if (s == name ||
        (s.size() > name.size() && s.substr(0, name.size()) == name && s[name.size()] == '='))
      return true;
  return false;
}

// Each tile takes 512 * 512 * 4 bytes, 1 MiB. For 640 x 480 that is 3 * 2 tiles, doubled 12 MiB: a
// band gets 12, a whole page the floor of 512. For 16384 x 16384 it is 33 * 33 tiles, doubled 2178
// MiB, for both.
int TileMemoryMiB(int64_t width, int64_t height, bool band) {
  constexpr int64_t kTile = 512;
  // Rounds up to whole tiles; a zero or negative side counts as one pixel, so the result is at
  // least 2.
  const auto tiles = [&](int64_t side) {
    return (std::max<int64_t>(side, 1) + kTile - 1) / kTile + 1;
  };
  // A frame that does not start on a tile's edge touches one more tile each way.
  const int64_t bytes = tiles(width) * tiles(height) * kTile * kTile * 4;
  const int64_t mib = std::min<int64_t>(2 * bytes >> 20, kWholePageTileMemoryMiB);
  return static_cast<int>(band ? mib : std::max<int64_t>(mib, 512));
}

// Rebuilds the user's switches with single spaces first, so that ours are checked against them and
// come after them.
std::string EngineFlags(std::string_view existing, int tileMemoryMiB) {
  std::string flags;
  for (std::string_view s : Switches(existing)) {
    if (!flags.empty()) flags += ' ';
    flags += s;
  }
  if (!HasSwitch(flags, "--disable-gpu")) {
    // The engine's own switch: GL for WebGL also when Qt Quick draws in software.
    Add(flags, "--enable-webgl-software-rendering");
    Add(flags, "--disable-gpu-compositing");
  }
  // The budget follows the memory the engine believes it has.
  Add(flags, "--force-gpu-mem-available-mb", std::to_string(tileMemoryMiB));
  return flags;
}

std::string SandboxFlags(std::string_view existing, bool root) {
  std::string flags(existing);
  if (root) Add(flags, "--no-sandbox");
  return flags;
}

// Only root has its environment changed; for other users this just reports what they have set.
std::string ApplySandboxRule() {
  const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const bool root = ::geteuid() == 0;
  const std::string flags = SandboxFlags(given ? given : "", root);
  if (root) {
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    return "running as root: Chromium's sandbox is off (Chromium does not start with it as "
           "root), so pages are rendered without it; run as another user to keep it on";
  }
  if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX") || HasSwitch(flags, "--no-sandbox"))
    return "Chromium's sandbox is off, as QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox in "
           "QTWEBENGINE_CHROMIUM_FLAGS asks: pages are rendered without it";
  return {};
}

namespace {

// Owns the server process and its cookie file. Stop() clears both fields, so the destructor can
// follow an explicit stop without signalling a process id that may since belong to another
// process.
struct DisplayChild {
  pid_t pid = -1;
  std::string authFile;
  void Stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
    if (!authFile.empty()) ::unlink(authFile.c_str());
    authFile.clear();
  }
  ~DisplayChild() { Stop(); }
};
DisplayChild gChild;

// High byte first, as the Xauthority format wants its numbers: 18 becomes the bytes 0x00 0x12.
void Put16(std::string& out, size_t n) {
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
}

// An Xauthority file with one MIT-MAGIC-COOKIE-1 entry for any address (FamilyWild).
bool WriteAuthFile(const std::string& path, const unsigned char (&cookie)[16]) {
  std::string data;
  Put16(data, 0xFFFF);
  Put16(data, 0);  // address
  Put16(data, 0);  // display number: any
  const std::string name = "MIT-MAGIC-COOKIE-1";
  Put16(data, name.size());
  data += name;
  Put16(data, sizeof cookie);
  data.append(reinterpret_cast<const char*>(cookie), sizeof cookie);
  // O_EXCL refuses a path that exists, so the caller must have removed its placeholder; 0600 keeps
  // the cookie readable by this user only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && ok;
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

namespace {
std::string gGraphicsUnavailable;
}

void SetGraphicsUnavailableReason(std::string reason) { gGraphicsUnavailable = std::move(reason); }
const std::string& GraphicsUnavailableReason() { return gGraphicsUnavailable; }

void StopPrivateDisplay() { gChild.Stop(); }

PrivateDisplay StartPrivateDisplayIfNone() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Variables set to an empty text count as unset. Under Wayland alone both fields come back
  // empty, which means no server was needed, not that one failed.
  if ((display && *display) || (wayland && *wayland)) return {display ? display : "", {}};

  unsigned char cookie[16];
  if (::getrandom(cookie, sizeof cookie, 0) != sizeof cookie)
    return {{}, std::string("no random cookie: ") + std::strerror(errno)};
  char authTemplate[] = "/orvanta-xauth-XXXXXX";
  // mkstemp replaces the X's in this string itself, so `authFile` then holds the chosen name.
  std::string authFile = TempFolder() + authTemplate;
  const int tmpFd = ::mkstemp(authFile.data());
  if (tmpFd < 0) return {{}, "cannot create " + authFile + ": " + std::strerror(errno)};
  ::close(tmpFd);
  ::unlink(authFile.c_str());
  if (!WriteAuthFile(authFile, cookie))
    return {{}, "cannot write " + authFile + ": " + std::strerror(errno)};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::unlink(authFile.c_str());
    return {{}, std::string("no pipe: ") + std::strerror(errno)};
  }
  // Taken before the fork: if the parent dies before the child has asked for its death signal, no
  // signal comes, and only a changed parent id shows it.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server ends when we do, however we end.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], 3);  // dup2 clears close-on-exec: the server writes its number here
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // -noreset: the server would otherwise reset whenever its last client closes, and a
    // connection made meanwhile would fail.
    const char* argv[] = {"Xvfb",           "-displayfd", "3", "-nolisten", "tcp",
                          "-noreset",       "-screen",    "0", "64x64x24",  "-auth",
                          authFile.c_str(), nullptr};
    ::execvp("Xvfb", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    ::unlink(authFile.c_str());
    return {{}, std::string("cannot start Xvfb: ") + std::strerror(errno)};
  }
  // The server writes its display number once it takes connections.
  std::string number;
  // Our copy of the write end is closed by now, so a server that dies ends the read at once
  // instead of using up the 15 seconds, which bound each wait for a byte.
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 15000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c;
    const ssize_t n = ::read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    // A child that has already exited keeps its status until waitpid, whatever the kill does, so
    // 127 from a failed exec can still be told from a server that was ended here.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::unlink(authFile.c_str());
    return {{},
            WIFEXITED(status) && WEXITSTATUS(status) == 127
                ? "Xvfb is not installed (Debian package xvfb)"
                : "Xvfb did not start"};
  }
  // Ownership passes to the static object only here; the failure paths above end the child and
  // remove the file themselves.
  gChild.pid = pid;
  gChild.authFile = authFile;
  const std::string name = ":" + number;
  ::setenv("DISPLAY", name.c_str(), 1);
  ::setenv("XAUTHORITY", authFile.c_str(), 1);
  return {name, {}};
}

}  // namespace orv
