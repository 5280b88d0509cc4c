#include "filestream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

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
// a save writes to it without pause from its creation to its rename. The rule for a file
// system that cannot lock; elsewhere the writer's lock tells (see SweepTemporaries).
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

// The last part of a path of ours (one made by Join).
const char* NameOf(const std::string& path) { return path.c_str() + path.rfind('/') + 1; }

// The kernel's rule for links in shared folders (fs.protected_symlinks, on by default for a
// link that is the last part of a name): a link in a sticky folder that everyone may write
// is followed only when it belongs to the follower or to the folder's owner. Another user
// could otherwise plant one there that turns our save onto a file of ours. We hold every
// part of the name to it, a folder's as well: a folder link there would lead as far.
bool LinkFollowable(const struct stat& folder, const struct stat& link) {
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The kernel's bound on links followed for one name.
constexpr int kMostLinks = 40;

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentOf(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (folder == "/") return folder;
  if (slash == std::string::npos || last == "." || last == "..") return Join(folder, "..");
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// The parts of a name, last first, so that a link's own parts can be put in front of the
// rest. A name ending in "/" stands for a folder: it ends in "." then.
void PushParts(std::string_view name, std::vector<std::string>& rest) {
  if (name.ends_with('/')) rest.emplace_back(".");
  size_t end = name.size();
  while (end > 0) {
    const size_t slash = name.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > start) rest.emplace_back(name.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

int OpenFolder(const char* name) { return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC); }
}  // namespace

// Walks the name as the kernel does, one part at a time from a folder held open (O_PATH),
// each part opened without following it (O_NOFOLLOW), so that a link is seen, judged by the
// folder it lies in and read through the same handle.
TResolvedTarget::TResolvedTarget(const std::string& path) {
  const bool absolute = path.starts_with('/');
  FFolderPath.assign(1, absolute ? '/' : '.');
  FFolderFd = OpenFolder(FFolderPath.c_str());
  if (FFolderFd < 0) RaiseCreateError(path, errno);
  std::vector<std::string> rest;
  PushParts(path, rest);
  const auto fail = [&](int err) {
    ::close(FFolderFd);
    FFolderFd = -1;
    RaiseCreateError(path, err);
  };
  const auto enter = [&](int fd, std::string folderPath) {
    ::close(FFolderFd);
    FFolderFd = fd;
    FFolderPath = std::move(folderPath);
  };
  int links = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.back());
    rest.pop_back();
    const bool last = rest.empty();
    if (part == "." || part == "..") {
      if (last) fail(EISDIR);  // a folder, not a file
      if (part == ".") continue;
      const int parent = ::openat(FFolderFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) fail(errno);
      enter(parent, ParentOf(FFolderPath));
      continue;
    }
    const int fd = ::openat(FFolderFd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (last && errno == ENOENT) {  // a new file
        FName = part;
        return;
      }
      fail(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      fail(err);
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat folder {};
      if (::fstat(FFolderFd, &folder) != 0 || !LinkFollowable(folder, st)) {
        ::close(fd);
        const std::string link = Join(FFolderPath, part);
        const std::string message =
            last ? Format(ResStr("Cannot write file \"%s\": it is a symbolic link that another "
                                 "user put into the shared folder \"%s\", and such a link is "
                                 "not followed"),
                          {link, FFolderPath})
                 : Format(ResStr("Cannot write file \"%s\": its folder \"%s\" is a symbolic "
                                 "link that another user put into the shared folder \"%s\", "
                                 "and such a link is not followed"),
                          {path, link, FFolderPath});
        ::close(FFolderFd);
        FFolderFd = -1;
        throw EFCreateError(message);
      }
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(fd, "", target, sizeof target);
      const int err = errno;
      ::close(fd);
      if (n < 0) fail(err);
      if (n == 0 || static_cast<size_t>(n) >= sizeof target) fail(n == 0 ? ENOENT : ENAMETOOLONG);
      if (++links > kMostLinks) fail(ELOOP);
      const std::string_view to(target, static_cast<size_t>(n));
      PushParts(to, rest);
      if (to.starts_with('/')) {
        const int root = OpenFolder("/");
        if (root < 0) fail(errno);
        enter(root, "/");
      }
      continue;
    }
    if (last) {  // the file itself (or whatever else stands there: the caller judges it)
      ::close(fd);
      FName = part;
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      fail(ENOTDIR);
    }
    enter(fd, Join(FFolderPath, part));
  }
  fail(EISDIR);  // nothing but folders: "/"
}

TResolvedTarget::~TResolvedTarget() {
  if (FFolderFd >= 0) ::close(FFolderFd);
}

TResolvedTarget::TResolvedTarget(TResolvedTarget&& other) noexcept
    : FFolderFd(std::exchange(other.FFolderFd, -1)),
      FFolderPath(std::move(other.FFolderPath)),
      FName(std::move(other.FName)) {}

TResolvedTarget& TResolvedTarget::operator=(TResolvedTarget&& other) noexcept {
  if (this != &other) {
    if (FFolderFd >= 0) ::close(FFolderFd);
    FFolderFd = std::exchange(other.FFolderFd, -1);
    FFolderPath = std::move(other.FFolderPath);
    FName = std::move(other.FName);
  }
  return *this;
}

std::string TResolvedTarget::Path() const { return Join(FFolderPath, FName); }

std::string ResolveLinks(std::string path) { return TResolvedTarget(path).Path(); }

namespace {
// Syncs a folder, so that a rename survives a crash of the system. Only
// a wish: some folders cannot be opened (a drop box of mode 0733) and some file systems
// refuse to sync a folder, and the file is in place either way.
void SyncFolder(int folderFd) {
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// The writer's lock on its temporary file, held from its creation until it is renamed into
// place or removed, and let go by the kernel however the process ends: a file of ours that
// nobody holds was left by a run that is over. False when a sweep (SweepTemporaries) took
// the file between its creation and this lock; on a file system that cannot lock, true
// without one.
bool LockNewTemporary(int fd) {
  int locked;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) return errno != EWOULDBLOCK;
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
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

// Takes the lock on a temporary file unless a process holds it (its writer does, from its
// creation to its rename); Unknown where the file system does not lock.
enum class TLockState { Held, Free, Unknown };
TLockState LockOnTemporary(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TLockState::Free;
  return errno == EWOULDBLOCK ? TLockState::Held : TLockState::Unknown;
}

// Removes our temporary files in `folder` that are this user's and abandoned: not locked
// by a writer (any age, when `anyAge`; else only those nobody has written to for a day), or,
// where the lock cannot be told, not written to for a day. A lock is a better witness than a
// process id in the name: it ends with its process however that ends, a reused process id
// or another machine writing into a shared folder cannot fake it, and nothing is kept
// between runs.
void SweepTemporaries(const std::string& folder, bool anyAge) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;  // a drop box, say: nothing of ours can be told there
  const int dirFd = ::dirfd(dir);
  const time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!IsTemporaryFileName(name)) continue;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only plain files of this user (never another user's, also as root).
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const bool old = now - st.st_mtime >= kStaleSeconds;
    if (!anyAge && !old) continue;
    // Opened only to try its lock; a file of mode 0200 opens for writing alone.
    int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
      fd = ::openat(dirFd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 &&
        (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
      ::close(fd);  // replaced meanwhile: judged another time
      continue;
    }
    const TLockState lock = fd >= 0 ? LockOnTemporary(fd) : TLockState::Unknown;
    // Still the file whose lock was taken: its writer renames it into place only while it
    // holds the lock, and one that made it and has not locked it yet sees it gone.
    struct stat there {};
    const bool same = ::fstatat(dirFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                      there.st_dev == st.st_dev && there.st_ino == st.st_ino;
    if (same && (lock == TLockState::Free || (lock == TLockState::Unknown && old)))
      ::unlinkat(dirFd, name, 0);
    if (fd >= 0) ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

bool IsTemporaryFileName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits || !name.starts_with(kTempPrefix))
    return false;
  for (char c : name.substr(kTempPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void RemoveStaleTemporaries(const std::string& folder) { SweepTemporaries(folder, false); }

void RemoveAbandonedTemporaries(const std::string& folder) { SweepTemporaries(folder, true); }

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
    : FFullPath(ExpandFileName(fileName)), FTarget(FFullPath) {
  const std::string& folder = FTarget.FolderPath();
  RemoveStaleTemporariesOnce(folder);
  // Created with 0666, so the kernel applies the umask as for any new file; the process's
  // umask is never changed (other threads may be creating files meanwhile).
  std::random_device random;
  for (int attempt = 0; FFd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x", kTempPrefix.data(), static_cast<unsigned>(random()));
    FTempPath = Join(folder, name);
    int err = 0;
    {
      const std::lock_guard<std::mutex> lock(gOpenMutex);
      FFd = ::openat(FTarget.FolderFd(), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      err = errno;
      if (FFd >= 0 && !LockNewTemporary(FFd)) {
        ::close(FFd);  // a sweep took it before its lock: it removes it, we make another
        FFd = -1;
        err = EEXIST;
      }
      if (FFd >= 0) OpenTemporaries().insert(FTempPath);
    }
    if (FFd >= 0) break;
    FTempPath.clear();
    if (err == EEXIST && attempt < 100) continue;
    // The file may be writable where its folder is not. Writing into it in place would
    // damage it when the write fails halfway, so the save is refused with the reason.
    if ((err == EACCES || err == EPERM) &&
        ::faccessat(FTarget.FolderFd(), FTarget.Name().c_str(), W_OK, 0) == 0)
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
  if (::fstatat(FTarget.FolderFd(), FTarget.Name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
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
  if (!FTempPath.empty()) {  // removed while its lock is held
    const std::lock_guard<std::mutex> lock(gOpenMutex);
    ::unlinkat(FTarget.FolderFd(), NameOf(FTempPath), 0);
    OpenTemporaries().erase(FTempPath);
  }
  FTempPath.clear();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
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
  // Renamed while its lock is held, so that no sweep takes it for abandoned; closed after,
  // which cannot lose what fsync has put on the disk.
  {
    const std::lock_guard<std::mutex> lock(gOpenMutex);
    if (::renameat(FTarget.FolderFd(), NameOf(FTempPath), FTarget.FolderFd(),
                   FTarget.Name().c_str()) != 0)
      RaiseCreateError(FFullPath, errno);
    OpenTemporaries().erase(FTempPath);
  }
  FTempPath.clear();
  ::close(std::exchange(FFd, -1));
  SyncFolder(FTarget.FolderFd());
}

}  // namespace orv
