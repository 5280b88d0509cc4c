#include "job/csv_records.h"

#include <csv.h>

#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

#include "common/errors.h"

namespace orv {

namespace {

constexpr const char* kUnclosed = "a quoted cell is not closed";

std::string TooLong() {
  return "the record is longer than " + std::to_string(kMaxCsvRecordBytes / 1024) +
         " KiB (a quoted cell that is not closed, or not a job file)";
}

// One physical line without its line end (LF or CRLF), or the note that it was too long to
// keep (its text then dropped as it was read).
struct Line {
  int32_t number = 0;
  std::string text;
  bool tooLong = false;
};

// The stream's lines one at a time, read in blocks, so that a line of gigabytes is passed
// over in as little memory as a short one.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : FIn(in), FBlock(kBlockBytes) {}

  bool Next(Line& line) {
    line.text.clear();
    line.tooLong = false;
    bool any = false;
    while (true) {
      if (FAt == FEnd && !Fill()) break;
      any = true;
      const char* start = FBlock.data() + FAt;
      const void* lf = std::memchr(start, '\n', FEnd - FAt);
      const size_t n = lf ? static_cast<const char*>(lf) - start : FEnd - FAt;
      if (!line.tooLong) {
        // One byte more than the limit may be the CR of a CRLF.
        if (line.text.size() + n > kMaxCsvRecordBytes + 1) {
          line.tooLong = true;
          line.text.clear();
          line.text.shrink_to_fit();
        } else {
          line.text.append(start, n);
        }
      }
      FAt += n;
      if (lf) {
        ++FAt;
        break;
      }
    }
    if (!any) return false;
    if (FNumber == std::numeric_limits<int32_t>::max())
      throw Exception("the CSV stream has more lines than can be counted");
    line.number = ++FNumber;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    if (line.text.size() > kMaxCsvRecordBytes) line.tooLong = true;
    if (line.number == 1 && line.text.starts_with("\xEF\xBB\xBF")) line.text.erase(0, 3);
    return true;
  }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;

  bool Fill() {
    if (FDone) return false;
    FIn.read(FBlock.data(), static_cast<std::streamsize>(FBlock.size()));
    FAt = 0;
    FEnd = static_cast<size_t>(FIn.gcount());
    if (FIn.bad()) throw Exception("the CSV stream could not be read");
    if (!FIn) FDone = true;  // the end (eof and fail together)
    return FEnd > 0;
  }

  std::istream& FIn;
  std::vector<char> FBlock;
  size_t FAt = 0, FEnd = 0;
  bool FDone = false;
  int32_t FNumber = 0;
};

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Only the line ends we feed end a record: a stray CR was data on its line before and stays so.
int IsLineFeed(unsigned char c) { return c == '\n' ? 1 : 0; }

// What libcsv's callbacks build. An exception must not unwind through the C library, so it is
// kept and thrown again once libcsv has returned.
struct Session {
  CsvRecord current;
  bool ended = false;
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

void OnRecordEnd(int, void* session) noexcept { static_cast<Session*>(session)->ended = true; }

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

// Reads the records, one parser each, from lines that a broken record hands back too.
class RecordReader {
 public:
  explicit RecordReader(std::istream& in) : FLines(in) {}

  std::vector<CsvRecord> ReadAll() {
    std::vector<CsvRecord> records;
    Line first;
    while (Take(first)) {
      if (first.tooLong) {
        records.push_back(CsvRecord{first.number, {}, TooLong()});
        continue;
      }
      if (IsBlank(first.text)) continue;
      records.push_back(ReadRecord(std::move(first)));
    }
    return records;
  }

 private:
  bool Take(Line& line) {
    if (FBack.empty()) return FLines.Next(line);
    line = std::move(FBack.front());
    FBack.pop_front();
    return true;
  }

  // The record that starts on `first`. Broken past its first line, the first line ended
  // inside quotes: that line alone is the broken record, and the lines after it are read
  // again as records of their own (a quote left open does not swallow the records after it).
  CsvRecord ReadRecord(Line first) {
    Parser parser;
    Session s;
    s.current.line = first.number;
    std::vector<Line> later;  // the record's lines after its first, read again when broken
    size_t bytes = first.text.size() + 1;
    const auto broken = [&](std::string what) {
      for (auto it = later.rbegin(); it != later.rend(); ++it) FBack.push_front(std::move(*it));
      return CsvRecord{first.number, {}, std::move(what)};
    };
    const auto feed = [&](std::string_view text) {
      const size_t done =
          csv_parse(parser.get(), text.data(), text.size(), OnCell, OnRecordEnd, &s);
      if (s.failure) std::rethrow_exception(s.failure);
      if (done == text.size()) return true;
      if (csv_error(parser.get()) == CSV_ENOMEM) throw std::bad_alloc();
      if (csv_error(parser.get()) != CSV_EPARSE)
        throw Exception(std::string("the CSV stream could not be parsed: ") +
                        csv_strerror(csv_error(parser.get())));
      return false;
    };
    if (!feed(first.text) || !feed("\n")) {
      const std::string cell = "cell " + std::to_string(s.current.cells.size() + 1);
      return broken(parser.get()->quoted ? "text follows the closing quote of " + cell
                                         : cell + " holds a quote but is not quoted as a whole");
    }
    Line next;
    while (!s.ended) {
      if (!Take(next)) {
        if (csv_fini(parser.get(), OnCell, OnRecordEnd, &s) != 0) return broken(kUnclosed);
        if (s.failure) std::rethrow_exception(s.failure);
        break;
      }
      const bool tooLong = next.tooLong || bytes + next.text.size() + 1 > kMaxCsvRecordBytes;
      bytes += next.text.size() + 1;
      later.push_back(std::move(next));
      if (tooLong) return broken(TooLong());
      if (!feed(later.back().text) || !feed("\n")) return broken(kUnclosed);
    }
    return std::move(s.current);
  }

  LineReader FLines;
  std::deque<Line> FBack;
};

}  // namespace

std::vector<CsvRecord> ReadCsvRecords(std::istream& in) { return RecordReader(in).ReadAll(); }

}  // namespace orv
