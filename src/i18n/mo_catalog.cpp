#include "i18n/mo_catalog.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orv {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderSize = 28;

class TReader {
 public:
  TReader(std::string_view bytes, bool bigEndian) : FBytes(bytes), FBigEndian(bigEndian) {}

  // Callers have checked that [at, at + 4) lies inside the file.
  uint32_t U32(uint64_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data() + at);
    if (FBigEndian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }

  // String number `index` of the table at `table`: its (length, offset) descriptor must
  // point inside the file, and the byte after the text must be its NUL terminator.
  std::string_view String(uint64_t table, uint32_t index, const char* what) const {
    const uint64_t at = table + uint64_t(index) * 8;
    const uint64_t length = U32(at);
    const uint64_t offset = U32(at + 4);
    if (offset + length >= FBytes.size())  // the terminator must be inside too
      throw EMoFormatError(std::string(what) + " " + std::to_string(index) +
                           " lies outside the file");
    if (FBytes[offset + length] != '\0')
      throw EMoFormatError(std::string(what) + " " + std::to_string(index) +
                           " has no terminating NUL");
    return FBytes.substr(offset, length);
  }

 private:
  std::string_view FBytes;
  bool FBigEndian;
};

// Plural entries hold their forms separated by NULs; a plain lookup uses the first.
std::string_view FirstForm(std::string_view s) {
  const auto nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Upper(s[i]) != Upper(prefix[i])) return false;
  return true;
}

}  // namespace

TMoCatalog TMoCatalog::Parse(std::string_view bytes) {
  if (bytes.size() > kMaxFileSize) throw EMoFormatError("the file is larger than 16 MiB");
  if (bytes.size() < kHeaderSize) throw EMoFormatError("the file is shorter than an MO header");

  uint32_t magic;
  std::memcpy(&magic, bytes.data(), 4);
  // The magic number read in our own byte order tells the file's byte order.
  const bool sameOrder = magic == kMagic;
  if (!sameOrder && magic != kMagicSwapped)
    throw EMoFormatError("not an MO file (bad magic number)");
  const bool hostBigEndian = std::endian::native == std::endian::big;
  const TReader r(bytes, sameOrder ? hostBigEndian : !hostBigEndian);

  const uint32_t revision = r.U32(4);
  if (revision >> 16 != 0)
    throw EMoFormatError("unsupported MO revision " + std::to_string(revision >> 16) + "." +
                         std::to_string(revision & 0xffff));
  const uint64_t count = r.U32(8);
  const uint64_t originals = r.U32(12);
  const uint64_t translations = r.U32(16);
  const uint64_t hashSize = r.U32(20);
  const uint64_t hashOffset = r.U32(24);

  // Every entry needs 8 bytes in each table, so a count the file cannot hold is refused
  // before anything is allocated for it. All sums are in 64 bits and cannot wrap.
  if (count > bytes.size() / 8)
    throw EMoFormatError("the message count " + std::to_string(count) + " does not fit the file");
  if (originals + count * 8 > bytes.size())
    throw EMoFormatError("the message table lies outside the file");
  if (translations + count * 8 > bytes.size())
    throw EMoFormatError("the translation table lies outside the file");
  if (hashSize != 0 && hashOffset + hashSize * 4 > bytes.size())
    throw EMoFormatError("the hash table lies outside the file");

  // Descriptors may point at the same bytes, so a small file could otherwise name far
  // more text than it holds and be copied, hashed and checked over and over. A sound
  // catalog stores each text once; twice the file size leaves room for shared texts.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    total +=
        r.String(originals, i, "message").size() + r.String(translations, i, "translation").size();
  if (total > 2 * uint64_t(bytes.size()))
    throw EMoFormatError("the texts add up to more than twice the file size");

  TMoCatalog catalog;
  catalog.FEntries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view id = r.String(originals, i, "message");
    const std::string_view text = r.String(translations, i, "translation");
    if (id.empty()) {
      if (!catalog.FHasHeader) {
        catalog.FHeader.assign(text);
        catalog.FHasHeader = true;
      }
      continue;
    }
    const std::string_view key = FirstForm(id);
    const std::string_view value = FirstForm(text);
    if (!IsValidUtf8(id) || !IsValidUtf8(text)) {
      ++catalog.FInvalidUtf8;
      continue;
    }
    catalog.FEntries.emplace(std::string(key), std::string(value));  // the first one wins
  }
  return catalog;
}

TMoCatalog TMoCatalog::Load(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw EMoFormatError(std::string("cannot read the file: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw EMoFormatError("not a regular file");
  if (uint64_t(st.st_size) > kMaxFileSize) throw EMoFormatError("the file is larger than 16 MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EMoFormatError(std::string("cannot read the file: ") + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EMoFormatError("cannot read the file");
  return Parse(bytes);
}

const std::string* TMoCatalog::Find(const std::string& id) const {
  const auto it = FEntries.find(id);
  return it == FEntries.end() ? nullptr : &it->second;
}

bool HeaderDeclaresUtf8(std::string_view header) {
  constexpr std::string_view kName = "Content-Type";
  constexpr std::string_view kNeedle = "CHARSET=UTF-8";
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(start, end - start);
    if (StartsWithNoCase(line, kName) && line.substr(kName.size()).starts_with(": ")) {
      std::string value;
      for (char c : line.substr(kName.size() + 2)) value += Upper(c);
      if (value.find(kNeedle) != std::string::npos) return true;  // trimming cannot matter
    }
    start = end + 1;
  }
  return false;
}

bool IsValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
      extra = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte out of place, or a lead byte never valid
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3f);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace orv
