#include "filestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "format.h"

namespace orv {

namespace {
constexpr size_t kBufferSize = 256 * 1024;

[[noreturn]] void RaiseWriteError() { throw EWriteError(ResStr("Stream write error")); }

mode_t CreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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
    : FFullPath(ExpandFileName(fileName)) {
  std::string pattern = FFullPath + ".tmp-XXXXXX";
  FFd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (FFd < 0) {
    const int err = errno;
    throw EFCreateError(Format(ResStr("Cannot create file \"%s\". %s"),
                               {FFullPath, std::string(std::strerror(err))}));
  }
  FTempPath = pattern;
  ::fchmod(FFd, CreationMode());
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
  if (::rename(FTempPath.c_str(), FFullPath.c_str()) != 0) {
    const int err = errno;
    throw EFCreateError(Format(ResStr("Cannot create file \"%s\". %s"),
                               {FFullPath, std::string(std::strerror(err))}));
  }
  FTempPath.clear();
}

}  // namespace orv
