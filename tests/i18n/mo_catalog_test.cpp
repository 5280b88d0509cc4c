#include <cstring>
#include <functional>

#include "i18n/mo_catalog.h"
#include "i18n_test_util.h"

using namespace orv;
using namespace orvtest;

namespace {
const fs::path kFixtures = ORV_I18N_FIXTURES;

std::string ValidCatalog(const TempDir& dir, const std::string& endianness) {
  const fs::path mo = dir.path / ("valid-" + endianness + ".mo");
  Msgfmt(kFixtures / "valid.po", mo, {"--endianness=" + endianness});
  return ReadAll(mo);
}

void Put32(std::string& bytes, std::size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
}  // namespace

TEST(MoCatalog, ReadsBothByteOrders) {
  TempDir dir;
  for (const std::string order : {"little", "big"}) {
    SCOPED_TRACE(order);
    const TMoCatalog c = TMoCatalog::Parse(ValidCatalog(dir, order));
    ASSERT_NE(c.Find("Save Image"), nullptr);
    EXPECT_EQ(*c.Find("Save Image"), "Bild speichern");
    EXPECT_EQ(*c.Find("Line one\nLine two"), "Zeile eins\nZeile zwei");
    EXPECT_EQ(*c.Find("%d file"), "%d Datei");  // a plural entry gives its first form
    EXPECT_EQ(*c.Find("Open"), "Öffnen");       // not the entry with a context
    EXPECT_EQ(c.Find(""), nullptr);             // the header is no translation
    EXPECT_EQ(c.Find("Not there"), nullptr);
    EXPECT_TRUE(c.HasHeader());
    EXPECT_TRUE(HeaderDeclaresUtf8(c.Header()));
    EXPECT_EQ(c.InvalidUtf8Count(), 0u);
  }
}

// Each committed fixture is named after its defect (made by fixtures/make_broken.py).
TEST(MoCatalog, RefusesBrokenFixtures) {
  for (const auto& [file, defect] : kBrokenFixtures) {
    SCOPED_TRACE(file);
    try {
      TMoCatalog::Load((kFixtures / file).string());
      ADD_FAILURE() << "accepted";
    } catch (const EMoFormatError& e) {
      EXPECT_EQ(e.Message(), defect);
    }
  }
}

TEST(MoCatalog, IgnoresOnlyTheEntryWithInvalidUtf8) {
  const TMoCatalog c = TMoCatalog::Load((kFixtures / "invalid-utf8.mo").string());
  EXPECT_EQ(c.InvalidUtf8Count(), 1u);
  EXPECT_EQ(c.Find("Save Image"), nullptr);
  ASSERT_NE(c.Find("Width:"), nullptr);
  EXPECT_EQ(*c.Find("Width:"), "Breite:");
}

// Header fields changed in a valid little-endian catalog; the offsets near 2^32 would wrap
// in 32-bit arithmetic.
TEST(MoCatalog, RefusesHostileHeaders) {
  TempDir dir;
  const std::string valid = ValidCatalog(dir, "little");
  const struct {
    const char* name;
    std::function<void(std::string&)> change;
    const char* defect;
  } cases[] = {
      {"bad magic", [](std::string& b) { Put32(b, 0, 0x12345678); },
       "not an MO file (bad magic number)"},
      {"major revision 1", [](std::string& b) { Put32(b, 4, 0x10000); },
       "unsupported MO revision 1.0"},
      {"message table wraps", [](std::string& b) { Put32(b, 12, 0xfffffff8); },
       "the message table lies outside the file"},
      {"translation table past end", [](std::string& b) { Put32(b, 16, uint32_t(b.size())); },
       "the translation table lies outside the file"},
      {"hash table wraps", [](std::string& b) { Put32(b, 24, 0xfffffffc); },
       "the hash table lies outside the file"},
      {"string length wraps",
       [](std::string& b) {
         uint32_t table;
         std::memcpy(&table, &b[12], 4);
         Put32(b, table, 0xffffffff);
       },
       "message 0 lies outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = valid;
    c.change(bytes);
    try {
      TMoCatalog::Parse(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const EMoFormatError& e) {
      EXPECT_EQ(e.Message(), c.defect);
    }
  }
  // Minor revisions and tables that overlap are fine while every entry stays in bounds.
  std::string bytes = valid;
  Put32(bytes, 4, 1);
  // translations read from the same table as the ids
  std::memcpy(&bytes[16], &bytes[12], 4);
  const TMoCatalog c = TMoCatalog::Parse(bytes);
  EXPECT_EQ(*c.Find("Save Image"), "Save Image");
}

// Many descriptors naming the same long text, and a file too big to read at all: both
// would let a small or sparse file cost far more memory and time than it is worth.
TEST(MoCatalog, RefusesAmplifyingAndOversizedFiles) {
  constexpr uint32_t kCount = 64, kTable = 28, kText = kTable + kCount * 8, kLength = 400;
  std::string bytes(kText + kLength + 1, 'a');
  bytes.back() = '\0';
  const uint32_t header[] = {0x950412de, 0, kCount, kTable, kTable, 0, 0};
  for (int i = 0; i < 7; ++i) Put32(bytes, i * 4, header[i]);
  for (uint32_t i = 0; i < kCount; ++i) {
    Put32(bytes, kTable + i * 8, kLength);
    Put32(bytes, kTable + i * 8 + 4, kText);
  }
  try {
    TMoCatalog::Parse(bytes);
    ADD_FAILURE() << "accepted";
  } catch (const EMoFormatError& e) {
    EXPECT_EQ(e.Message(), "the texts add up to more than twice the file size");
  }

  TempDir dir;
  const fs::path big = dir.path / "big.mo";
  std::ofstream(big).close();
  fs::resize_file(big, TMoCatalog::kMaxFileSize + 1);  // sparse: costs no disk
  try {
    TMoCatalog::Load(big.string());
    ADD_FAILURE() << "accepted";
  } catch (const EMoFormatError& e) {
    EXPECT_EQ(e.Message(), "the file is larger than 16 MiB");
  }
}

TEST(MoCatalog, ChecksTheDeclaredCharset) {
  const std::pair<const char*, bool> cases[] = {
      {"Content-Type: text/plain; charset=UTF-8\n", true},
      {"MIME-Version: 1.0\ncontent-type: TEXT/PLAIN; CharSet=utf-8\n", true},
      {"Content-Type: text/plain; charset=UTF-8", true},  // no final line feed
      {"Content-Type: text/plain; charset=ISO-8859-1\n", false},
      {"Content-Type:text/plain; charset=UTF-8\n", false},  // ": " is required
      {"X-Content-Type: text/plain; charset=UTF-8\n", false},
      {"Content-Type: text/plain; charset=UTF-16\n", false},
      {"Content-Type: text/plain; charset = UTF-8\n", false},
      {"", false},
  };
  for (const auto& [header, utf8] : cases) EXPECT_EQ(HeaderDeclaresUtf8(header), utf8) << header;
}

TEST(MoCatalog, ValidatesUtf8Strictly) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},         {"Öffnen", true},
      {"\xe2\x82\xac", true},  {"\xf0\x9f\x97\xba", true},
      {"\xff", false},         {"\x80", false},
      {"\xc0\xaf", false},     {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
      {"\xc3", false},         {"ab\xe2\x82", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
}
