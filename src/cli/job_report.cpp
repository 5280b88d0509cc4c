#include "cli/job_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/run_files.h"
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

// Whether `s` is UTF-8 throughout (no overlong forms, surrogates or code points past
// U+10FFFF), as JSON text can carry it unchanged.
bool IsUtf8(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k)
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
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
  // A name that is not UTF-8 reads with U+FFFD in JSON text; its bytes find the file.
  if (!IsUtf8(e.output)) s += ",\"output_bytes\":\"" + Base64(e.output) + "\"";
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
  // shared folder, also where the kernel's own rule is off. The file is opened in the
  // folder that was checked, so a link swapped in meanwhile changes nothing. 0666 leaves
  // the rest to the user's umask, as for any file a program makes.
  std::optional<TResolvedTarget> target;
  try {
    target.emplace(fileName);
  } catch (const Exception& e) {
    throw Exception("--report \"" + fileName + "\": " + e.Message());
  }
  // Only a regular file: a FIFO would hold the run until someone reads it (another user
  // can plant one in a shared folder), and a device is not ours to write. Asked before the
  // open, which may have effects on a device, and of the open file, for one planted
  // meanwhile; the open does not wait for a FIFO's reader, and the file is emptied only
  // once it is known to be one.
  const auto notAFile = [&](mode_t mode) {
    std::string why = NotARegularFileProblem(fileName);
    if (why.empty()) why = "\"" + fileName + "\" is " + FileKindName(mode) + ", not a regular file";
    return Exception("--report \"" + fileName + "\": " + why +
                     "; give the name of a regular file, or - for standard output");
  };
  const int folder = target->FolderFd();
  const char* name = target->Name().c_str();
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    throw notAFile(st.st_mode);
  FFd = ::openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (FFd < 0) {
    const int err = errno;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      throw notAFile(st.st_mode);
    throw Exception("--report \"" + fileName +
                    "\": cannot write the report: " + std::strerror(err));
  }
  // A constructor that throws runs no destructor: each refusal below closes the file.
  if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(FFd);
    throw notAFile(st.st_mode);
  }
  const int flags = ::fcntl(FFd, F_GETFL);
  if (flags < 0 || ::fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(FFd, 0) != 0) {
    const int err = errno;
    ::close(FFd);
    throw Exception("--report \"" + fileName +
                    "\": cannot write the report: " + std::strerror(err));
  }
  FOwned = true;
}

TJobReport::~TJobReport() {
  if (FOwned) ::close(FFd);
}

void TJobReport::Write(const JobReportEntry& entry) {
  const std::string line = JobReportLine(entry);
  std::string_view rest = line;
  // write may take only part of the line or be interrupted by a signal; the loop goes on with what
  // is left.
  while (!rest.empty()) {
    const ssize_t n = ::write(FFd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so EIO stands in for the reason.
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
    case FailureKind::Stopped:
      return false;
  }
  return false;
}

int RetryPauseMs(int nextTry) {
  constexpr int kFirstMs = 1000;
  constexpr int kMostMs = 60000;
  if (nextTry <= 2) return kFirstMs;
  // Bounding the shift also keeps a large try number from overflowing: try 5 gives 3 doublings and
  // 8000 ms, try 8 gives 64000, cut to 60000.
  const int doublings = std::min(nextTry - 2, 6);  // 2^6 s already passes the bound
  return std::min(kFirstMs << doublings, kMostMs);
}

}  // namespace orv::cli
