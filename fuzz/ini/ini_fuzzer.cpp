// Parses any bytes as a settings file, reads every section's keys and values, writes a key
// into an existing section and into a new one, and checks that the written text reads back:
// the written values arrive, every value read before is unchanged, and writing the text
// again without changes gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "settings/inifile.h"

namespace {

// No stored value can hold a line break, so this default shows a key that was not found.
const std::string kMissing = "\n";

void Check(bool condition) {
  if (!condition) std::abort();
}

using Reads = std::vector<std::pair<std::pair<std::string, std::string>, std::string>>;

Reads ReadEverything(const orv::TIniDocument& doc) {
  Reads reads;
  for (const std::string& section : doc.SectionNames()) {
    for (const std::string& key : doc.ReadSectionKeys(section)) {
      std::string value = doc.ReadString(section, key, kMissing);
      Check(value != kMissing);
      Check(value.size() < orv::TIniDocument::kValueBufferSize);
      reads.push_back({{section, key}, std::move(value)});
    }
  }
  return reads;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool ReadsBack(const orv::TIniDocument& doc, const std::string& section, const std::string& key,
               const std::string& written) {
  std::string stored = written;
  for (char& c : stored)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  const std::string got = doc.ReadString(section, key, kMissing);
  if (stored.size() < orv::TIniDocument::kValueBufferSize) return got == stored;
  return got.size() + 4 >= orv::TIniDocument::kValueBufferSize &&
         stored.compare(0, got.size(), got) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orv::TIniDocument doc(text);
  Check(doc.Complete());
  const Reads before = ReadEverything(doc);
  Check(doc.ToText() == text);  // nothing written: every byte stays

  const std::string value = text.substr(0, 96);
  std::string section;
  for (const std::string& name : doc.SectionNames())
    if (!name.empty()) {
      section = name;
      break;
    }
  const std::string fuzzKey = "FuzzKey";
  if (!section.empty()) {
    try {
      doc.WriteString(section, fuzzKey, value);
    } catch (const orv::Exception&) {
      Check(false);  // names read from a file can always be written
    }
  }
  doc.WriteString("Fuzz Section", "Added", value);

  const std::string written = doc.ToText();
  const orv::TIniDocument again(written);
  if (!section.empty()) Check(ReadsBack(again, section, fuzzKey, value));
  Check(ReadsBack(again, "Fuzz Section", "Added", value));
  for (const auto& [where, old] : before) {
    const bool rewritten =
        (SameName(where.first, section) && SameName(where.second, fuzzKey)) ||
        (SameName(where.first, "Fuzz Section") && SameName(where.second, "Added"));
    if (!rewritten) Check(again.ReadString(where.first, where.second, kMissing) == old);
  }
  Check(again.ToText() == written);
  return 0;
}
