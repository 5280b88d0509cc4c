#include "filestream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "errors.h"
#include "format.h"

namespace orv {

namespace {
constexpr size_t kBufferSize = 256 * 1024;
// Our temporary files: this prefix and 8 hex digits, in the target's folder. Short and of
// fixed length, so that a target name of up to 255 bytes still leaves room for it.
constexpr std::string_view kTempPrefix = ".orvtmp-";
constexpr size_t kTempDigits = 8;
// A temporary file of ours that nobody has written to for this long was left by a crash:
// a save writes to it without pause from its creation to its rename.
constexpr time_t kStaleSeconds = 24 * 60 * 60;

std::string SystemText(int err) { return std::strerror(err); }

[[noreturn]] void RaiseWriteError(const std::string& path, int err) {
  throw EWriteError(Format(ResStr("Cannot write file \"%s\". %s"), {path, SystemText(err)}));
}

[[noreturn]] void RaiseSyncError(const std::string& path, int err) {
  throw EWriteError(
      Format(ResStr("Cannot write file \"%s\" to the disk. %s"), {path, SystemText(err)}));
}

[[noreturn]] void RaiseCreateError(const std::string& path, int err) {
  throw EFCreateError(Format(ResStr("Cannot create file \"%s\". %s"), {path, SystemText(err)}));
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

// The kernel's rule for links in shared folders (fs.protected_symlinks, on by default): a
// link in a sticky folder that everyone may write is followed only when it belongs to the
// follower or to the folder's owner. Another user could otherwise plant one there that
// turns our save onto a file of ours.
bool LinkFollowable(const std::string& link, const struct stat& linkStat) {
  struct stat folder {};
  if (::stat(FolderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid;
}
}  // namespace

std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (!LinkFollowable(path, st))
      throw EFCreateError(
          Format(ResStr("Cannot write file \"%s\": it is a symbolic link that another user put "
                        "into the shared folder \"%s\", and such a link is not followed"),
                 {path, FolderOf(path)}));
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

namespace {
// Syncs the folder that holds `path`, so that a rename survives a crash of the system. Only
// a wish: some folders cannot be opened (a drop box of mode 0733) and some file systems
// refuse to sync a folder, and the file is in place either way.
void SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The temporary files being written now, so that an end by a signal can remove them. A
// rename over the target happens under the same lock: a file is either still temporary
// (and removed) or whole in place.
std::mutex gOpenMutex;
std::set<std::string>& OpenTemporaries() {
  static std::set<std::string> paths;
  return paths;
}

// Each folder is looked through once per process: a batch writes many files into one.
void RemoveStaleTemporariesOnce(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  RemoveStaleTemporaries(folder);
}
}  // namespace

bool IsTemporaryFileName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits || !name.starts_with(kTempPrefix))
    return false;
  for (char c : name.substr(kTempPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;  // a drop box, say: nothing of ours can be told there
  const time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryFileName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only plain files of this user (never another user's, also as root) that nobody has
    // written to for a long time.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || now - st.st_mtime < kStaleSeconds)
      continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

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
  const std::string folder = FolderOf(FTargetPath);
  RemoveStaleTemporariesOnce(folder);
  // Created with 0666, so the kernel applies the umask as for any new file; the process's
  // umask is never changed (other threads may be creating files meanwhile).
  std::random_device random;
  for (int attempt = 0; FFd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x", kTempPrefix.data(), static_cast<unsigned>(random()));
    FTempPath = folder + "/" + name;
    {
      const std::lock_guard<std::mutex> lock(gOpenMutex);
      FFd = ::open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (FFd >= 0) OpenTemporaries().insert(FTempPath);
    }
    if (FFd >= 0) break;
    const int err = errno;
    FTempPath.clear();
    if (err == EEXIST && attempt < 100) continue;
    // The file may be writable where its folder is not. Writing into it in place would
    // damage it when the write fails halfway, so the save is refused with the reason.
    if ((err == EACCES || err == EPERM) && ::access(FTargetPath.c_str(), W_OK) == 0)
      throw EFCreateError(Format(
          ResStr("Cannot save file \"%s\": its folder \"%s\" cannot be written (%s). A file is "
                 "replaced only through a new file beside it, so that a failed save never "
                 "damages it; save into a folder that can be written"),
          {FFullPath, folder, SystemText(err)}));
    RaiseCreateError(FFullPath, err);
  }
  // A file that is replaced keeps its owner where this process may keep it (root may; a
  // user may keep the group when a member of it), then its permissions.
  struct stat old {};
  if (::stat(FTargetPath.c_str(), &old) == 0) {
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(FFd, old.st_uid, old.st_gid) != 0)
      (void)::fchown(FFd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(FFd, old.st_mode & 07777) != 0) {
      const int err = errno;
      Discard();
      RaiseCreateError(FFullPath, err);
    }
  }
  FBuffer.resize(kBufferSize);
}

TSafeFileStream::~TSafeFileStream() { Discard(); }

void TSafeFileStream::Discard() noexcept {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTempPath.empty()) {
    const std::lock_guard<std::mutex> lock(gOpenMutex);
    ::unlink(FTempPath.c_str());
    OpenTemporaries().erase(FTempPath);
  }
  FTempPath.clear();
}

void DiscardOpenTemporariesForExit() noexcept {
  gOpenMutex.lock();  // kept: no save may complete after this
  for (const std::string& path : OpenTemporaries()) ::unlink(path.c_str());
}

void TSafeFileStream::WriteAll(const uint8_t* p, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(FFd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseWriteError(FFullPath, errno);
    if (n == 0) RaiseWriteError(FFullPath, EIO);
    p += n;
    count -= static_cast<size_t>(n);
  }
}

void TSafeFileStream::WriteBuffer(const void* data, size_t count) {
  if (FFd < 0) RaiseWriteError(FFullPath, EBADF);
  const auto* p = static_cast<const uint8_t*>(data);
  if (count >= FBuffer.size()) {
    FlushBuffer();
    WriteAll(p, count);
  } else {
    if (FUsed + count > FBuffer.size()) FlushBuffer();
    std::memcpy(FBuffer.data() + FUsed, p, count);
    FUsed += count;
  }
  FPosition += count;
  FSize = std::max(FSize, FPosition);
}

void TSafeFileStream::FlushBuffer() {
  const size_t used = FUsed;
  FUsed = 0;
  WriteAll(FBuffer.data(), used);
}

void TSafeFileStream::Seek(uint64_t position) {
  if (FFd < 0) RaiseWriteError(FFullPath, EBADF);
  FlushBuffer();
  if (::lseek(FFd, static_cast<off_t>(position), SEEK_SET) < 0) RaiseWriteError(FFullPath, errno);
  FPosition = position;
}

void TSafeFileStream::Commit() {
  if (FFd < 0) RaiseWriteError(FFullPath, EBADF);
  FlushBuffer();
  if (::fsync(FFd) != 0) RaiseSyncError(FFullPath, errno);
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) RaiseSyncError(FFullPath, errno);
  {
    const std::lock_guard<std::mutex> lock(gOpenMutex);
    if (::rename(FTempPath.c_str(), FTargetPath.c_str()) != 0) RaiseCreateError(FFullPath, errno);
    OpenTemporaries().erase(FTempPath);
  }
  FTempPath.clear();
  SyncFolderOf(FTargetPath);
}

}  // namespace orv
