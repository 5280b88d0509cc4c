// Output streams that check every write. TSafeFileStream writes into a temporary file
// beside the target and renames it over the target only on Commit(), so a failed save
// never destroys an existing file and never leaves a partial one under the target name.
// Replacing a file keeps what the user set up: a symbolic link is written through to the
// file it names, and the new file gets the old one's permissions (a new file gets 0666
// less the umask). File and folder are synced before Commit() returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

class TStream {
 public:
  virtual ~TStream() = default;
  // Writes all bytes or raises EWriteError ("Stream write error").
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
  // "Cannot create file \"<full path>\". <system text>" when the folder cannot take it.
  explicit TSafeFileStream(const std::string& fileName);
  ~TSafeFileStream() override;  // without Commit(): the temporary file is removed
  TSafeFileStream(const TSafeFileStream&) = delete;
  TSafeFileStream& operator=(const TSafeFileStream&) = delete;

  void WriteBuffer(const void* data, size_t count) override;
  // Flushes, syncs and renames the temporary file over the target.
  void Commit();

  const std::string& FullPath() const { return FFullPath; }

 private:
  void FlushBuffer();
  void Discard() noexcept;

  std::string FFullPath;
  std::string FTargetPath;  // FFullPath with symbolic links followed
  std::string FTempPath;
  int FFd = -1;
  std::vector<uint8_t> FBuffer;
  size_t FUsed = 0;
};

// The fully expanded form of a file name (relative names against the working folder).
std::string ExpandFileName(const std::string& fileName);

}  // namespace orv
