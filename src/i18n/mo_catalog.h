// GNU gettext MO catalogs, read whole and checked against the file before anything is
// trusted: a catalog comes from a folder anyone may drop files into, so a truncated or
// hostile file must be refused, never followed out of bounds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/errors.h"

namespace orv {

// A catalog that is not a usable MO file; Message() names the defect.
class EMoFormatError : public Exception {
  using Exception::Exception;
};

class TMoCatalog {
 public:
  // Files above this size are refused before they are read; real catalogs are far smaller,
  // and the bound keeps the memory a hostile file can make us spend small.
  static constexpr std::size_t kMaxFileSize = 16u << 20;

  // Parses a whole MO file in either byte order. Raises EMoFormatError for a file that is
  // not a sound MO file. Entries whose text is not valid UTF-8 are left out (and counted);
  // the header is kept as it is, since its charset is checked separately.
  static TMoCatalog Parse(std::string_view bytes);
  // Reads and parses a file; EMoFormatError also for a file that cannot be read.
  static TMoCatalog Load(const std::string& path);

  // The translation of `id` (its singular form), or nullptr.
  const std::string* Find(const std::string& id) const;
  // The translation of the empty text: the catalog's header, raw.
  const std::string& Header() const { return FHeader; }
  bool HasHeader() const { return FHasHeader; }
  std::size_t Count() const { return FEntries.size(); }
  std::size_t InvalidUtf8Count() const { return FInvalidUtf8; }

 private:
  std::unordered_map<std::string, std::string> FEntries;
  std::string FHeader;
  bool FHasHeader = false;
  std::size_t FInvalidUtf8 = 0;
};

// True when the header holds a line starting with "Content-Type" and ": " (any letter
// case) whose trimmed value contains "CHARSET=UTF-8" (any letter case).
bool HeaderDeclaresUtf8(std::string_view header);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace orv
