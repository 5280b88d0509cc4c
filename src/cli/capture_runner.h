// The command line's capture road: pages loaded offscreen in browsers of the pictures'
// sizes, each captured once it is ready, the pictures written as the window writes them.
// Each job is a coroutine that owns its page and its deadline; several pages load, settle
// and are captured at once through one engine, as far as the memory allows.
#pragma once

#include <QElapsedTimer>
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

#include <qcoro/qcorotask.h>
#include "capture/capture_outcome.h"
#include "cli/command_line.h"
#include "cli/job_report.h"
#include "cli/readiness.h"
#include "common/picture_rows.h"

namespace orv {
class TWebBrowser;
class TPageCapture;
}  // namespace orv

namespace orv::cli {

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

// The map URL of a job: its own template or the service's. Raises EJobError naming
// the template and where it came from when it has no %s for the place.
std::string JobMapUrl(const Job& job, const MapTemplates& templates);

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

// The picture at --scale: the capture proved the frame current and whole, and a grab in the
// same turn of the event loop shows that same frame (new frames arrive only through the
// event loop; the capture resumes this coroutine in the turn of its last grab), so the
// grab in device pixels is taken right after it. Brought to exactly round(scale * W) x
// round(scale * H) when the screen's own pixel ratio differs.
QCoro::Task<TCaptureOutcome<QImage>> PictureAtScale(TWebBrowser& wb, TPageCapture& capture,
                                                    double scale);

class TCaptureRunner : public QObject {
  Q_OBJECT

 public:
  // `pagesAtOnce` pages load at the same time (at least 1).
  TCaptureRunner(Readiness readiness, MapTemplates templates, int pagesAtOnce = 3,
                 QObject* parent = nullptr);
  ~TCaptureRunner() override;

  using DoneFn = std::function<void(size_t index, const JobOutcome& outcome)>;
  // Starts the jobs and returns at once; the application's loop runs them. `done` is
  // called for each as it ends (in the order they end), then Finished once all have.
  // `jobs` must stay as they are until then. Messages do not name the job: the caller
  // knows how to.
  void Start(const std::vector<Job>& jobs, const DoneFn& done);
  // Jobs are still under way.
  bool Running() const { return FJobs != nullptr; }

  // A job that failed for a reason that may pass (MayPassOnRetry) is tried again up to
  // `retries` times on a fresh page, after RetryPauseMs (default 0: not again).
  void SetRetries(int retries) { FRetries = std::max(0, retries); }
  // At most `pages` pages loading at once from one host (the map URL's); the default is
  // no bound beyond the pages at once.
  void SetPagesPerHost(int pages) { FPagesPerHost = std::max(1, pages); }
  // The HTTP User-Agent of every page; empty: the engine's own.
  void SetUserAgent(std::string userAgent) { FUserAgent = std::move(userAgent); }

 signals:
  void Finished();

 private:
  struct Page;
  // What a job left of its page: whether another job may use it.
  struct Ended {
    JobOutcome outcome;
    bool pageUsable = false;
  };
  // Starts what may start now: retries whose pause has passed and new jobs, while pages
  // and hosts have room; drops the pages no job holds any more.
  void StartJobs();
  // One job from its start to its end, on a page of its own; ends with Finish.
  QCoro::Task<> RunJob(std::shared_ptr<Page> page, std::string urlError);
  QCoro::Task<Ended> JobSteps(Page& page);
  // Resumes once the page is ready (nothing) or has failed (how the job ended).
  QCoro::Task<std::optional<Ended>> AwaitReady(Page& page);
  // Resumes once the memory allows this capture beside those under way.
  QCoro::Task<> AwaitMemory(Page& page, uint64_t bytes);
  QCoro::Task<Ended> CapturePicture(Page& page, std::string warning);
  // A page laid out larger than its view: captured and written a band at a time.
  QCoro::Task<Ended> CaptureBands(Page& page, std::string warning);
  Ended Written(const Page& page, const std::string& warning) const;
  void Finish(Page& page, const Ended& ended);
  PageSnapshot Snapshot(const Page& page) const;
  std::string TimeoutMessage(const Page& page) const;
  std::string PartsMissingMessage(const Page& page) const;
  // The expression the job's page must make true too; empty: none.
  std::string JobWaitFor(const Job& job) const;
  // The job to start next: a retry whose pause has passed, else the next new one.
  std::optional<size_t> NextJob() const;
  int PagesLoadingFrom(const std::string& host) const;

  Readiness FReadiness;
  MapTemplates FTemplates;
  int FPagesAtOnce;
  const std::vector<Job>* FJobs = nullptr;
  DoneFn FDone;
  size_t FNext = 0;
  size_t FEnded = 0;
  // Every page made; a job holds its own too, so a page goes only once no job holds it.
  std::vector<std::shared_ptr<Page>> FPages;
  // What the captures under way take, counted against the free memory.
  uint64_t FCaptureBytes = 0;
  int FCapturesRunning = 0;
  QTimer FTick;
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
