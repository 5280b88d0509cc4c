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
#include "job/value_text.h"

namespace orv::cli {

namespace {

enum Column { kPlace, kZoom, kService, kSize, kOutput, kBbox, kPaper, kDpi, kColumnCount };
constexpr const char* kColumnNames[kColumnCount] = {"place",  "zoom", "service", "size",
                                                    "output", "bbox", "paper",   "dpi"};

// "a//b/./c.png" and "a/b/c.png" name the same file.
std::string NormalName(std::string_view name) {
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

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::vector<std::string> SplitCsvLine(std::string_view line) {
  std::vector<std::string> cells;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string cell;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        cell += line[i++];
      }
      if (!closed) throw EJobError("a quoted cell is not closed");
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && line[i] != ',')
        throw EJobError("text follows the closing quote of cell " +
                                std::to_string(cells.size() + 1));
    } else {
      const size_t end = line.find(',', i);
      const std::string_view raw = line.substr(i, end == std::string_view::npos ? end : end - i);
      if (raw.find('"') != std::string_view::npos)
        throw EJobError("cell " + std::to_string(cells.size() + 1) +
                                " holds a quote but is not quoted as a whole");
      cell = std::string(Trim(raw));
      i = end == std::string_view::npos ? line.size() : end;
    }
    cells.push_back(std::move(cell));
    if (i >= line.size()) break;
    ++i;  // the comma; a comma at the very end gives a last, empty cell
    if (i == line.size()) {
      cells.emplace_back();
      break;
    }
  }
  return cells;
}

void CheckJobOutputName(std::string_view what, std::string_view name) {
  auto bad = [&](const char* why) {
    throw EJobError(std::string(what) + " \"" + std::string(name) + "\": " + why);
  };
  if (name.empty()) bad("the output name is empty");
  if (name.front() == '/') bad("an output name may not be absolute; it stays inside the folder");
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127)
      bad("an output name may not hold control characters");
  if (name.back() == '/') bad("the output name names a folder, not a file");
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..")
      bad("an output name may not climb out of the folder with \"..\"");
    start = end + 1;
  }
}

std::vector<BatchJob> ReadBatchJobs(std::istream& in, const CommandLine& cl,
                                    const std::vector<std::string>& sizeList) {
  std::vector<BatchJob> jobs;
  int columnOf[kColumnCount];
  std::fill(std::begin(columnOf), std::end(columnOf), -1);
  size_t columnCount = 0;
  bool haveHeader = false;
  // Each output file and the line that claimed it first.
  std::map<std::string, int32_t> claimed;
  // Each world file and the line and picture that claimed it first: a.jpg and a.jpeg
  // would share a.jgw.
  std::map<std::string, std::pair<int32_t, std::string>> worldClaimed;

  std::string line;
  int32_t lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (std::string(Trim(line)).empty()) continue;
    const std::string where = "line " + std::to_string(lineNumber);

    if (!haveHeader) {
      std::vector<std::string> names;
      try {
        names = SplitCsvLine(line);
      } catch (const EJobError& e) {
        throw EJobError("The job file's header (" + where + ") is broken: " + e.Message());
      }
      for (size_t c = 0; c < names.size(); ++c) {
        const std::string name = Lower(names[c]);
        int column = -1;
        for (int k = 0; k < kColumnCount; ++k)
          if (name == kColumnNames[k]) column = k;
        if (column < 0)
          throw EJobError("The job file's header (" + where + ") names the column \"" +
                                  names[c] +
                                  "\"; the columns are place, zoom, service, size, output, bbox, "
                                  "paper and dpi");
        if (columnOf[column] >= 0)
          throw EJobError("The job file's header (" + where + ") names the column \"" +
                                  names[c] + "\" twice");
        columnOf[column] = static_cast<int>(c);
      }
      columnCount = names.size();
      haveHeader = true;
      if (columnOf[kPlace] < 0 && columnOf[kBbox] < 0 && !cl.placeGiven)
        throw EJobError(
            "The job file has no place column and no --place was given: no job has a place");
      continue;
    }

    BatchJob entry;
    entry.line = lineNumber;
    try {
      std::vector<std::string> cells;
      try {
        cells = SplitCsvLine(line);
      } catch (const EJobError& e) {
        throw EJobError(where + ": broken CSV: " + e.Message());
      }
      if (cells.size() != columnCount)
        throw EJobError(where + ": " + std::to_string(cells.size()) +
                                " cells where the header names " + std::to_string(columnCount));
      auto cell = [&](Column c) -> std::optional<std::string> {
        if (columnOf[c] < 0 || cells[static_cast<size_t>(columnOf[c])].empty()) return std::nullopt;
        return cells[static_cast<size_t>(columnOf[c])];
      };
      Job job = cl.job;
      if (auto place = cell(kPlace)) job.place = *place;
      const std::optional<std::string> bbox = cell(kBbox);
      if (bbox && cell(kPlace))
        throw EJobError(where + ": give a place or a bbox, not both");
      if (std::string(Trim(job.place)).empty() && !bbox)
        throw EJobError(where + ": no place (an empty place cell and no --place)");
      if (auto zoom = cell(kZoom)) job.zoom = ParseZoom(where + ", zoom", *zoom);
      if (auto service = cell(kService)) job.service = ParseService(where + ", service", *service);
      if (auto size = cell(kSize)) {
        const PictureSize s = ParsePictureSize(where + ", size", *size, sizeList, job.scale);
        job.width = s.width;
        job.height = s.height;
      }
      // A sheet of paper at a density, and an area that the picture shows.
      if (auto dpi = cell(kDpi)) job.dpi = ParseDpi(where + ", dpi", *dpi);
      std::optional<Pixels> sheet = cl.area.sheet;
      if (auto paper = cell(kPaper)) {
        const Paper p = ParsePaper(where + ", paper", *paper);
        if (!job.dpi)
          throw EJobError(where + ", paper \"" + *paper +
                                  "\": give the printer's resolution (a dpi column or --dpi)");
        sheet = SheetPixels(p, job.dpi, cl.area.landscape);
      } else if (cl.area.paper && cell(kDpi)) {
        sheet = SheetPixels(*cl.area.paper, job.dpi, cl.area.landscape);
      }
      if (bbox) {
        std::optional<Pixels> size;
        if (cell(kSize))
          size = Pixels{DeviceSide(job.width, job.scale), DeviceSide(job.height, job.scale)};
        entry.plan = PlanBatchArea(where + ", bbox", job, ParseBbox(where + ", bbox", *bbox),
                                   cl.area, sheet, size);
      } else if (sheet) {
        job.width = std::max(1, static_cast<int32_t>(std::lround(sheet->width / job.scale)));
        job.height = std::max(1, static_cast<int32_t>(std::lround(sheet->height / job.scale)));
      }
      if (job.worldFile) {
        try {
          PlaceForWorldFile(job.place);
        } catch (const Exception& e) {
          throw EJobError(where + ": --world-file: " + e.Message());
        }
      }
      std::string name = cell(kOutput).value_or("job" + std::to_string(lineNumber));
      CheckJobOutputName(where + ", output", name);
      const OutputChoice out = ChooseOutput(where + ", output", name, cl.formatGiven);
      job.format = out.format;
      if (job.metadata && job.format == OutputFormat::Bmp)
        throw EJobError(where + ", output \"" + out.name +
                                "\" with --metadata: " + kBmpHasNoText);
      CheckGeoTiffPlace(where + ", output \"" + out.name + "\"", job);
      CheckFormatLimits(where + ", output \"" + out.name + "\"", job);
      const std::string picture = NormalName(out.name);
      if (const auto it = claimed.find(picture); it != claimed.end())
        throw EJobError(where + ", output \"" + out.name + "\": line " +
                                std::to_string(it->second) + " writes this file already");
      const std::string world = job.worldFile ? WorldFileName(out.name) : std::string();
      if (const auto it = worldClaimed.find(NormalName(world));
          job.worldFile && it != worldClaimed.end())
        throw EJobError(where + ", output \"" + out.name + "\": its world file " + world +
                                " is also the world file of line " +
                                std::to_string(it->second.first) + " (\"" + it->second.second +
                                "\"); give one of the pictures another name");
      claimed.emplace(picture, lineNumber);
      if (job.worldFile)
        worldClaimed.emplace(NormalName(world), std::make_pair(lineNumber, out.name));
      job.output = JoinPath(cl.outputDir.empty() ? std::string(".") : cl.outputDir, out.name);
      entry.job = std::move(job);
    } catch (const EJobError& e) {
      entry.error = e.Message();
    }
    jobs.push_back(std::move(entry));
  }
  if (in.bad()) throw EJobError("The job file could not be read to its end");
  if (!haveHeader)
    throw EJobError(
        "The job file is empty: it needs a header line naming its columns "
        "(place, zoom, service, size, output)");
  return jobs;
}

std::ifstream OpenJobFile(const std::string& kind, const std::string& fileName) {
  std::error_code ec;
  if (std::filesystem::is_directory(fileName, ec))
    throw EJobError("Cannot read the " + kind + " \"" + fileName + "\": it is a folder");
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    throw EJobError("Cannot read the " + kind + " \"" + fileName +
                            "\": " + std::strerror(errno));
  return in;
}

std::vector<BatchJob> ReadBatchJobsFile(const std::string& fileName, const CommandLine& cl,
                                        const std::vector<std::string>& sizeList) {
  if (fileName == "-") return ReadBatchJobs(std::cin, cl, sizeList);
  std::ifstream in = OpenJobFile("job file", fileName);
  return ReadBatchJobs(in, cl, sizeList);
}

}  // namespace orv::cli
