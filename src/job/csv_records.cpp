#include "job/csv_records.h"

#include <csv.h>

#include <exception>
#include <limits>
#include <string_view>

#include "common/errors.h"

namespace orv {

namespace {

constexpr const char* kUnclosed = "a quoted cell is not closed";

// The stream's physical lines without their line ends (LF or CRLF), a leading BOM dropped.
std::vector<std::string> ReadLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (lines.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw Exception("the CSV stream has more lines than can be counted");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lines.empty() && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    lines.push_back(std::move(line));
  }
  if (in.bad()) throw Exception("the CSV stream could not be read");
  return lines;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Only the line ends we feed end a record: a stray CR was data on its line before and stays so.
int IsLineFeed(unsigned char c) { return c == '\n' ? 1 : 0; }

// What libcsv's callbacks build. An exception must not unwind through the C library, so it is
// kept and thrown again once libcsv has returned.
struct Session {
  explicit Session(std::vector<CsvRecord>& out) : records(out) {}
  std::vector<CsvRecord>& records;
  CsvRecord current;
  bool inRecord = false;
  std::exception_ptr failure;
};

void OnCell(void* data, size_t size, void* session) noexcept {
  auto& s = *static_cast<Session*>(session);
  if (s.failure) return;
  try {
    // libcsv's buffer may still be null for an empty cell.
    s.current.cells.emplace_back(size == 0 ? "" : static_cast<const char*>(data), size);
  } catch (...) {
    s.failure = std::current_exception();
  }
}

void OnRecordEnd(int, void* session) noexcept {
  auto& s = *static_cast<Session*>(session);
  if (s.failure) return;
  try {
    s.records.push_back(std::move(s.current));
  } catch (...) {
    s.failure = std::current_exception();
  }
  s.current = CsvRecord{};
  s.inRecord = false;
}

class Parser {
 public:
  Parser() {
    if (csv_init(&FParser, CSV_STRICT | CSV_STRICT_FINI) != 0)
      throw Exception("the CSV parser could not be set up");
    csv_set_term_func(&FParser, IsLineFeed);
  }
  ~Parser() { csv_free(&FParser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  csv_parser* get() { return &FParser; }

 private:
  csv_parser FParser;
};

// Feeds libcsv the lines from `first` on, each with an LF, adding their records. Returns
// where to go on: past the end, or the line after the one a broken record started on.
size_t ParseFrom(const std::vector<std::string>& lines, size_t first,
                 std::vector<CsvRecord>& records) {
  Parser parser;
  Session s(records);
  size_t start = first;  // the current record's first line
  auto broken = [&](std::string what) {
    records.push_back(CsvRecord{s.current.line, {}, std::move(what)});
    return start + 1;
  };
  auto feed = [&](std::string_view text) {
    const size_t done = csv_parse(parser.get(), text.data(), text.size(), OnCell, OnRecordEnd, &s);
    if (s.failure) std::rethrow_exception(s.failure);
    if (done == text.size()) return true;
    if (csv_error(parser.get()) != CSV_EPARSE)
      throw Exception(std::string("the CSV stream could not be parsed: ") +
                      csv_strerror(csv_error(parser.get())));
    return false;
  };
  for (size_t i = first; i < lines.size(); ++i) {
    if (!s.inRecord) {
      if (IsBlank(lines[i])) continue;
      s.inRecord = true;
      s.current.line = static_cast<int32_t>(i + 1);
      start = i;
    }
    if (feed(lines[i]) && feed("\n")) continue;
    // Broken past its first line, the record's first line ended inside quotes: that line alone
    // is the broken record, and the lines after it are read again as records of their own.
    if (i != start) return broken(kUnclosed);
    const std::string cell = "cell " + std::to_string(s.current.cells.size() + 1);
    return broken(parser.get()->quoted ? "text follows the closing quote of " + cell
                                       : cell + " holds a quote but is not quoted as a whole");
  }
  if (csv_fini(parser.get(), OnCell, OnRecordEnd, &s) != 0) return broken(kUnclosed);
  if (s.failure) std::rethrow_exception(s.failure);
  return lines.size();
}

}  // namespace

std::vector<CsvRecord> ReadCsvRecords(std::istream& in) {
  const std::vector<std::string> lines = ReadLines(in);
  std::vector<CsvRecord> records;
  size_t next = 0;
  while (next < lines.size()) next = ParseFrom(lines, next, records);
  return records;
}

}  // namespace orv
