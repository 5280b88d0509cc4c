#include "filestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "errors.h"
#include "format.h"

namespace orv {

namespace {
constexpr size_t kBufferSize = 256 * 1024;

[[noreturn]] void RaiseWriteError() { throw EWriteError(ResStr("Stream write error")); }

[[noreturn]] void RaiseCreateError(const std::string& path, int err) {
  throw EFCreateError(
      Format(ResStr("Cannot create file \"%s\". %s"), {path, std::string(std::strerror(err))}));
}

// The file a name stands for: a symbolic link is followed (also through several links, and
// to a target that does not exist yet), so that saving replaces the file and keeps the link.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) return path;
    target.resize(static_cast<size_t>(n));
    const std::filesystem::path link(path);
    path =
        target.front() == '/' ? target : (link.parent_path() / target).lexically_normal().string();
  }
  return path;
}

// Syncs the folder that holds `path`, so that a rename survives a crash of the system.
bool SyncFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}
}  // namespace

void TMemoryStream::WriteBuffer(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  FBytes.insert(FBytes.end(), p, p + count);
}

std::string ExpandFileName(const std::string& fileName) {
  std::error_code ec;
  auto path = std::filesystem::absolute(std::filesystem::path(fileName), ec);
  if (ec) return fileName;
  return path.lexically_normal().string();
}

TSafeFileStream::TSafeFileStream(const std::string& fileName)
    : FFullPath(ExpandFileName(fileName)), FTargetPath(ResolveLinks(FFullPath)) {
  // Created with 0666, so the kernel applies the umask as for any new file; the process's
  // umask is never changed (other threads may be creating files meanwhile).
  std::random_device random;
  for (int attempt = 0; FFd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
    FTempPath = FTargetPath + suffix;
    FFd = ::open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FFd >= 0) break;
    const int err = errno;
    FTempPath.clear();
    if (err != EEXIST || attempt >= 100) RaiseCreateError(FFullPath, err);
  }
  // A file that is replaced keeps its permissions.
  struct stat old {};
  if (::stat(FTargetPath.c_str(), &old) == 0 && ::fchmod(FFd, old.st_mode & 07777) != 0) {
    const int err = errno;
    Discard();
    RaiseCreateError(FFullPath, err);
  }
  FBuffer.resize(kBufferSize);
}

TSafeFileStream::~TSafeFileStream() { Discard(); }

void TSafeFileStream::Discard() noexcept {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTempPath.empty()) ::unlink(FTempPath.c_str());
  FTempPath.clear();
}

void TSafeFileStream::WriteBuffer(const void* data, size_t count) {
  if (FFd < 0) RaiseWriteError();
  const auto* p = static_cast<const uint8_t*>(data);
  if (count >= FBuffer.size()) {
    FlushBuffer();
    while (count > 0) {
      const ssize_t n = ::write(FFd, p, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) RaiseWriteError();
      p += n;
      count -= static_cast<size_t>(n);
    }
    return;
  }
  if (FUsed + count > FBuffer.size()) FlushBuffer();
  std::memcpy(FBuffer.data() + FUsed, p, count);
  FUsed += count;
}

void TSafeFileStream::FlushBuffer() {
  size_t done = 0;
  while (done < FUsed) {
    const ssize_t n = ::write(FFd, FBuffer.data() + done, FUsed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseWriteError();
    done += static_cast<size_t>(n);
  }
  FUsed = 0;
}

void TSafeFileStream::Commit() {
  if (FFd < 0) RaiseWriteError();
  FlushBuffer();
  if (::fsync(FFd) != 0) RaiseWriteError();
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) RaiseWriteError();
  if (::rename(FTempPath.c_str(), FTargetPath.c_str()) != 0) RaiseCreateError(FFullPath, errno);
  FTempPath.clear();
  if (!SyncFolderOf(FTargetPath)) RaiseWriteError();
}

}  // namespace orv
