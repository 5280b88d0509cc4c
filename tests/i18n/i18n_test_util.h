// Temporary folders and catalogs made by the real msgfmt for the translation tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "support/test_files.h"

namespace orvtest {

namespace fs = std::filesystem;

// The committed broken catalogs (made by fixtures/make_broken.py), each with its defect.
inline constexpr std::pair<const char*, const char*> kBrokenFixtures[] = {
    {"truncated-header.mo", "the file is shorter than an MO header"},
    {"offsets-past-end.mo", "message 1 lies outside the file"},
    {"huge-count.mo", "the message count 4294967295 does not fit the file"},
    {"no-terminator.mo", "translation 1 has no terminating NUL"},
};

using orv::test::ReadAll;
using orv::test::TempDir;

inline std::string PoHeader(const std::string& charset = "UTF-8") {
  return "msgid \"\"\nmsgstr \"\"\n\"MIME-Version: 1.0\\n\"\n\"Content-Type: text/plain; charset=" +
         charset + "\\n\"\n\"Content-Transfer-Encoding: 8bit\\n\"\n\n";
}

// A .po text from pairs of C-escaped message ids and translations.
inline std::string Po(const std::vector<std::pair<std::string, std::string>>& entries,
                      const std::string& charset = "UTF-8") {
  std::string po = PoHeader(charset);
  for (const auto& [id, text] : entries) po += "msgid \"" + id + "\"\nmsgstr \"" + text + "\"\n\n";
  return po;
}

// Runs msgfmt on a .po file; extra arguments such as "--endianness=big".
inline void Msgfmt(const fs::path& po, const fs::path& mo, std::vector<std::string> extra = {}) {
  fs::create_directories(mo.parent_path());
  std::vector<std::string> args{ORV_MSGFMT, "-o", mo.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(po.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "msgfmt failed for " << po;
}

// Writes `poText` beside the catalog and compiles it to `mo`.
inline void MsgfmtText(const std::string& poText, const fs::path& mo,
                       std::vector<std::string> extra = {}) {
  fs::create_directories(mo.parent_path());
  const fs::path po = fs::path(mo).replace_extension(".po");
  std::ofstream(po, std::ios::binary) << poText;
  Msgfmt(po, mo, std::move(extra));
}

// <folder>/locale/<code>/LC_MESSAGES/<domain>.mo
inline fs::path CatalogPath(const fs::path& folder, const std::string& code,
                            const std::string& domain) {
  return folder / "locale" / code / "LC_MESSAGES" / (domain + ".mo");
}

}  // namespace orvtest
