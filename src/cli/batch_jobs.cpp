/*
 * Turns the CSV text of a batch into a list of settled jobs. The header is checked first, and a
 * problem there throws and ends the reading. After that each row has its own try block, where its
 * cells are laid over the command line's values, BuildJob settles them, and the result is checked
 * against the files that earlier rows claimed. A row that raises EJobError stays in the list with
 * its message instead of a job, so order and line numbers hold for the caller.
 */
#include "cli/batch_jobs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "capture/world_file.h"
#include "common/quoted_input.h"
#include "job/csv_records.h"
#include "job/value_text.h"

namespace orv::cli {

namespace {

// The job file's columns: fields of the rule book.
constexpr const char* kColumnNames[] = {"place",  "zoom", "service", "size",
                                        "output", "bbox", "paper",   "dpi"};

// "a//b/./c.png" and "a/b/c.png" name the same file.
std::string NormalName(std::string_view name) {
  // Empty and "." parts are dropped, and a slash is added only between kept parts. A ".." part
  // would be kept, but CheckJobOutputName has refused such names before this is used for claims.
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + std::string(part);
    start = end + 1;
  }
  return out;
}

// The folder must not be empty, because back() needs a character; the caller passes "." in that
// case.
std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// The order matters: the empty name is refused first because front() and back() below need a
// character, and bad() always throws, so a later check can rely on the earlier ones.
void CheckJobOutputName(std::string_view what, std::string_view name) {
  auto bad = [&](const char* why) {
    throw EJobError(std::string(what) + " " + QuotedInput(name) + ": " + why);
  };
  if (name.empty()) bad("the output name is empty");
  if (name.front() == '/') bad("an output name may not be absolute; it stays inside the folder");
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127)
      bad("an output name may not hold control characters");
  // "dir/" and "dir/." name a folder (".." climbs out, below).
  if (name.back() == '/' || name == "." || name.ends_with("/."))
    bad("the output name names a folder, not a file");
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    // Whole parts are compared: "a/../b.png" gives the parts "a", ".." and "b.png" and is refused,
    // while "a..b.png" is a single part and passes.
    if (name.substr(start, end - start) == "..")
      bad("an output name may not climb out of the folder with \"..\"");
    start = end + 1;
  }
}

std::vector<BatchJob> ReadBatchJobs(std::istream& in, const CommandLine& cl,
                                    const std::vector<std::string>& sizeList) {
  if (cl.outlineFeature)
    throw EJobError(
        "--outline-feature draws the features of a GeoJSON batch; a CSV job file has none");
  std::vector<CsvRecord> records;
  try {
    // All records are read before the first job is built, so a stream that fails midway gives no
    // jobs at all.
    records = ReadCsvRecords(in);
  } catch (const Exception&) {
    throw EJobError("The job file could not be read to its end");
  }
  if (records.empty())
    throw EJobError(
        "The job file is empty: it needs a header line naming its columns "
        "(place, zoom, service, size, output)");

  const CsvRecord& header = records.front();
  const std::string headerWhere = "line " + std::to_string(header.line);
  if (!header.error.empty())
    throw EJobError("The job file's header (" + headerWhere + ") is broken: " + header.error);
  // Names are kept in lower case and in header order, so columns[c] is the field of cell c in each
  // row, and "Place" next to "place" counts as a repeat.
  std::vector<std::string> columns;  // each cell's field
  for (const std::string& cell : header.cells) {
    const std::string name = Lower(cell);
    if (std::find(std::begin(kColumnNames), std::end(kColumnNames), name) == std::end(kColumnNames))
      throw EJobError("The job file's header (" + headerWhere + ") names the column " +
                      QuotedInput(cell) +
                      "; the columns are place, zoom, service, size, output, bbox, "
                      "paper and dpi");
    if (std::find(columns.begin(), columns.end(), name) != columns.end())
      throw EJobError("The job file's header (" + headerWhere + ") names the column " +
                      QuotedInput(cell) + " twice");
    columns.push_back(name);
  }
  const auto hasColumn = [&](const char* name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
  };
  // Only the columns are looked at here. A row whose place and bbox cells are both empty still
  // goes on to BuildJob.
  if (!hasColumn("place") && !hasColumn("bbox") && !cl.placeGiven)
    throw EJobError(
        "The job file has no place column and no --place was given: no job has a place");

  JobRules rules;
  rules.sizeList = sizeList;
  rules.services = cl.services;
  rules.readOverlay = cl.readOverlay;
  rules.batch = true;
  // Each output file and the line that claimed it first.
  std::map<std::string, int32_t> claimed;
  // Each world file and the line and picture that claimed it first: a.jpg and a.jpeg
  // would share a.jgw.
  std::map<std::string, std::pair<int32_t, std::string>> worldClaimed;
  std::vector<BatchJob> jobs;
  // Record 0 is the header, so a file with nothing else gives an empty list and no error.
  for (size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    BatchJob entry;
    entry.line = record.line;
    const std::string where = "line " + std::to_string(record.line);
    try {
      if (!record.error.empty()) throw EJobError(where + ": broken CSV: " + record.error);
      // The loop below indexes cells by column number, so both counts must be equal.
      if (record.cells.size() != columns.size())
        throw EJobError(where + ": " + std::to_string(record.cells.size()) +
                        " cells where the header names " + std::to_string(columns.size()));
      // The row's own values over the command line's.
      JobValues own;
      // Empty cells are not set, which lets the command line's value show through in Under().
      for (size_t c = 0; c < columns.size(); ++c)
        if (!record.cells[c].empty())
          own.Set(columns[c], record.cells[c], where + ", " + columns[c]);
      if (!own.Has("output"))
        own.Set("output", "job" + std::to_string(record.line), where + ", output");
      CheckJobOutputName(own.Find("output")->what, own.Find("output")->text);
      JobValues values = cl.jobValues.Under(own);
      // An area of the row takes the place of the command line's --place.
      if (own.Has("bbox") && !own.Has("place")) values.Erase("place");
      rules.where = where;
      Job job = BuildJob(values, rules);
      entry.plan = job.planText;

      // Claims compare names still relative to the output folder, so two spellings of one path
      // meet in the same key.
      const std::string picture = NormalName(job.output);
      if (const auto it = claimed.find(picture); it != claimed.end())
        throw EJobError(where + ", output " + QuotedInput(job.output) + ": line " +
                        std::to_string(it->second) + " writes this file already");
      const std::string world = job.worldFile ? WorldFileName(job.output) : std::string();
      if (const auto it = worldClaimed.find(NormalName(world));
          job.worldFile && it != worldClaimed.end())
        throw EJobError(where + ", output " + QuotedInput(job.output) + ": its world file " +
                        world + " is also the world file of line " +
                        std::to_string(it->second.first) + " (" + QuotedInput(it->second.second) +
                        "); give one of the pictures another name");
      claimed.emplace(picture, record.line);
      if (job.worldFile)
        worldClaimed.emplace(NormalName(world), std::make_pair(record.line, job.output));
      // The folder is added last, since the messages and claims above use the name without it.
      job.output = JoinPath(cl.outputDir.empty() ? std::string(".") : cl.outputDir, job.output);
      entry.job = std::move(job);
    } catch (const EJobError& e) {
      // Only EJobError is held to its row; another kind of exception leaves the function and ends
      // the whole reading.
      entry.error = e.Message();
    }
    jobs.push_back(std::move(entry));
  }
  return jobs;
}

// The folder test comes first because on Linux a folder can be opened as a stream and fails only
// when read. If the test itself fails, ec takes the error and the open below reports the reason.
std::ifstream OpenJobFile(const std::string& kind, const std::string& fileName) {
  std::error_code ec;
  if (std::filesystem::is_directory(fileName, ec))
    throw EJobError("Cannot read the " + kind + " " + QuotedInput(fileName) + ": it is a folder");
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    throw EJobError("Cannot read the " + kind + " " + QuotedInput(fileName) + ": " +
                    std::strerror(errno));
  return in;
}

std::vector<BatchJob> ReadBatchJobsFile(const std::string& fileName, const CommandLine& cl,
                                        const std::vector<std::string>& sizeList) {
  if (fileName == "-") return ReadBatchJobs(std::cin, cl, sizeList);
  std::ifstream in = OpenJobFile("job file", fileName);
  return ReadBatchJobs(in, cl, sizeList);
}

}  // namespace orv::cli
