// The batch job file on arbitrary bytes, read under a few fixed command lines. The file is
// either refused as a whole with an EJobError, or every line after the header
// that is not blank becomes one job in file order, under its own line number: a job the
// runner can carry out, or an error that names its line. No accepted job writes outside
// the output folder, and no two write the same file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "capture/world_file.h"
#include "cli/batch_jobs.h"
#include "cli/command_line.h"
#include "common/errors.h"
#include "common/limits.h"

namespace {

using namespace orv;
using namespace orv::cli;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A plain job file, one whose cells fall back to the options, and a GeoTIFF batch.
const std::vector<std::vector<std::string>> kCommandLines = {
    {"batch", "jobs.csv", "-o", "out"},
    {"batch", "jobs.csv", "-o", "out/", "--place", "18.25,109.5", "--world-file", "--scale", "2",
     "--size", "64x48"},
    {"batch", "jobs.csv", "-o", "out", "--format", "geotiff", "--metadata", "--shard", "1/3"},
};

// Each line as std::getline gives it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Blank(std::string line, bool first) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  return line.find_first_not_of(" \t") == std::string::npos;
}

// The parts of a relative name, without empty and "." parts: "a//./b" and "a/b" are one file.
std::vector<std::string> Parts(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += "/" + p;
  return s;
}

void CheckJob(const CommandLine& cl, const Job& job, std::map<std::string, int32_t>& written,
              int32_t line) {
  // Inside the output folder: the folder's name, then a relative name that does not climb.
  const std::string folder = cl.outputDir.back() == '/' ? cl.outputDir : cl.outputDir + "/";
  Check(job.output.starts_with(folder));
  const std::string name = job.output.substr(folder.size());
  Check(!name.empty() && name.front() != '/' && name.back() != '/');
  const std::vector<std::string> parts = Parts(name);
  for (const std::string& part : parts) Check(part != "..");
  for (char c : name) Check(static_cast<unsigned char>(c) >= 32 && c != 127);

  Check(job.place.find_first_not_of(" \t") != std::string::npos);
  Check(job.zoom >= 0 && job.zoom <= 20);
  Check(job.width >= 1 && job.height >= 1);
  Check(PictureSizeFits(job.width, job.height, job.scale, TCaptureRoad::CommandLine));
  Check(!(job.metadata && job.format == OutputFormat::Bmp));
  if (cl.formatGiven) Check(job.format == *cl.formatGiven);
  if (job.worldFile || job.format == OutputFormat::GeoTiff) {
    try {
      (void)PlaceForWorldFile(job.place);
    } catch (const Exception&) {
      Check(false);
    }
  }

  // Every file the job writes, each claimed once. The .prj is left out: its name drops the
  // extension, so a.png and a.jpg share one, and every job writes the same text into it.
  std::vector<std::string> files = {Joined(parts)};
  if (job.worldFile) {
    files.push_back(Joined(Parts(WorldFileName(name))));
    files.push_back(Joined(Parts(AuxXmlFileName(name))));
  }
  for (const std::string& file : files) Check(written.emplace(file, line).second);
}

void Read(const std::string& text, const std::vector<std::string>& args) {
  const CommandLine cl = ParseCommandLine(args);
  std::vector<BatchJob> jobs;
  try {
    std::istringstream in(text);
    jobs = ReadBatchJobs(in, cl);
  } catch (const EJobError& e) {
    Check(!e.Message().empty());
    return;
  }

  // Without quotes the jobs are the lines that are not blank after the first such line
  // (the header); a quoted cell may hold line breaks, so then each job starts on a line that
  // is not blank, after the header's, in file order.
  const std::vector<std::string> lines = Lines(text);
  std::vector<int32_t> expected;
  bool header = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Blank(lines[i], i == 0)) continue;
    if (header) expected.push_back(static_cast<int32_t>(i + 1));
    header = true;
  }
  Check(header);
  const bool quoted = text.find('"') != std::string::npos;
  if (!quoted) Check(jobs.size() == expected.size());

  std::map<std::string, int32_t> written;
  int32_t previous = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const BatchJob& job = jobs[i];
    if (quoted) {
      Check(job.line > previous && !expected.empty() && job.line >= expected.front() &&
            job.line <= static_cast<int32_t>(lines.size()) &&
            !Blank(lines[static_cast<size_t>(job.line - 1)], job.line == 1));
      previous = job.line;
    } else {
      Check(job.line == expected[i]);
    }
    if (job.job) {
      Check(job.error.empty());
      CheckJob(cl, *job.job, written, job.line);
    } else {
      const std::string where = "line " + std::to_string(job.line);
      Check(job.error.starts_with(where) && job.error.size() > where.size() &&
            (job.error[where.size()] == ':' || job.error[where.size()] == ','));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::vector<std::string>& args : kCommandLines) Read(text, args);
  return 0;
}
