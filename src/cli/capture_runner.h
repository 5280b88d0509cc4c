// The command line's capture road: pages loaded offscreen in browsers of the pictures'
// sizes, each captured once it is ready, the pictures written as the window writes them.
// The runner schedules: which job starts when and on which page (page_pool.h), and which
// is tried again; each try runs as a coroutine of its own (job_run.h) with its context
// (job_context.h). Several pages load, settle and are captured at once through one
// engine, as far as the memory allows. Jobs may come all at once (a batch) or one by one
// over the runner's life (a render service); the pages stay warm between them.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include "cli/job_run.h"
#include "cli/progress.h"
#include "job/job.h"

namespace orv::cli {

class TPagePool;
class TJobContext;
struct TPoolPage;

class TCaptureRunner : public QObject {
  Q_OBJECT

 public:
  // `pagesAtOnce` pages work at the same time (at least 1), at most `pagesPerHost` of them
  // with requests open to one host.
  TCaptureRunner(int pagesAtOnce = 3, int pagesPerHost = INT_MAX, QObject* parent = nullptr);
  // Destroy it only once nothing runs (Running() false): cancel what is left and wait for
  // Finished.
  ~TCaptureRunner() override;

  using JobId = uint64_t;
  using OutcomeFn = std::function<void(const JobOutcome& outcome)>;
  // A try failed and the job is tried again after `pauseMs`: why, in the try's words.
  using RetryFn = std::function<void(const JobOutcome& why, int32_t nextTry, int pauseMs)>;
  // Queues the job and returns at once; the application's loop runs it. Jobs start in the
  // order they came, each on a free page (a warm one where there is one). `done` is called
  // once, as the job ends. A job that failed for a reason that may pass (MayPassOnRetry)
  // is tried again up to its retries on a fresh page, after RetryPauseMs. Messages do not
  // name the job: the caller knows how to. Ids count from 0 in the order jobs came, and are
  // never reused.
  JobId Submit(Job job, OutcomeFn done, RetryFn retrying = {});
  // A queued job leaves the queue, its `done` called before this returns; a running one
  // is stopped, its page retired, and its `done` is called as its try ends. Either way the
  // outcome is Failed with FailureKind::Stopped. An id that has ended already: nothing.
  void Cancel(JobId id);
  // Jobs waiting to start: new ones and retries waiting for their pause.
  size_t Queued() const { return FQueue.size() + FRetryQueue.size(); }
  // Pages holding a job now.
  int PagesAtWork() const;
  // Jobs submitted and not yet ended.
  bool Running() const { return !FJobs.empty(); }
  // Where the job is, while a try of it runs on a page.
  std::optional<CaptureProgress> Progress(JobId id) const;

  // A batch: each job submitted in order; `done` is called for each as it ends (in the
  // order they end) with its index in `jobs`, then Finished once all have.
  using DoneFn = std::function<void(size_t index, const JobOutcome& outcome)>;
  using BatchRetryFn =
      std::function<void(size_t index, const JobOutcome& why, int32_t nextTry, int pauseMs)>;
  // Returns the first job's id; the others follow it.
  JobId Start(const std::vector<Job>& jobs, const DoneFn& done, const BatchRetryFn& retrying = {});

  // Makes up to `pages` pages (at most the pages at once) before jobs need them, so that
  // the first jobs do not wait for their pages' engine connection.
  void Prewarm(int pages);

  // The HTTP User-Agent of every page; empty: the engine's own.
  void SetUserAgent(std::string userAgent) { FUserAgent = std::move(userAgent); }
  // How a message that a job's time ran out says to give it more (TJobSetup::moreTime).
  void SetMoreTimeHint(std::string hint) { FMoreTime = std::move(hint); }

 signals:
  // A job has ended and its page is free (or retired): another job may start.
  void PageFreed();
  // Every job submitted so far has ended.
  void Finished();

 private:
  struct TEntry {
    Job job;
    OutcomeFn done;
    RetryFn retrying;
    int32_t tries = 0;               // pages loaded for it so far
    qint64 firstStartMs = 0;         // its first start on FRunClock
    TJobContext* context = nullptr;  // while a try runs, and its page
    TPoolPage* page = nullptr;
    bool cancelled = false;
  };
  // Starts what may start now: retries whose pause has passed and new jobs, while pages
  // and hosts have room; drops the pages no job holds any more.
  void StartJobs();
  // One try of a job, on its page; ends with Finish.
  QCoro::Task<> RunJob(std::shared_ptr<TPoolPage> page, JobId id, std::shared_ptr<TEntry> entry,
                       std::string urlError);
  void Finish(TPoolPage& page, JobId id, TEntry& entry, const TJobEnd& ended);
  // Ends the job for good: `done` told, Finished when it was the last.
  void End(JobId id, JobOutcome outcome);
  // The job to start next: a retry whose pause has passed, else the next new one.
  std::optional<JobId> NextJob() const;

  std::unique_ptr<TPagePool> FPool;
  std::map<JobId, std::shared_ptr<TEntry>> FJobs;  // submitted, not ended
  std::deque<JobId> FQueue;                        // new, in order
  JobId FNextId = 0;
  QTimer FTick;
  std::string FUserAgent;
  std::string FMoreTime = TJobSetup().moreTime;
  QElapsedTimer FRunClock;
  struct Retry {
    JobId job;
    qint64 dueMs;  // on FRunClock: the pause is a time the tick waits for, not a sleep
  };
  std::vector<Retry> FRetryQueue;
};

}  // namespace orv::cli
