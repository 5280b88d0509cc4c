#include "capture/picture_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>
#include <xtiffio.h>

namespace orv {

namespace {

// The file, read by position; bytes past its end are never asked for.
class TPictureBytes {
 public:
  explicit TPictureBytes(const std::string& fileName) {
    // Without blocking: a FIFO planted in the picture's place must not stop the run.
    FFd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (FFd < 0) {
      FProblem = std::strerror(errno);
      return;
    }
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
      FProblem = "not a regular file";
      return;
    }
    FSize = static_cast<uint64_t>(st.st_size);
  }
  ~TPictureBytes() {
    if (FFd >= 0) ::close(FFd);
  }
  TPictureBytes(const TPictureBytes&) = delete;
  TPictureBytes& operator=(const TPictureBytes&) = delete;

  bool Open() const { return FProblem.empty(); }
  const std::string& Problem() const { return FProblem; }
  int Fd() const { return FFd; }
  uint64_t Size() const { return FSize; }
  // `count` bytes at `offset`; false when they are not all in the file.
  bool Read(uint64_t offset, void* to, size_t count) const {
    if (offset > FSize || count > FSize - offset) return false;
    auto* p = static_cast<uint8_t*>(to);
    while (count > 0) {
      const ssize_t n = ::pread(FFd, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int FFd = -1;
  uint64_t FSize = 0;
  std::string FProblem;
};

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
uint16_t LittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }

TPictureCheck Broken(std::string problem) { return {std::nullopt, std::move(problem)}; }
TPictureCheck Whole(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
    return Broken("a size of " + std::to_string(width) + " x " + std::to_string(height));
  return {TPictureSize{static_cast<int32_t>(width), static_cast<int32_t>(height)}, {}};
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The chunks are walked by their lengths alone (their data and CRCs are not read), which
// finds a file cut off anywhere: the walk then runs past its end, or never meets IEND.
TPictureCheck CheckPng(const TPictureBytes& file) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  uint8_t head[8 + 8 + 13];
  if (!file.Read(0, head, sizeof head)) return Broken("shorter than a PNG header");
  if (std::memcmp(head, kSignature, 8) != 0) return Broken("no PNG signature");
  if (BigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return Broken("no IHDR chunk first");
  const uint32_t width = BigEndian32(head + 16), height = BigEndian32(head + 20);
  bool data = false;
  for (uint64_t at = 8;;) {
    uint8_t chunk[8];
    if (!file.Read(at, chunk, sizeof chunk)) return Broken("cut off before its IEND chunk");
    const uint32_t length = BigEndian32(chunk);
    if (length > 0x7fffffffu || !IsLetter(chunk[4]) || !IsLetter(chunk[5]) || !IsLetter(chunk[6]) ||
        !IsLetter(chunk[7]))
      return Broken("a broken chunk at byte " + std::to_string(at));
    const uint64_t next = at + 12 + length;
    if (next > file.Size()) return Broken("cut off in a chunk");
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0) data = true;
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
      uint8_t end[12];
      if (!file.Read(at, end, sizeof end) || std::memcmp(end, kIend, sizeof end) != 0)
        return Broken("a broken IEND chunk");
      if (next != file.Size()) return Broken("bytes after its IEND chunk");
      if (!data) return Broken("no IDAT chunk");
      return Whole(width, height);
    }
    at = next;
  }
}

// The segments before the scan are walked to the frame header; the scan's data is not.
TPictureCheck CheckJpeg(const TPictureBytes& file) {
  uint8_t mark[2];
  if (!file.Read(0, mark, 2) || mark[0] != 0xff || mark[1] != 0xd8)
    return Broken("no SOI marker at its start");
  if (file.Size() < 4 || !file.Read(file.Size() - 2, mark, 2) || mark[0] != 0xff || mark[1] != 0xd9)
    return Broken("no EOI marker at its end");
  for (uint64_t at = 2;;) {
    if (!file.Read(at, mark, 2) || mark[0] != 0xff)
      return Broken("a broken segment at byte " + std::to_string(at));
    const uint8_t marker = mark[1];
    if (marker == 0xff) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length of their own
      at += 2;
      continue;
    }
    if (marker == 0xd9 || marker == 0xda) return Broken("no frame header before its scan");
    uint8_t length[2];
    if (!file.Read(at + 2, length, 2) || BigEndian16(length) < 2)
      return Broken("a broken segment at byte " + std::to_string(at));
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      uint8_t header[5];  // precision, height, width
      if (BigEndian16(length) < 2 + sizeof header || !file.Read(at + 4, header, sizeof header))
        return Broken("a broken frame header");
      return Whole(BigEndian16(header + 3), BigEndian16(header + 1));
    }
    at += 2 + BigEndian16(length);
  }
}

// A 14-byte file header and an information header of at least 40 bytes (the format's
// later headers only add to it).
TPictureCheck CheckBmp(const TPictureBytes& file) {
  uint8_t h[54];
  if (!file.Read(0, h, sizeof h)) return Broken("shorter than a BMP header");
  if (h[0] != 'B' || h[1] != 'M') return Broken("no BMP signature");
  if (LittleEndian32(h + 2) != file.Size())
    return Broken("a file header's size of " + std::to_string(LittleEndian32(h + 2)) +
                  " bytes in a file of " + std::to_string(file.Size()));
  const uint32_t pixelsAt = LittleEndian32(h + 10), headerSize = LittleEndian32(h + 14);
  const auto width = static_cast<int32_t>(LittleEndian32(h + 18));
  const auto height = static_cast<int32_t>(LittleEndian32(h + 22));
  const uint16_t planes = LittleEndian16(h + 26), bits = LittleEndian16(h + 28);
  const uint32_t compression = LittleEndian32(h + 30);
  const bool sane =
      headerSize >= 40 && headerSize <= 124 && pixelsAt >= 14 + headerSize &&
      pixelsAt <= file.Size() && planes == 1 && width > 0 && height != 0 && height != INT32_MIN &&
      (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
      compression <= 3;
  if (!sane) return Broken("a broken information header");
  const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  // Uncompressed rows (BI_RGB, BI_BITFIELDS) have a size of their own to hold to.
  if (compression == 0 || compression == 3) {
    const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * bits + 31) / 32 * 4;
    if (rows > (file.Size() - pixelsAt) / rowBytes) return Broken("cut off in its rows");
  }
  return Whole(static_cast<uint32_t>(width), rows);
}

uint64_t Unsigned(const uint8_t* p, int bytes, bool little) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{p[little ? i : bytes - 1 - i]} << (8 * i);
  return value;
}

// The header and the first directory, each entry's values inside the file (libtiff reads
// on past a value it cannot read, as if the tag were not there).
std::string TiffDirectoryProblem(const TPictureBytes& file) {
  uint8_t h[16];
  if (!file.Read(0, h, 8)) return "shorter than a TIFF header";
  const bool little = h[0] == 'I' && h[1] == 'I';
  if (!little && !(h[0] == 'M' && h[1] == 'M')) return "no TIFF header";
  const uint64_t version = Unsigned(h + 2, 2, little);
  if (version != 42 && version != 43) return "no TIFF header";
  const bool big = version == 43;  // BigTIFF: 8-byte offsets and counts
  uint64_t directory = Unsigned(h + 4, 4, little);
  if (big) {
    if (!file.Read(0, h, 16) || Unsigned(h + 4, 2, little) != 8 || Unsigned(h + 6, 2, little) != 0)
      return "no TIFF header";
    directory = Unsigned(h + 8, 8, little);
  }
  const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, inlineBytes = big ? 8 : 4;
  uint8_t count[8];
  if (directory < 8 || !file.Read(directory, count, countBytes))
    return "its directory lies outside the file";
  const uint64_t entries = Unsigned(count, countBytes, little);
  if (entries == 0 || entries > 4096) return "a broken directory";
  std::vector<uint8_t> table(entries * entryBytes + inlineBytes);  // + the next one's offset
  if (!file.Read(directory + countBytes, table.data(), table.size()))
    return "its directory lies outside the file";
  // Bytes of a value of each type (1 BYTE ... 18 IFD8); 0: a type libtiff passes over.
  static constexpr uint8_t kTypeBytes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                             8, 4, 8, 4, 0, 0, 8, 8, 8};
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* e = table.data() + i * entryBytes;
    const uint64_t type = Unsigned(e + 2, 2, little);
    const uint64_t n = Unsigned(e + 4, big ? 8 : 4, little);
    const uint64_t at = Unsigned(e + (big ? 12 : 8), inlineBytes, little);
    uint64_t bytes = 0;
    if (type >= std::size(kTypeBytes) || __builtin_mul_overflow(n, kTypeBytes[type], &bytes))
      continue;
    if (bytes > static_cast<uint64_t>(inlineBytes) &&
        (at > file.Size() || bytes > file.Size() - at))
      return "cut off in its directory's values";
  }
  return {};
}

struct TiffMessages {
  std::string first;
};
int KeepTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto& messages = *static_cast<TiffMessages*>(user);
  if (messages.first.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    messages.first = std::string(module ? module : "libtiff") + ": " + text;
  }
  return 1;
}
int DropTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The first directory is walked here, then read by libtiff; the strips or tiles it names
// must lie inside the file too.
TPictureCheck CheckGeoTiff(const TPictureBytes& file, const std::string& fileName) {
  if (std::string problem = TiffDirectoryProblem(file); !problem.empty()) return Broken(problem);
  // The GeoTIFF tags known by name, as when they are written.
  static std::once_flag tagsKnown;
  std::call_once(tagsKnown, XTIFFInitialize);
  TiffMessages messages;
  const std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepTiffError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), DropTiffWarning, nullptr);
  // A hostile directory must not make libtiff take much memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), 64 << 20);
  const int fd = ::fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0);  // libtiff closes what it is given
  if (fd < 0) return Broken(std::strerror(errno));
  // "m": read, not mapped (a file cut short while mapped would end the process).
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpenExt(fd, fileName.c_str(), "rm", options.get()));
  if (!tif) {
    ::close(fd);
    return Broken(messages.first.empty() ? "no TIFF header and directory" : messages.first);
  }
  TIFF* t = tif.get();
  // libtiff reads on past a tag whose values lie outside the file, saying so.
  if (!messages.first.empty()) return Broken(messages.first);
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height))
    return Broken("no picture size in its directory");
  const uint32_t pieces = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  if (pieces == 0) return Broken("no strips");
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint64_t at = TIFFGetStrileOffset(t, i), count = TIFFGetStrileByteCount(t, i);
    if (at == 0 || count == 0 || at > file.Size() || count > file.Size() - at)
      return Broken("cut off in its strips");
  }
  uint32_t keyCount = 0;  // libtiff writes a 16-bit or 32-bit count: both fit, zeroed
  void* keys = nullptr;
  if (!TIFFGetField(t, TIFFTAG_GEOKEYDIRECTORY, &keyCount, &keys) || !keys)
    return Broken("no GeoTIFF keys");
  return Whole(width, height);
}

// A PDF of ours ends with the update that holds its first page's map: its end, its last
// cross-reference table and the image that table names first are read, not the pages.
TPictureCheck CheckPdf(const TPictureBytes& file) {
  char head[5];
  if (!file.Read(0, head, 5) || std::memcmp(head, "%PDF-", 5) != 0)
    return Broken("no PDF header at its start");
  const uint64_t tailSize = std::min<uint64_t>(file.Size(), 1024);
  std::string tail(tailSize, '\0');
  if (!file.Read(file.Size() - tailSize, tail.data(), tailSize)) return Broken("unreadable");
  // Ours ends so; anything after it, or less, is a file cut off or added to.
  if (tail.size() < 6 || tail.compare(tail.size() - 6, 6, "%%EOF\n") != 0)
    return Broken("no %%EOF at its end");
  const size_t sx = tail.rfind("startxref");
  if (sx == std::string::npos) return Broken("no startxref at its end");
  const uint64_t xref = std::strtoull(tail.c_str() + sx + 9, nullptr, 10);
  std::string table(256, '\0');
  if (xref >= file.Size()) return Broken("its startxref lies beyond its end");
  table.resize(std::min<uint64_t>(table.size(), file.Size() - xref));
  if (!file.Read(xref, table.data(), table.size()) || table.compare(0, 4, "xref") != 0)
    return Broken("no cross-reference table where its startxref says");
  // "xref", "0 1", the free entry, then the map image: "N 1", its offset.
  size_t at = table.find("65535 f");
  if (at == std::string::npos || (at = table.find('\n', at)) == std::string::npos ||
      (at = table.find('\n', at + 1)) == std::string::npos)
    return Broken("not a PDF of map pages");
  const uint64_t image = std::strtoull(table.c_str() + at + 1, nullptr, 10);
  std::string dict(400, '\0');
  if (image >= file.Size()) return Broken("its map lies beyond its end");
  dict.resize(std::min<uint64_t>(dict.size(), file.Size() - image));
  if (!file.Read(image, dict.data(), dict.size())) return Broken("unreadable");
  const size_t w = dict.find("/Subtype /Image /Width "), h = dict.find("/Height ");
  if (w == std::string::npos || h == std::string::npos) return Broken("no map image");
  return Whole(std::strtoull(dict.c_str() + w + 23, nullptr, 10),
               std::strtoull(dict.c_str() + h + 8, nullptr, 10));
}

}  // namespace

TPictureCheck CheckPictureFile(const std::string& fileName, OutputFormat format) {
  const TPictureBytes file(fileName);
  if (!file.Open()) return Broken(file.Problem());
  if (file.Size() == 0) return Broken("empty");
  switch (format) {
    case OutputFormat::Png:
      return CheckPng(file);
    case OutputFormat::JpegHigh:
    case OutputFormat::JpegMiddle:
    case OutputFormat::JpegLow:
      return CheckJpeg(file);
    case OutputFormat::Bmp:
      return CheckBmp(file);
    case OutputFormat::GeoTiff:
    case OutputFormat::Cog:
    case OutputFormat::CogJpeg:
      return CheckGeoTiff(file, fileName);
    case OutputFormat::Pdf:
    case OutputFormat::PdfJpegHigh:
    case OutputFormat::PdfJpegMiddle:
    case OutputFormat::PdfJpegLow:
      return CheckPdf(file);
  }
  return Broken("an unknown format");
}

}  // namespace orv
