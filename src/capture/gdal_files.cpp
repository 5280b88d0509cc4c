/*
 * Lets GDAL read and write an already open descriptor under a made-up name. Constructing a
 * TGdalFile installs the callbacks once per process and enters the descriptor in a map; GDAL's
 * open finds it there by name, and each handle then keeps its own position over the shared entry.
 * The first error of a file call stays in the entry for Error() to report. The mutex guards the
 * map only, so GDAL must have closed its handles before the TGdalFile goes, as the destructor
 * deletes the entry they point to.
 */
#include "capture/gdal_files.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace orv {

namespace {

constexpr const char* kPrefix = "/vsiorvanta/";

// The descriptor is borrowed: neither Close nor the TGdalFile destructor closes it.
struct TEntry {
  int fd;
  std::atomic<int> error{0};
};

struct THandle {
  TEntry* entry;
  vsi_l_offset position = 0;
  bool eof = false;
};

std::mutex gMutex;
std::map<std::string, TEntry*>& Entries() {
  static std::map<std::string, TEntry*> entries;
  return entries;
}

// The handler is given the name with or without the prefix.
TEntry* Find(const char* name) {
  std::string key(name);
  if (!key.starts_with(kPrefix)) key = kPrefix + key;
  const std::lock_guard lock(gMutex);
  const auto it = Entries().find(key);
  return it == Entries().end() ? nullptr : it->second;
}

void Failed(TEntry* entry, int err) {
  int none = 0;
  // Only the first error is kept: after ENOSPC a later EIO changes nothing. An err of 0 is stored
  // as EIO, since 0 in the entry means that nothing failed.
  entry->error.compare_exchange_strong(none, err != 0 ? err : EIO);
}

vsi_l_offset SizeOf(TEntry* entry) {
  struct stat st {};
  if (::fstat(entry->fd, &st) != 0) {
    Failed(entry, errno);
    return 0;
  }
  return static_cast<vsi_l_offset>(st.st_size);
}

int Stat(void*, const char* name, VSIStatBufL* buf, int) {
  TEntry* entry = Find(name);
  if (!entry) return -1;
  std::memset(buf, 0, sizeof *buf);
  buf->st_mode = S_IFREG | 0600;
  buf->st_size = static_cast<decltype(buf->st_size)>(SizeOf(entry));
  return 0;
}

void* Open(void*, const char* name, const char* access) {
  TEntry* entry = Find(name);
  if (!entry) {
    errno = ENOENT;
    return nullptr;
  }
  if (access[0] == 'w' && ::ftruncate(entry->fd, 0) != 0) {
    Failed(entry, errno);
    return nullptr;
  }
  // Reading and writing start at 0 whatever the descriptor's own offset is, because pread and
  // pwrite neither use nor move it.
  auto* handle = new THandle{entry};
  if (access[0] == 'a') handle->position = SizeOf(entry);
  return handle;
}

THandle& Of(void* file) { return *static_cast<THandle*>(file); }

vsi_l_offset Tell(void* file) { return Of(file).position; }

int Seek(void* file, vsi_l_offset offset, int whence) {
  THandle& h = Of(file);
  // Seeking past the end is accepted; the next read there gets nothing and sets eof again.
  h.eof = false;
  if (whence == SEEK_SET)
    h.position = offset;
  else if (whence == SEEK_CUR)
    h.position += offset;
  else
    h.position = SizeOf(h.entry) + offset;
  return 0;
}

size_t Read(void* file, void* buffer, size_t size, size_t count) {
  THandle& h = Of(file);
  const size_t want = size * count;
  size_t done = 0;
  while (done < want) {
    const ssize_t n = ::pread(h.entry->fd, static_cast<char*>(buffer) + done, want - done,
                              static_cast<off_t>(h.position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Failed(h.entry, errno);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  h.position += done;
  if (done < want) h.eof = true;
  // Only whole items count, though the position moves by all bytes read: with size 4, count 10 and
  // 30 bytes left, it returns 7, moves 30 and sets eof.
  return size ? done / size : 0;
}

size_t Write(void* file, const void* buffer, size_t size, size_t count) {
  THandle& h = Of(file);
  const size_t want = size * count;
  size_t done = 0;
  while (done < want) {
    const ssize_t n = ::pwrite(h.entry->fd, static_cast<const char*>(buffer) + done, want - done,
                               static_cast<off_t>(h.position + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes ends the loop as EIO, as trying again might never finish.
    if (n <= 0) {
      Failed(h.entry, n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<size_t>(n);
  }
  h.position += done;
  return size ? done / size : 0;
}

int Eof(void* file) { return Of(file).eof ? 1 : 0; }
int Flush(void*) { return 0; }  // written straight through; the stream syncs on commit

int Truncate(void* file, vsi_l_offset size) {
  THandle& h = Of(file);
  if (::ftruncate(h.entry->fd, static_cast<off_t>(size)) == 0) return 0;
  Failed(h.entry, errno);
  return -1;
}

int Close(void* file) {
  delete static_cast<THandle*>(file);
  return 0;
}

// No side files: GDAL looks for none (an .aux.xml, an .ovr) beside ours.
char** SiblingFiles(void*, const char*) { return static_cast<char**>(CPLCalloc(1, sizeof(char*))); }

void InstallOnce() {
  static std::once_flag installed;
  // Threads constructing their first files together wait here until the handler is in place.
  std::call_once(installed, [] {
    VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
    cb->stat = Stat;
    cb->open = Open;
    cb->tell = Tell;
    cb->seek = Seek;
    cb->read = Read;
    cb->eof = Eof;
    cb->write = Write;
    cb->flush = Flush;
    cb->truncate = Truncate;
    cb->close = Close;
    cb->sibling_files = SiblingFiles;
    // The handler keeps a copy of the callbacks for the process.
    VSIInstallPluginHandler(kPrefix, cb);
    VSIFreeFilesystemPluginCallbacksStruct(cb);
  });
}

}  // namespace

TGdalFile::TGdalFile(int fd, std::string fullPath) : FFullPath(std::move(fullPath)) {
  InstallOnce();
  static std::atomic<unsigned long> next{0};
  // The counter never goes back, so a name is not reused after its file is gone; the first is
  // /vsiorvanta/1.tif.
  FName = kPrefix + std::to_string(++next) + ".tif";
  const std::lock_guard lock(gMutex);
  Entries()[FName] = new TEntry{fd};
}

TGdalFile::~TGdalFile() {
  const std::lock_guard lock(gMutex);
  const auto it = Entries().find(FName);
  delete it->second;
  Entries().erase(it);
}

int TGdalFile::Error() const {
  const std::lock_guard lock(gMutex);
  return Entries().at(FName)->error.load();
}

}  // namespace orv
