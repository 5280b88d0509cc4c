// Whole records of a CSV stream (RFC 4180 with blanks trimmed around unquoted cells), each with
// the line it starts on, so that a quoted cell may hold a line break and a broken record
// fails alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace orv {

// The longest record (its lines and their line ends) that is read: a job is a few cells,
// and a longer one is no job but a file of another kind or a quote left open.
inline constexpr size_t kMaxCsvRecordBytes = 64 * 1024;

struct CsvRecord {
  int32_t line = 0;  // the file line (from 1) on which the record starts
  std::vector<std::string> cells;
  // Non-empty: the record is broken (an unclosed quote, text after a closing quote, a quote
  // inside an unquoted cell, longer than kMaxCsvRecordBytes) and has no cells; a short
  // message that says what.
  std::string error;
};

// Every record of the stream in order. Blank lines (only blanks and tabs) give no record; a
// UTF-8 BOM at the start is dropped; lines end in LF or CRLF, and a line break inside quotes is
// kept as "\n". A broken record is the line it starts on: reading resumes on the next line,
// so that a quote left open does not swallow the records after it. A line longer than
// kMaxCsvRecordBytes is a broken record of its own, passed over without being held in memory.
// Throws orv::Exception when the stream cannot be read.
std::vector<CsvRecord> ReadCsvRecords(std::istream& in);

}  // namespace orv
