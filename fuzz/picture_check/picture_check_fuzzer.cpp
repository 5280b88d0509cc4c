// The picture check over any file in a picture's place (what --resume reads from an output
// folder that others may write). The first byte picks the format (png, jpg, bmp, tif, pdf
// by its value modulo 5), the rest is the file. Nothing may crash, hang or read past the
// file; a file told whole has a size above 0 and the frame of its format at its start and
// end.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/picture_check.h"

namespace {

using namespace orv;

void Check(bool condition) {
  if (!condition) std::abort();
}

// One file of this process, written anew for each input.
const std::string& FileName() {
  static const std::string name = [] {
    char t[] = "/tmp/orv-picture-check-XXXXXX";
    const int fd = ::mkstemp(t);
    Check(fd >= 0);
    ::close(fd);
    static std::string made = t;
    std::atexit([] { ::unlink(made.c_str()); });
    return made;
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr OutputFormat kFormats[] = {OutputFormat::Png, OutputFormat::JpegHigh,
                                              OutputFormat::Bmp, OutputFormat::GeoTiff,
                                              OutputFormat::Pdf};
  const OutputFormat format = kFormats[data[0] % 5];
  const uint8_t* file = data + 1;
  const size_t bytes = size - 1;
  FILE* out = std::fopen(FileName().c_str(), "wb");
  Check(out && std::fwrite(file, 1, bytes, out) == bytes && std::fclose(out) == 0);
  const TPictureCheck check = CheckPictureFile(FileName(), format);
  Check(check.size.has_value() == check.problem.empty());
  if (!check.size) return 0;
  Check(check.size->width > 0 && check.size->height > 0);
  switch (format) {
    case OutputFormat::Png:
      Check(bytes >= 12 && std::memcmp(file, "\x89PNG", 4) == 0 &&
            std::memcmp(file + bytes - 8, "IEND", 4) == 0);
      break;
    case OutputFormat::JpegHigh:
      Check(bytes >= 4 && file[0] == 0xff && file[1] == 0xd8 && file[bytes - 2] == 0xff &&
            file[bytes - 1] == 0xd9);
      break;
    case OutputFormat::Bmp:
      Check(bytes >= 54 && file[0] == 'B' && file[1] == 'M' &&
            (file[2] | file[3] << 8 | file[4] << 16 | uint32_t{file[5]} << 24) == bytes);
      break;
    case OutputFormat::Pdf:
      Check(bytes >= 11 && std::memcmp(file, "%PDF-", 5) == 0 &&
            std::memcmp(file + bytes - 6, "%%EOF\n", 6) == 0);
      break;
    default:
      Check(bytes >= 8 && (std::memcmp(file, "II", 2) == 0 || std::memcmp(file, "MM", 2) == 0));
      break;
  }
  return 0;
}
