#include "inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "common/convert.h"
#include "common/errors.h"
#include "common/format.h"
#include "settings/settings_location.h"

namespace orv {

namespace {

// Larger files are not read at all (and so never written back): a settings file of this
// size is not one this program made.
constexpr size_t kMaxFileSize = size_t{256} << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What a stored value reads as: trimmed, outer matching quotes removed, cut to what the
// 2048-byte read buffer holds. The cut backs off to the start of a UTF-8 sequence that it
// would otherwise split, so the text stays valid UTF-8.
std::string DecodeValue(std::string_view stored) {
  std::string_view v = Trim(stored);
  if (v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back()) v = v.substr(1, v.size() - 2);
  constexpr size_t kMax = TIniDocument::kValueBufferSize - 1;
  if (v.size() > kMax) {
    size_t cut = kMax;
    size_t i = cut;
    while (i > 0 && cut - i < 3 && (static_cast<uint8_t>(v[i]) & 0xC0) == 0x80) --i;
    if (i < cut && static_cast<uint8_t>(v[i]) >= 0xC0) cut = i;
    v = v.substr(0, cut);
  }
  return std::string(v);
}

std::string EncodeValue(std::string_view value) {
  std::string stored(value);
  for (char& c : stored)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  const bool needsQuotes =
      !stored.empty() &&
      (IsBlank(stored.front()) || IsBlank(stored.back()) ||
       (stored.size() >= 2 && IsQuote(stored.front()) && stored.front() == stored.back()));
  if (needsQuotes) stored = '"' + stored + '"';
  return stored;
}

// Writes pieces to a stream and remembers how the output ends, to place new lines.
class TTextSink {
 public:
  explicit TTextSink(TStream& stream) : FStream(stream) {}

  void Put(std::string_view s) {
    if (s.empty()) return;
    FStream.WriteBuffer(s.data(), s.size());
    FSize += s.size();
    if (s.size() >= sizeof(FTail)) {
      std::memcpy(FTail, s.data() + s.size() - sizeof(FTail), sizeof(FTail));
    } else {
      std::memmove(FTail, FTail + s.size(), sizeof(FTail) - s.size());
      std::memcpy(FTail + sizeof(FTail) - s.size(), s.data(), s.size());
    }
  }
  size_t Size() const { return FSize; }
  bool EndsWithLineEnd() const { return FSize > 0 && IsEol(Back(0)); }
  // True when the output ends with a line end that closes an empty line.
  bool EndsWithBlankLine() const {
    if (!EndsWithLineEnd()) return false;
    const size_t eol = (FSize >= 2 && Back(1) == '\r' && Back(0) == '\n') ? 2 : 1;
    return FSize == eol || IsEol(Back(eol));
  }

 private:
  static bool IsEol(char c) { return c == '\n' || c == '\r'; }
  char Back(size_t i) const { return FTail[sizeof(FTail) - 1 - i]; }

  TStream& FStream;
  size_t FSize = 0;
  char FTail[4] = {};
};

}  // namespace

TIniDocument::TIniDocument(std::string text) : FText(std::move(text)) { Parse(); }

void TIniDocument::Parse() {
  const char* data = FText.data();
  const size_t n = FText.size();
  // A byte order mark in front of the first line is not part of its content.
  const size_t bom = (n >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) ? 3 : 0;
  bool lineEndSeen = false;
  size_t entries = 0;
  // Past the entry limit the rest of the text is not read (and Complete() says so).
  auto roomForEntry = [&] {
    if (entries == kMaxEntries) FComplete = false;
    return ++entries <= kMaxEntries;
  };
  size_t pos = 0;
  while (pos < n) {
    const size_t contentStart = pos == 0 ? bom : pos;
    // The line ends at the first LF or CR, whichever comes first.
    const void* lf = std::memchr(data + contentStart, '\n', n - contentStart);
    size_t eolStart = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : n;
    if (const void* cr = std::memchr(data + contentStart, '\r', eolStart - contentStart))
      eolStart = static_cast<size_t>(static_cast<const char*>(cr) - data);
    size_t lineEnd = eolStart;
    if (lineEnd < n) {
      lineEnd += (data[lineEnd] == '\r' && lineEnd + 1 < n && data[lineEnd + 1] == '\n') ? 2 : 1;
      if (!lineEndSeen) {
        FNewLineEnd.assign(data + eolStart, lineEnd - eolStart);
        lineEndSeen = true;
      }
    }
    const void* nul = std::memchr(data + contentStart, '\0', eolStart - contentStart);
    const size_t contentEnd =
        nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : eolStart;
    size_t s = contentStart;
    while (s < contentEnd && IsBlank(data[s])) ++s;

    if (s < contentEnd && (data[s] == '[' || (data[s] != ';' && !FSections.empty()))) {
      if (data[s] == '[') {
        if (!roomForEntry()) return;
        const std::string_view inner(data + s + 1, contentEnd - s - 1);
        TSection section;
        section.name = std::string(Trim(inner.substr(0, inner.find(']'))));
        section.headerLineEnd = lineEnd;
        FSections.push_back(std::move(section));
      } else if (const void* eq = std::memchr(data + s, '=', contentEnd - s)) {
        const size_t eqPos = static_cast<size_t>(static_cast<const char*>(eq) - data);
        size_t nameEnd = eqPos;
        while (nameEnd > s && IsBlank(data[nameEnd - 1])) --nameEnd;
        if (nameEnd > s) {
          if (!roomForEntry()) return;
          size_t valueStart = eqPos + 1;
          while (valueStart < contentEnd && IsBlank(data[valueStart])) ++valueStart;
          FSections.back().keys.push_back(
              TKeyLine{s, nameEnd - s, valueStart, contentEnd, eolStart, lineEnd});
        }
      }
    }
    pos = lineEnd;
  }
}

const TIniDocument::TSection* TIniDocument::FindSection(std::string_view name) const {
  name = Trim(name);
  if (name.empty()) return nullptr;
  for (const TSection& section : FSections)
    if (SameName(section.name, name)) return &section;
  return nullptr;
}

std::string_view TIniDocument::KeyName(const TKeyLine& key) const {
  return std::string_view(FText).substr(key.nameStart, key.nameLength);
}

std::string_view TIniDocument::StoredValue(const TKeyLine& key) const {
  if (key.replacement >= 0) return FReplacements[static_cast<size_t>(key.replacement)];
  return std::string_view(FText).substr(key.valueStart, key.contentEnd - key.valueStart);
}

std::vector<std::string> TIniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const TSection& section : FSections) names.push_back(section.name);
  return names;
}

std::vector<std::string> TIniDocument::ReadSectionKeys(std::string_view section) const {
  std::vector<std::string> names;
  const TSection* found = FindSection(section);
  if (!found) return names;
  size_t used = 0;
  auto fits = [&](std::string_view name) {
    if (used + name.size() + 1 > kKeyListBufferSize) return false;
    used += name.size() + 1;
    names.emplace_back(name);
    return true;
  };
  for (const TKeyLine& key : found->keys)
    if (!fits(KeyName(key))) return names;
  for (const TAddedKey& key : found->added)
    if (!fits(key.name)) return names;
  return names;
}

std::string TIniDocument::ReadString(std::string_view section, std::string_view key,
                                     const std::string& defaultValue) const {
  const TSection* found = FindSection(section);
  key = Trim(key);
  if (!found || key.empty()) return defaultValue;
  for (const TKeyLine& line : found->keys)
    if (SameName(KeyName(line), key)) return DecodeValue(StoredValue(line));
  for (const TAddedKey& added : found->added)
    if (SameName(added.name, key)) return DecodeValue(added.stored);
  return defaultValue;
}

bool TIniDocument::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || HasLineBreakOrNul(section) || section.find(']') != section.npos)
    throw Exception("Invalid settings section name \"" + std::string(section) + "\"");
  if (key.empty() || HasLineBreakOrNul(key) || key.find('=') != key.npos || key.front() == ';' ||
      key.front() == '[')
    throw Exception("Invalid settings key name \"" + std::string(key) + "\"");
  std::string stored = EncodeValue(value);

  TSection* target = const_cast<TSection*>(FindSection(section));
  if (!target) {
    TSection added;
    added.name = std::string(section);
    added.isNew = true;
    added.added.push_back(TAddedKey{std::string(key), std::move(stored)});
    FSections.push_back(std::move(added));
    return true;
  }
  for (TKeyLine& line : target->keys) {
    if (!SameName(KeyName(line), key)) continue;
    if (line.replacement >= 0) {
      std::string& current = FReplacements[static_cast<size_t>(line.replacement)];
      if (current == stored) return false;
      current = std::move(stored);
      return true;
    }
    // Anything after a NUL byte up to the line end goes too: it was never part of the value.
    if (std::string_view(FText).substr(line.valueStart, line.eolStart - line.valueStart) == stored)
      return false;
    line.replacement = static_cast<int32_t>(FReplacements.size());
    FReplacements.push_back(std::move(stored));
    return true;
  }
  for (TAddedKey& added : target->added) {
    if (!SameName(added.name, key)) continue;
    if (added.stored == stored) return false;
    added.stored = std::move(stored);
    return true;
  }
  target->added.push_back(TAddedKey{std::string(key), std::move(stored)});
  return true;
}

void TIniDocument::SaveToStream(TStream& stream) const {
  TTextSink out(stream);
  const std::string_view text(FText);
  size_t pos = 0;
  auto putAdded = [&](const TSection& section) {
    for (const TAddedKey& key : section.added) {
      out.Put(key.name);
      out.Put("=");
      out.Put(key.stored);
      out.Put(FNewLineEnd);
    }
  };
  for (const TSection& section : FSections) {
    if (section.isNew) continue;
    for (const TKeyLine& key : section.keys) {
      if (key.replacement < 0) continue;
      out.Put(text.substr(pos, key.valueStart - pos));
      out.Put(FReplacements[static_cast<size_t>(key.replacement)]);
      pos = key.eolStart;
    }
    if (!section.added.empty()) {
      const size_t at = section.keys.empty() ? section.headerLineEnd : section.keys.back().lineEnd;
      out.Put(text.substr(pos, at - pos));
      pos = at;
      if (!out.EndsWithLineEnd()) out.Put(FNewLineEnd);  // the file's last line had none
      putAdded(section);
    }
  }
  out.Put(text.substr(pos));
  for (const TSection& section : FSections) {
    if (!section.isNew) continue;
    if (out.Size() > 0) {
      if (!out.EndsWithLineEnd()) out.Put(FNewLineEnd);
      if (!out.EndsWithBlankLine()) out.Put(FNewLineEnd);
    }
    out.Put("[");
    out.Put(section.name);
    out.Put("]");
    out.Put(FNewLineEnd);
    putAdded(section);
  }
}

std::string TIniDocument::ToText() const {
  TMemoryStream stream;
  SaveToStream(stream);
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

namespace {

// Reads a whole regular file. Returns false when it exists but cannot be read whole.
bool ReadWholeFile(const std::string& path, std::string& text) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= kMaxFileSize;
  try {
    // Read straight into the text; one byte more than the size shows a file that grew.
    size_t used = 0;
    if (ok) text.resize(static_cast<size_t>(st.st_size) + 1);
    while (ok) {
      if (used == text.size()) text.resize(text.size() + 65536);
      const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      used += static_cast<size_t>(got);
      if (used > kMaxFileSize) ok = false;
    }
    text.resize(used);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ::close(fd);
  if (!ok) text.clear();
  return ok;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : FFullPath(ExpandFileName(fileName)) {
  std::string text;
  FReadable = ReadWholeFile(FFullPath, text);
  FDocument = TIniDocument(std::move(text));
}

TIniFile::~TIniFile() {
  try {
    UpdateFile();
  } catch (...) {
    // The caller has had its chance to see the error through UpdateFile().
  }
}

std::vector<std::string> TIniFile::ReadSectionKeys(const std::string& section) const {
  return FDocument.ReadSectionKeys(section);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  return FDocument.ReadString(section, key, defaultValue);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
  return IntOrDefault(FDocument.ReadString(section, key, std::string()), defaultValue);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  if (FDocument.WriteString(section, key, value)) FDirty = true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::RaiseWriteError() const {
  throw EWriteError(Format(ResStr("Unable to write to %s"), {FFullPath}));
}

void TIniFile::UpdateFile() {
  if (!FDirty) return;
  // A file that was not read whole would lose what was not read.
  if (!FReadable || !FDocument.Complete()) RaiseWriteError();

  namespace fs = std::filesystem;
  std::string target = FFullPath;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    // Replace the file the link points to, not the link.
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved.string();
  }
  // A settings file in the user's configuration folder may be written before that folder
  // exists; say so when it cannot be made, rather than only that the file failed.
  const fs::path folder = fs::path(target).parent_path();
  if (!folder.empty() && !fs::exists(folder, ec)) {
    std::string reason;
    if (!CreateSettingsFolder(folder.string(), reason))
      throw EWriteError(
          Format(ResStr("Unable to write to %s: the folder %s cannot be created (%s)"),
                 {FFullPath, folder.string(), reason}));
  }
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  // A file made read-only is left alone, although its folder would let us replace it.
  if (existed && ::access(target.c_str(), W_OK) != 0) RaiseWriteError();
  try {
    TSafeFileStream stream(target);
    FDocument.SaveToStream(stream);
    stream.Commit();
  } catch (const Exception&) {
    RaiseWriteError();
  } catch (const std::bad_alloc&) {
    RaiseWriteError();
  }
  if (existed) ::chmod(target.c_str(), st.st_mode & 07777);
  FDirty = false;
}

}  // namespace orv
