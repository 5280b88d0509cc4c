// Output streams that check every write. TSafeFileStream writes into a temporary file
// beside the target and renames it over the target only on Commit(), so a failed save
// never destroys an existing file and never leaves a partial one under the target name.
// Replacing a file keeps what the user set up: a symbolic link is written through to the
// file it names, and the new file gets the old one's permissions (a new file gets 0666
// less the umask), and its owner where the process may keep it (root may). The file is
// synced before Commit() returns, the folder where it can be. Temporary files of ours
// left by a crash are removed from a folder the first time a process writes there (see
// RemoveStaleTemporaries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The file a name stands for, found part by part: every symbolic link on the way, the
// folders' and the file's own, is followed by hand (also through several links, and to a
// file that does not exist yet), so that saving replaces the file and keeps the link. A
// link in a sticky folder that everyone may write is followed only as the kernel follows
// a last part there (fs.protected_symlinks): when it belongs to this user or to the
// folder's owner; otherwise EFCreateError naming `path`. The folder stays open, so what
// was checked is what is written into: a link swapped in afterwards changes nothing.
class TResolvedTarget {
 public:
  explicit TResolvedTarget(const std::string& path);
  ~TResolvedTarget();
  TResolvedTarget(TResolvedTarget&& other) noexcept;
  TResolvedTarget& operator=(TResolvedTarget&& other) noexcept;
  TResolvedTarget(const TResolvedTarget&) = delete;
  TResolvedTarget& operator=(const TResolvedTarget&) = delete;

  int FolderFd() const { return FFolderFd; }  // O_PATH: for the *at() calls
  const std::string& FolderPath() const { return FFolderPath; }
  const std::string& Name() const { return FName; }  // never a link we could follow
  std::string Path() const;  // FolderPath()/Name(), for messages and for other processes

 private:
  int FFolderFd = -1;
  std::string FFolderPath;
  std::string FName;
};

// TResolvedTarget(path).Path(), for code that opens the file by its name.
std::string ResolveLinks(std::string path);

// For a process ended by a signal: removes the temporary files of every stream not yet
// committed, and keeps any from being committed afterwards. Then end the process.
void DiscardOpenTemporariesForExit() noexcept;

class TStream {
 public:
  virtual ~TStream() = default;
  // Writes all bytes or raises EWriteError naming the file and the system's reason.
  virtual void WriteBuffer(const void* data, size_t count) = 0;
};

class TMemoryStream : public TStream {
 public:
  void WriteBuffer(const void* data, size_t count) override;
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
};

class TSafeFileStream : public TStream {
 public:
  // Creates the temporary file. Raises EFCreateError with
  // "Cannot create file \"<full path>\". <system text>" when the folder cannot take it, and
  // a message saying so when the file could be written but its folder cannot.
  explicit TSafeFileStream(const std::string& fileName);
  ~TSafeFileStream() override;  // without Commit(): the temporary file is removed
  TSafeFileStream(const TSafeFileStream&) = delete;
  TSafeFileStream& operator=(const TSafeFileStream&) = delete;

  void WriteBuffer(const void* data, size_t count) override;
  // Moves where the next write goes (for formats that fill in an offset afterwards).
  void Seek(uint64_t position);
  uint64_t Position() const { return FPosition; }
  uint64_t Size() const { return FSize; }
  // Flushes, syncs and renames the temporary file over the target.
  void Commit();

  const std::string& FullPath() const { return FFullPath; }
  // The temporary file, open for reading and writing, for a library that writes the file
  // itself and reads back what it wrote (GDAL): nothing else is then written through the
  // stream.
  int Descriptor() const { return FFd; }

 private:
  void FlushBuffer();
  void WriteAll(const uint8_t* p, size_t count);
  void Discard() noexcept;

  std::string FFullPath;
  TResolvedTarget FTarget;  // FFullPath with symbolic links followed
  std::string FTempPath;
  int FFd = -1;
  std::vector<uint8_t> FBuffer;
  size_t FUsed = 0;
  uint64_t FPosition = 0;
  uint64_t FSize = 0;
};

// Whether a name in a folder is one of our temporary files.
bool IsTemporaryFileName(std::string_view name);
// A stream holds a lock (flock) on its temporary file until the file is renamed into place
// or removed; one that nobody holds was left by a process that was killed or crashed.
// These remove such files of this user's from `folder`: those that nobody has written to
// for a day either (the first write into a folder does this),
void RemoveStaleTemporaries(const std::string& folder);
// or all of them (--resume: a run that goes on from a killed one). Where the file system
// cannot lock, both take only those of a day.
void RemoveAbandonedTemporaries(const std::string& folder);

// The fully expanded form of a file name (relative names against the working folder).
std::string ExpandFileName(const std::string& fileName);

}  // namespace orv
