// The command line's capture road: pages loaded offscreen in browsers of the pictures'
// sizes, each captured once it is ready, the pictures written as the window writes them.
// The runner schedules: which job starts when and on which page (page_pool.h), and which
// is tried again; each try runs as a coroutine of its own (job_run.h) with its context
// (job_context.h). Several pages load, settle and are captured at once through one
// engine, as far as the memory allows.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include "cli/job_run.h"
#include "job/job.h"

namespace orv::cli {

class TPagePool;
struct TPoolPage;

class TCaptureRunner : public QObject {
  Q_OBJECT

 public:
  // `pagesAtOnce` pages load at the same time (at least 1), at most `pagesPerHost` of
  // them from one host (the map URL's).
  TCaptureRunner(int pagesAtOnce = 3, int pagesPerHost = INT_MAX, QObject* parent = nullptr);
  ~TCaptureRunner() override;

  using DoneFn = std::function<void(size_t index, const JobOutcome& outcome)>;
  // Starts the jobs and returns at once; the application's loop runs them. `done` is
  // called for each as it ends (in the order they end), then Finished once all have.
  // `jobs` must stay as they are until then. Each job waits and is bounded as its own
  // readiness says; one that failed for a reason that may pass (MayPassOnRetry) is tried
  // again up to its retries on a fresh page, after RetryPauseMs. Messages do not name the
  // job: the caller knows how to.
  void Start(const std::vector<Job>& jobs, const DoneFn& done);
  // Jobs are still under way.
  bool Running() const { return FJobs != nullptr; }

  // The HTTP User-Agent of every page; empty: the engine's own.
  void SetUserAgent(std::string userAgent) { FUserAgent = std::move(userAgent); }

 signals:
  void Finished();

 private:
  // Starts what may start now: retries whose pause has passed and new jobs, while pages
  // and hosts have room; drops the pages no job holds any more.
  void StartJobs();
  // One try of a job, on its page; ends with Finish.
  QCoro::Task<> RunJob(std::shared_ptr<TPoolPage> page, size_t index, std::string url,
                       std::string urlError);
  void Finish(TPoolPage& page, size_t index, const TJobEnd& ended);
  // The expression the job's page must make true too (empty: none), and how messages
  // name where it was set.
  // The job to start next: a retry whose pause has passed, else the next new one.
  std::optional<size_t> NextJob() const;

  std::unique_ptr<TPagePool> FPool;
  const std::vector<Job>* FJobs = nullptr;
  DoneFn FDone;
  size_t FNext = 0;
  size_t FEnded = 0;
  QTimer FTick;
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
