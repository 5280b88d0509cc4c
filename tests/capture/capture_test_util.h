// Helpers shared by the capture tests: a temporary folder, whole-file reads, a file-size
// limit that makes write(2) come up short, and pictures with known content.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/bitmap24.h"

namespace orv::test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "orv-capture-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  size_t Count() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }
};

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// While alive, files of this process cannot grow beyond `bytes`: writes come up short
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FSaved);
    rlimit limited = FSaved;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &FSaved); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit FSaved{};
};

// Sets pixel (x, y), y = 0 being the top row, to the colour red, green, blue.
inline void SetPixel(Bitmap24& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
  uint8_t* p = b.ScanLine(y) + 3 * x;
  p[0] = bl;
  p[1] = g;
  p[2] = r;
}

// Pseudo-random pixels: compress badly, so the encoded file is large.
inline void FillNoise(Bitmap24& b) {
  uint32_t s = 12345;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < 3 * b.Width(); ++x) {
      s = s * 1103515245u + 12345u;
      b.ScanLine(y)[x] = static_cast<uint8_t>(s >> 24);
    }
}

}  // namespace orv::test
