// The command line's capture road: pages loaded offscreen in browsers of the pictures'
// sizes, each captured once it is ready, the pictures written as the window writes them.
// Several pages load at once through one engine; captures run one after another.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/job_report.h"
#include "common/picture_rows.h"

namespace orv {
class TWebBrowser;
class TPageCapture;
}  // namespace orv

namespace orv::cli {

// When a page counts as ready, and how long a job may take.
struct Readiness {
  WaitMode mode = WaitMode::Quiet;
  int32_t waitMs = 0;  // WaitMode::Fixed: the time after the load event
  double timeoutSeconds = 60.0;
  bool allowPartial = false;
  std::string waitFor;  // a page expression that must be true too; empty: none
};

// The URL templates of the two services and where they came from (for messages).
struct MapTemplates {
  std::string china;
  std::string global;
  std::string source;  // such as the settings file's name
  // Each service's own signal that its map is drawn ([Maps] ChinaWaitFor=, GlobalWaitFor=),
  // for jobs on the service's template when --wait-for is not given; empty: none.
  std::string chinaWaitFor;
  std::string globalWaitFor;
};

// The map URL of a job: its own template or the service's. Raises ECommandLineError naming
// the template and where it came from when it has no %s for the place.
std::string JobMapUrl(const JobOptions& job, const MapTemplates& templates);

enum class JobStatus { Written, Partial, Failed };

struct JobOutcome {
  JobStatus status = JobStatus::Failed;
  // Failed: why; Partial: the warning; Written: a warning about the picture, or empty.
  std::string message;
  // Failed: whether another try may help.
  FailureKind kind = FailureKind::Input;
  // Filled in as the job ends: pages loaded for it, and the time from its first start.
  int32_t tries = 0;
  double seconds = 0;
};

// Writes a captured picture to job.output: without --metadata exactly the bytes the
// window's save writes; with it the provenance as PNG text chunks or a JPEG comment. Then
// the world file and .prj when asked for. Every file replaces an existing one only once it
// has been written whole. Raises orv::Exception naming the file.
// `picture` may be read on a thread other than the GUI's.
void WriteJobPicture(const TPictureRows& picture, const JobOptions& job, const std::string& mapUrl,
                     std::time_t when);

// The picture at --scale: the capture proved the frame current and whole, and a grab in the
// same turn of the event loop shows that same frame (new frames arrive only through the
// event loop), so the grab in device pixels is taken right after it. Brought to exactly
// round(scale * W) x round(scale * H) when the screen's own pixel ratio differs.
QImage PictureAtScale(TWebBrowser& wb, TPageCapture& capture, double scale);

class TCaptureRunner : public QObject {
  Q_OBJECT

 public:
  // `pagesAtOnce` pages load at the same time (at least 1).
  TCaptureRunner(Readiness readiness, MapTemplates templates, int pagesAtOnce = 3,
                 QObject* parent = nullptr);
  ~TCaptureRunner() override;

  using DoneFn = std::function<void(size_t index, const JobOutcome& outcome)>;
  // Runs every job and returns once each has been written or has failed; `done` is called
  // for each as it ends (in the order they end). Messages do not name the job: the caller
  // knows how to.
  void Run(const std::vector<JobOptions>& jobs, const DoneFn& done);

  // A job that failed for a reason that may pass (MayPassOnRetry) is tried again up to
  // `retries` times on a fresh page, after RetryPauseMs (default 0: not again).
  void SetRetries(int retries) { FRetries = std::max(0, retries); }
  // At most `pages` pages loading at once from one host (the map URL's); the default is
  // no bound beyond the pages at once.
  void SetPagesPerHost(int pages) { FPagesPerHost = std::max(1, pages); }
  // The HTTP User-Agent of every page; empty: the engine's own.
  void SetUserAgent(std::string userAgent) { FUserAgent = std::move(userAgent); }

 private:
  struct Page;
  void Tick();
  void StartJobs();
  void CheckPage(Page& page);
  // The expression the job's page must make true too; empty: none.
  std::string JobWaitFor(const JobOptions& job) const;
  void CaptureNext();
  // A page laid out larger than its view: captured and written a band at a time.
  void CaptureBands(Page& page, std::string warning);
  void FinishWritten(Page& page, const std::string& warning);
  void Finish(Page& page, const JobOutcome& outcome, bool pageUsable);
  std::string TimeoutMessage(const Page& page) const;
  // The job to start next: a retry whose pause has passed, else the next new one.
  std::optional<size_t> NextJob() const;
  int PagesLoadingFrom(const std::string& host) const;

  Readiness FReadiness;
  MapTemplates FTemplates;
  int FPagesAtOnce;
  const std::vector<JobOptions>* FJobs = nullptr;
  DoneFn FDone;
  size_t FNext = 0;
  size_t FEnded = 0;
  std::vector<std::unique_ptr<Page>> FPages;
  std::vector<Page*> FReady;  // pages waiting for their capture, in the order they got ready
  bool FCapturing = false;
  bool FStarting = false;  // a job's page is being set up (which may run the event loop)
  QTimer FTick;
  QEventLoop* FLoop = nullptr;
  int FRetries = 0;
  int FPagesPerHost = INT32_MAX;
  std::string FUserAgent;
  QElapsedTimer FRunClock;
  std::vector<int32_t> FTries;        // per job: pages loaded for it so far
  std::vector<qint64> FFirstStartMs;  // per job: its first start on FRunClock
  struct Retry {
    size_t job;
    qint64 dueMs;  // on FRunClock: the pause is a time the tick waits for, not a sleep
  };
  std::vector<Retry> FRetryQueue;
};

}  // namespace orv::cli
