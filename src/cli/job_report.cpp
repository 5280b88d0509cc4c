#include "cli/job_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/errors.h"
#include "common/filestream.h"
#include "common/json_text.h"

namespace orv::cli {

namespace {

// Seconds to the millisecond.
std::string SecondsText(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The shortest text that reads back as the same double; JSON has no infinities or NaN.
std::string Number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("null");
}

const char* StatusName(ReportStatus status) {
  switch (status) {
    case ReportStatus::Written:
      return "written";
    case ReportStatus::Failed:
      return "failed";
    case ReportStatus::Skipped:
      return "skipped";
  }
  return "failed";
}

}  // namespace

std::string JobReportLine(const JobReportEntry& e) {
  std::string s = "{\"line\":" + (e.line ? std::to_string(*e.line) : std::string("null"));
  s += ",\"place\":" + JsonString(e.place);
  s += ",\"status\":" + JsonString(StatusName(e.status));
  s += ",\"output\":" + JsonString(e.output);
  s += ",\"seconds\":" + SecondsText(std::max(0.0, e.seconds));
  s += ",\"bytes\":" + std::to_string(e.bytes);
  s += ",\"tries\":" + std::to_string(e.tries);
  if (!e.error.empty()) s += ",\"error\":" + JsonString(e.error);
  if (!e.warning.empty()) s += ",\"warning\":" + JsonString(e.warning);
  if (!e.name.empty()) s += ",\"name\":" + JsonString(e.name);
  if (e.zoom) s += ",\"zoom\":" + std::to_string(*e.zoom);
  if (e.scale) s += ",\"scale\":" + Number(*e.scale);
  if (e.area)
    s += ",\"area\":[" + Number(e.area->west) + "," + Number(e.area->south) + "," +
         Number(e.area->east) + "," + Number(e.area->north) + "]";
  return s + "}\n";
}

JobReportEntry ReportEntryFor(const JobEntry& entry, const JobResult& result) {
  JobReportEntry e;
  e.line = entry.line;
  e.status = result.status;
  e.seconds = result.seconds;
  e.tries = result.tries;
  if (result.status == ReportStatus::Failed)
    e.error = result.message;
  else
    e.warning = result.message;
  if (!entry.job) return e;
  const Job& job = *entry.job;
  e.place = job.place;
  e.output = job.output;
  e.name = job.name;
  e.zoom = job.zoom;
  e.scale = job.scale;
  e.area = job.area;
  if (result.status != ReportStatus::Failed) {
    std::error_code ec;
    e.bytes = std::filesystem::file_size(job.output, ec);
    if (ec) e.bytes = 0;
  }
  return e;
}

TJobReport::TJobReport(const std::string& fileName) : FFileName(fileName) {
  if (fileName == "-") {
    FFd = STDOUT_FILENO;
    return;
  }
  // A link is followed as the pictures' links are: not one that another user put into a
  // shared folder, also where the kernel's own rule is off. 0666 leaves the rest to the
  // user's umask, as for any file a program makes.
  std::string target;
  try {
    target = ResolveLinks(fileName);
  } catch (const Exception& e) {
    throw Exception("--report \"" + fileName + "\": " + e.Message());
  }
  FFd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (FFd < 0)
    throw Exception("--report \"" + fileName +
                    "\": cannot write the report: " + std::strerror(errno));
  FOwned = true;
}

TJobReport::~TJobReport() {
  if (FOwned) ::close(FFd);
}

void TJobReport::Write(const JobReportEntry& entry) {
  const std::string line = JobReportLine(entry);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(FFd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw Exception("--report \"" + FFileName +
                      "\": the report could not be written: " + std::strerror(n < 0 ? errno : EIO));
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

FailureKind HttpFailureKind(int status) {
  if (status == 408 || status == 429 || (status >= 500 && status <= 599))
    return FailureKind::ServerBusy;
  return FailureKind::ServiceRefused;
}

bool MayPassOnRetry(FailureKind kind) {
  switch (kind) {
    case FailureKind::LoadFailed:
    case FailureKind::ServerBusy:
    case FailureKind::PartsNotLoaded:
    case FailureKind::RendererDied:
    case FailureKind::NotLoadedInTime:
      return true;
    case FailureKind::Input:
    case FailureKind::ServiceRefused:
    case FailureKind::GraphicsMissing:
    case FailureKind::NotSettledInTime:
    case FailureKind::CaptureFailed:
    case FailureKind::WriteFailed:
      return false;
  }
  return false;
}

int RetryPauseMs(int nextTry) {
  constexpr int kFirstMs = 1000;
  constexpr int kMostMs = 60000;
  if (nextTry <= 2) return kFirstMs;
  const int doublings = std::min(nextTry - 2, 6);  // 2^6 s already passes the bound
  return std::min(kFirstMs << doublings, kMostMs);
}

}  // namespace orv::cli
