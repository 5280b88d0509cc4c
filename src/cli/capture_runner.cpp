#include "cli/capture_runner.h"

#include <QUrl>
#include <algorithm>

#include "cli/command_line.h"
#include "cli/job_context.h"
#include "cli/page_pool.h"
#include "common/errors.h"
#include "common/trace.h"
#include "mapview/url_format.h"
#include "mapview/web_browser.h"

namespace orv::cli {

namespace {
// How often the runner looks for jobs that may start: a retry's pause is a time it waits
// for; a page or a host that has room again starts the next job at the next tick.
constexpr int kTickMs = 50;
}  // namespace

TCaptureRunner::TCaptureRunner(int pagesAtOnce, int pagesPerHost, QObject* parent)
    : QObject(parent), FPool(std::make_unique<TPagePool>(pagesAtOnce, pagesPerHost)) {
  FTick.setInterval(kTickMs);
  connect(&FTick, &QTimer::timeout, this, &TCaptureRunner::StartJobs);
}

TCaptureRunner::~TCaptureRunner() = default;

void TCaptureRunner::Start(const std::vector<Job>& jobs, const DoneFn& done) {
  FJobs = &jobs;
  FDone = done;
  FNext = FEnded = 0;
  FTries.assign(jobs.size(), 0);
  FFirstStartMs.assign(jobs.size(), 0);
  FRetryQueue.clear();
  FRunClock.start();
  if (jobs.empty()) {
    FJobs = nullptr;
    emit Finished();
    return;
  }
  FTick.start();
  StartJobs();
}

std::optional<size_t> TCaptureRunner::NextJob() const {
  const qint64 now = FRunClock.elapsed();
  for (const Retry& r : FRetryQueue)
    if (r.dueMs <= now) return r.job;
  if (FJobs && FNext < FJobs->size()) return FNext;
  return std::nullopt;
}

void TCaptureRunner::StartJobs() {
  // Pages given up on go once no job holds them.
  FPool->DropRetired();
  while (FJobs) {
    const std::optional<size_t> next = NextJob();
    if (!next) return;
    // The rule book settled the job's address; a job made without one fails alone.
    const std::string& url = (*FJobs)[*next].mapUrl;
    const std::string urlError = url.empty() ? "the job has no map address" : "";
    // Jobs start in order: one whose host has its fill waits, and the jobs after it too.
    const std::string host = QUrl(QString::fromStdString(url)).host().toStdString();
    if (urlError.empty() && !FPool->HostHasRoom(host)) return;
    const std::shared_ptr<TPoolPage> page = FPool->Take(host);
    if (!page) return;
    const size_t index = *next;
    if (index == FNext)
      ++FNext;
    else
      std::erase_if(FRetryQueue, [&](const Retry& r) { return r.job == index; });
    if (FTries[index]++ == 0) FFirstStartMs[index] = FRunClock.elapsed();
    Trace("job-start", std::to_string(index));
    RunJob(page, index, url, urlError);
  }
}

QCoro::Task<> TCaptureRunner::RunJob(std::shared_ptr<TPoolPage> page, size_t index, std::string url,
                                     std::string urlError) {
  // The frame holds the page: nothing another job does can free it under this one. Nobody
  // awaits this task, so everything it could raise ends here, as this job's failure.
  const std::shared_ptr<TPoolPage> held = page;
  const size_t job = index;
  // One context for the whole try: its deadline starts now.
  TJobContext context((*FJobs)[job], job);
  TJobSetup setup;
  setup.url = url;
  setup.waitFor = context.JobToRun().readiness.waitFor;
  setup.waitForSource = context.JobToRun().readiness.waitForSource;
  setup.userAgent = FUserAgent;
  TJobEnd ended;
  if (!urlError.empty()) {
    ended = {{JobStatus::Failed, urlError, FailureKind::Input}, true};
  } else {
    try {
      ended = co_await RunJobOnPage(*held, context, std::move(setup), *FPool);
    } catch (const std::bad_alloc&) {
      ended = {{JobStatus::Failed, "there was not enough memory for this picture",
                FailureKind::CaptureFailed},
               false};
    } catch (const std::system_error& e) {
      ended = {{JobStatus::Failed, std::string("the system refused a thread: ") + e.what(),
                FailureKind::CaptureFailed},
               false};
    } catch (const std::exception& e) {
      ended = {{JobStatus::Failed, e.what(), FailureKind::CaptureFailed}, false};
    }
  }
  Trace("job-end", std::to_string(job));
  Finish(*held, job, ended);
}

void TCaptureRunner::Finish(TPoolPage& page, size_t index, const TJobEnd& ended) {
  page.capture.SetDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
  const JobOutcome& outcome = ended.outcome;
  const Job& job = (*FJobs)[index];
  if (outcome.status == JobStatus::Failed && MayPassOnRetry(outcome.kind) &&
      FTries[index] <= std::max(0, job.retries)) {
    // Tried again on a fresh page once the pause has passed; the tick starts it.
    FPool->Release(page, false);
    FRetryQueue.push_back({index, FRunClock.elapsed() + RetryPauseMs(FTries[index] + 1)});
    return;
  }
  // A page that did not get ready may still be loading or running: a fresh one takes its
  // place for the next job.
  FPool->Release(page, ended.pageUsable);
  ++FEnded;
  JobOutcome told = outcome;
  told.tries = FTries[index];
  told.seconds = (FRunClock.elapsed() - FFirstStartMs[index]) / 1000.0;
  if (FDone) FDone(index, told);
  if (FJobs && FEnded >= FJobs->size()) {
    FTick.stop();
    FJobs = nullptr;
    emit Finished();
  }
  // The next job starts at the next tick, not from inside this one's frame.
}

}  // namespace orv::cli
