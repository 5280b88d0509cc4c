// The settings file: an INI text of [Section] header lines and Key=Value lines.
//
// Reading follows the rules the program's settings have always had: section and key names
// match without regard to ASCII letter case; blanks around names and values are trimmed; a
// value in matching double or single quotes loses them; a value arrives with at most 2047
// bytes; a section's key names are listed in file order as far as they fit a 16384-byte
// list (each name counted with one terminating byte). The first section of a name and the
// first key of a name within it are the ones that count.
//
// Damaged text never stops the reader. Lines end with LF, CR LF or a lone CR; a NUL byte
// ends the content of its line (the rest of that line is ignored but kept); lines before
// the first section, lines starting with ";" and lines without "=" (or with nothing before
// it) are kept but are not keys.
//
// Writing changes only what it must: an existing key gets its new value in place, every
// other byte of the file (comments, blank lines, line ends, junk) stays as it was; a new
// key goes after the last key of its section; a new section is appended at the end of the
// file, after a blank line. New lines use the file's first line end, or LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/filestream.h"

namespace orv {

// The parsed text of one settings file with its pending changes; no file access.
class TIniDocument {
 public:
  static constexpr size_t kValueBufferSize = 2048;
  static constexpr size_t kKeyListBufferSize = 16384;
  // Sections plus key lines that one document indexes. A text with more is read only up to
  // there and reports Complete() == false, so that it is never written back in part.
  static constexpr size_t kMaxEntries = size_t{1} << 20;

  TIniDocument() = default;
  explicit TIniDocument(std::string text);

  // Section names in file order, sections written since included.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> ReadSectionKeys(std::string_view section) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue) const;
  // Returns true when the text changed. Line breaks and NUL bytes in the value become
  // blanks; a value that would not read back as written (outer blanks, outer quotes) is
  // stored in double quotes. Raises orv::Exception for a section or key name that cannot
  // be stored (empty, line breaks, "]" in a section, "=" in a key, a key starting with
  // ";" or "[").
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  // False when the text had more entries than kMaxEntries.
  bool Complete() const { return FComplete; }

  void SaveToStream(TStream& stream) const;
  std::string ToText() const;

 private:
  struct TKeyLine {
    size_t nameStart;
    size_t nameLength;
    size_t valueStart;         // after "=" and the blanks that follow it
    size_t contentEnd;         // the line end or the first NUL byte
    size_t eolStart;           // where the line end begins
    size_t lineEnd;            // after the line end
    int32_t replacement = -1;  // index into FReplacements once written
  };
  struct TAddedKey {
    std::string name;
    std::string stored;  // the text after "="
  };
  struct TSection {
    std::string name;
    bool isNew = false;
    size_t headerLineEnd = 0;  // after the header line's line end
    std::vector<TKeyLine> keys;
    std::vector<TAddedKey> added;
  };

  void Parse();
  const TSection* FindSection(std::string_view name) const;
  std::string_view StoredValue(const TKeyLine& key) const;
  std::string_view KeyName(const TKeyLine& key) const;

  std::string FText;
  std::string FNewLineEnd = "\n";
  std::vector<TSection> FSections;
  std::vector<std::string> FReplacements;
  bool FComplete = true;
};

// A settings file on disk. The constructor reads the file whole; a missing file is an
// empty one. Changes are kept in memory and written by UpdateFile(), and by the
// destructor when some are pending (errors there are swallowed, so call UpdateFile()).
// The file is replaced atomically: a failed write raises EWriteError
// "Unable to write to <full path>" and leaves the old file as it was. A missing folder of
// the file is created first; when that fails the message names the folder and the reason.
class TIniFile {
 public:
  explicit TIniFile(const std::string& fileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  std::vector<std::string> ReadSectionKeys(const std::string& section) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  int32_t ReadInteger(const std::string& section, const std::string& key,
                      int32_t defaultValue) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void UpdateFile();

  const std::string& FileName() const { return FFullPath; }

 private:
  [[noreturn]] void RaiseWriteError() const;

  std::string FFullPath;
  TIniDocument FDocument;
  bool FReadable = true;  // false when an existing file could not be read whole
  bool FDirty = false;
};

// The settings file for an executable, by the rule in settings_location.h: beside the
// program while its folder can be written, else in the user's configuration folder (which
// may then be created and given a copy of the file beside the program). Both front ends
// read and write the file this names.
std::string SettingsFileName(const std::string& executablePath);

}  // namespace orv
