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
#include "support/test_files.h"

namespace orv::test {

namespace fs = std::filesystem;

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
