#include "job/csv_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/errors.h"

namespace orv {
namespace {

struct Expected {
  int32_t line;
  std::vector<std::string> cells;
  std::string error;  // a part of the message; empty: the record is fine
};

struct Case {
  const char* name;
  std::string text;
  std::vector<Expected> records;
};

const std::string kLimit(kMaxCsvRecordBytes, 'x');  // the longest line kept
const std::string kTooLong = "longer than 64 KiB";

const Case kCases[] = {
    {"quoted LF", "a,\"x\ny\",b\nc\n", {{1, {"a", "x\ny", "b"}, ""}, {3, {"c"}, ""}}},
    {"quoted CRLF", "a,\"x\r\ny\"\r\nc,d\r\n", {{1, {"a", "x\ny"}, ""}, {3, {"c", "d"}, ""}}},
    {"blank line in quotes", "\"x\n\n  y\"\nz", {{1, {"x\n\n  y"}, ""}, {4, {"z"}, ""}}},
    {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{1, {"say \"hi\"", "\""}, ""}}},
    {"comma in quotes", "\"Paris, France\",5\n", {{1, {"Paris, France", "5"}, ""}}},
    {"blanks around cells", " a\t, \" b \" ,c d ,\t\n", {{1, {"a", " b ", "c d", ""}, ""}}},
    {"empty last cell", "a,b,\n,,\n", {{1, {"a", "b", ""}, ""}, {2, {"", "", ""}, ""}}},
    {"BOM", "\xEF\xBB\xBF\"place\",zoom\r\n", {{1, {"place", "zoom"}, ""}}},
    {"blank lines", "\n \t\r\nA\n\nB", {{3, {"A"}, ""}, {5, {"B"}, ""}}},
    {"nothing", "\xEF\xBB\xBF\n\n", {}},
    {"quote inside an unquoted cell",
     "a,b\"c\nd,e\n",
     {{1, {}, "cell 2 holds a quote but is not quoted as a whole"}, {2, {"d", "e"}, ""}}},
    {"text after a closing quote",
     "\"a\"b\n\"x\" \"y\"\nc\n",
     {{1, {}, "text follows the closing quote of cell 1"},
      {2, {}, "text follows the closing quote of cell 1"},
      {3, {"c"}, ""}}},
    {"unclosed quote at the end", "a,b\n\"c,d", {{1, {"a", "b"}, ""}, {2, {}, "not closed"}}},
    // A quote left open must not swallow the lines after it, whether the file ends inside
    // it or a later quoted cell shows it up.
    {"unclosed quote in the middle",
     "A\n\"B,3\nC,4\n\nD\n",
     {{1, {"A"}, ""}, {2, {}, "not closed"}, {3, {"C", "4"}, ""}, {5, {"D"}, ""}}},
    {"unclosed quote before a quoted cell",
     "\"B,3\nC\n\"x\",y\n",
     {{1, {}, "not closed"}, {2, {"C"}, ""}, {3, {"x", "y"}, ""}}},
    {"record broken on its second line",
     "\"a\nb\"x,c\nd\n",
     {{1, {}, "not closed"}, {2, {}, "cell 1 holds a quote"}, {3, {"d"}, ""}}},
    // A record longer than the limit fails alone, naming its line, and reading goes on.
    {"3 MB without a line end", std::string(3 << 20, 'x'), {{1, {}, kTooLong}}},
    {"a long line between two",
     "a,b\n" + std::string(3 << 20, ',') + "\nc,d\n",
     {{1, {"a", "b"}, ""}, {2, {}, kTooLong}, {3, {"c", "d"}, ""}}},
    {"a line of the limit",
     kLimit + "\r\n" + kLimit + "x\nz",
     {{1, {kLimit}, ""}, {2, {}, kTooLong}, {3, {"z"}, ""}}},
    {"a long header",
     std::string(1 << 20, 'h') + "\nplace\n",
     {{1, {}, kTooLong}, {2, {"place"}, ""}}},
    // Quoted over lines past the limit: its first line is the broken record, and the lines
    // after it are read again.
    {"a quoted cell past the limit",
     "\"x\n" + std::string(40000, 'y') + "\n" + std::string(40000, 'z') + "\"\nw\n",
     {{1, {}, kTooLong},
      {2, {std::string(40000, 'y')}, ""},
      {3, {}, "cell 1 holds a quote"},
      {4, {"w"}, ""}}},
};

TEST(CsvRecordsTest, ReadsWholeRecordsWithTheirLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    const std::vector<CsvRecord> got = ReadCsvRecords(in);
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Expected& want = c.records[i];
      EXPECT_EQ(got[i].line, want.line) << "record " << i;
      EXPECT_EQ(got[i].cells, want.cells) << "record " << i;
      if (want.error.empty())
        EXPECT_EQ(got[i].error, "") << "record " << i;
      else
        EXPECT_NE(got[i].error.find(want.error), std::string::npos) << got[i].error;
    }
  }
}

TEST(CsvRecordsTest, AFailedReadIsAnErrorNotAnEmptyFile) {
  // Reading a folder opens but fails on the first read (EISDIR).
  std::ifstream folder(testing::TempDir());
  ASSERT_TRUE(folder.is_open());
  EXPECT_THROW(ReadCsvRecords(folder), Exception);
}

}  // namespace
}  // namespace orv
