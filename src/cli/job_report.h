// What a run leaves for a scheduler or a person to merge: one JSON object a line per job
// as it ends (JSON Lines), written and flushed line by line so that a killed run keeps
// what it finished. Also the rule for which failures are worth another try. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/job_entry.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "job/planner.h"

namespace orv::cli {

enum class ReportStatus { Written, Failed, Skipped };

struct JobReportEntry {
  std::optional<int32_t> line;  // the job file's line; none for `capture`
  std::string place;
  ReportStatus status = ReportStatus::Failed;
  std::string output;
  double seconds = 0;  // from the first try's start to the end, pauses included
  uint64_t bytes = 0;  // the picture's size on disk; 0 when there is none
  std::string error;   // failed: why
  std::string warning;
  int32_t tries = 0;  // pages loaded for the job (0 when skipped)
  // Of the job, when the line was not broken: the feature's name (--name-field; empty:
  // none), its zoom and scale, and the area asked for (written [west,south,east,north]).
  std::string name;
  std::optional<int32_t> zoom;
  std::optional<double> scale;
  std::optional<GeoBox> area;
};

// One object and its "\n". An output name that is not UTF-8 also goes as its exact bytes
// in base64 ("output_bytes"), beside the readable "output".
std::string JobReportLine(const JobReportEntry& entry);

// What came of one job, for its report line.
struct JobResult {
  ReportStatus status = ReportStatus::Failed;
  std::string message;  // failed: why; written: a warning, or empty
  double seconds = 0;
  int32_t tries = 0;
};

// The report line of a job: from its entry and what came of it. A written or skipped
// picture's bytes are its file's size on disk.
JobReportEntry ReportEntryFor(const JobEntry& entry, const JobResult& result);

// The report file, or standard output for "-". Each line goes out in one write(2), so
// that a line is whole in the file even when the run is killed right after it.
class TJobReport {
 public:
  // Opens (creates or empties) `fileName` as the kernel resolves it, links included, so
  // that the kernel's rules for links in shared folders apply. Only a regular file is
  // written: a FIFO, a device, a socket or a folder there is refused, without waiting for a
  // FIFO's reader. Raises Exception naming the file and the reason.
  explicit TJobReport(const std::string& fileName);
  ~TJobReport();
  TJobReport(const TJobReport&) = delete;
  TJobReport& operator=(const TJobReport&) = delete;

  // Raises Exception naming the file and the reason when the line could not be written.
  void Write(const JobReportEntry& entry);
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
  int FFd = -1;
  bool FOwned = false;
};

// Why a job failed, as far as trying again is concerned.
enum class FailureKind {
  Input,             // the job itself is wrong (its template, its place, its file)
  LoadFailed,        // the map page could not be fetched (network, connection)
  ServerBusy,        // the service answered 408, 429 or 5xx
  ServiceRefused,    // the service answered another 4xx (such as an unknown place)
  PartsNotLoaded,    // a tile or request of the map did not load in time
  RendererDied,      // the page's renderer process ended
  GraphicsMissing,   // no WebGL here: the same on every try
  NotLoadedInTime,   // the page did not load within the timeout
  NotSettledInTime,  // the page loaded but never got ready (an animation, a signal)
  CaptureFailed,     // the capture could not prove a whole frame
  WriteFailed,       // the picture could not be written (disk full, permissions)
  Stopped,           // the job was cancelled or stopped before it ended
};

// The kind of an HTTP error status of the map page.
FailureKind HttpFailureKind(int status);

// Whether a failure of this kind may pass on a fresh page a moment later.
bool MayPassOnRetry(FailureKind kind);

// The pause before try number `nextTry` (2 for the first retry): 1 s, 2 s, 4 s ...,
// at most 60 s.
int RetryPauseMs(int nextTry);

}  // namespace orv::cli
