#include "cli/capture_runner.h"

#include <QUrl>
#include <algorithm>

#include "cli/command_line.h"
#include "cli/job_context.h"
#include "cli/page_pool.h"
#include "common/errors.h"
#include "common/trace.h"
#include "mapview/network_watch.h"
#include "mapview/url_format.h"
#include "mapview/web_browser.h"

namespace orv::cli {

namespace {
// How often the runner looks for jobs that may start: a retry's pause is a time it waits
// for; a page or a host that has room again starts the next job at the next tick.
constexpr int kTickMs = 50;

JobOutcome StoppedOutcome(const std::string& url) {
  return {JobStatus::Failed, "the job was stopped: " + url, FailureKind::Stopped};
}
}  // namespace

TCaptureRunner::TCaptureRunner(int pagesAtOnce, int pagesPerHost, QObject* parent)
    : QObject(parent), FPool(std::make_unique<TPagePool>(pagesAtOnce, pagesPerHost)) {
  FTick.setInterval(kTickMs);
  connect(&FTick, &QTimer::timeout, this, &TCaptureRunner::StartJobs);
  FRunClock.start();
}

TCaptureRunner::~TCaptureRunner() = default;

int TCaptureRunner::PagesAtWork() const { return FPool->PagesBusy(); }

void TCaptureRunner::Prewarm(int pages) { FPool->Prewarm(pages); }

TCaptureRunner::JobId TCaptureRunner::Submit(Job job, OutcomeFn done, RetryFn retrying) {
  const JobId id = FNextId++;
  auto entry = std::make_shared<TEntry>();
  entry->job = std::move(job);
  entry->done = std::move(done);
  entry->retrying = std::move(retrying);
  FJobs.emplace(id, std::move(entry));
  FQueue.push_back(id);
  if (!FTick.isActive()) FTick.start();
  // Started at the next turn of the loop, not from inside the caller's frame.
  QTimer::singleShot(0, this, &TCaptureRunner::StartJobs);
  return id;
}

void TCaptureRunner::Cancel(JobId id) {
  const auto found = FJobs.find(id);
  if (found == FJobs.end()) return;
  TEntry& entry = *found->second;
  if (entry.context) {
    // Its try ends at its next step, or at once inside the capture; Finish tells it.
    entry.cancelled = true;
    if (entry.page) entry.page->capture.Abandon();
    entry.context->RequestStop();
    return;
  }
  std::erase(FQueue, id);
  std::erase_if(FRetryQueue, [&](const Retry& r) { return r.job == id; });
  End(id, StoppedOutcome(entry.job.mapUrl));
}

TCaptureRunner::JobId TCaptureRunner::Start(const std::vector<Job>& jobs, const DoneFn& done,
                                            const BatchRetryFn& retrying) {
  const JobId first = FNextId;
  if (jobs.empty()) {
    emit Finished();
    return first;
  }
  Prewarm(static_cast<int>(std::min<size_t>(jobs.size(), INT_MAX)));
  for (size_t i = 0; i < jobs.size(); ++i)
    Submit(
        jobs[i],
        [done, i](const JobOutcome& outcome) {
          if (done) done(i, outcome);
        },
        [retrying, i](const JobOutcome& why, int32_t nextTry, int pauseMs) {
          if (retrying) retrying(i, why, nextTry, pauseMs);
        });
  return first;
}

std::optional<CaptureProgress> TCaptureRunner::Progress(JobId id) const {
  const auto found = FJobs.find(id);
  if (found == FJobs.end() || !found->second->context || !found->second->page) return std::nullopt;
  const TJobContext& context = *found->second->context;
  const TPoolPage& page = *found->second->page;
  const TNetworkWatch& network = page.wb->Network();
  CaptureProgress p;
  const JobStep step = context.Step();
  if (step >= JobStep::Navigated) {
    p.partsAsked = std::max<int64_t>(0, network.StartedRequests() - context.RequestsBefore());
    p.partsLoaded = std::max<int64_t>(0, p.partsAsked - network.OpenRequests());
  }
  if (step < JobStep::Ready)
    p.phase = network.OpenRequests() > 0 ? CapturePhase::LoadingMap
              : page.loaded              ? CapturePhase::Settling
                                         : CapturePhase::LoadingPage;
  else if (step == JobStep::Ready)
    p.phase = CapturePhase::WaitingForMemory;
  else if (step == JobStep::Admitted)
    p.phase = CapturePhase::Capturing;
  else
    p.phase = CapturePhase::Writing;
  p.bands = context.Bands();
  p.bandsTaken = context.BandsTaken();
  p.elapsedSeconds = (FRunClock.elapsed() - found->second->firstStartMs) / 1000.0;
  p.secondsLeft = context.LeftMs() / 1000.0;
  return p;
}

std::optional<TCaptureRunner::JobId> TCaptureRunner::NextJob() const {
  const qint64 now = FRunClock.elapsed();
  for (const Retry& r : FRetryQueue)
    if (r.dueMs <= now) return r.job;
  if (!FQueue.empty()) return FQueue.front();
  return std::nullopt;
}

void TCaptureRunner::StartJobs() {
  // Pages given up on go once no job holds them.
  FPool->DropRetired();
  for (;;) {
    const std::optional<JobId> next = NextJob();
    if (!next) return;
    const std::shared_ptr<TEntry> entry = FJobs.at(*next);
    // The rule book settled the job's address; a job made without one fails alone.
    const std::string& url = entry->job.mapUrl;
    const std::string urlError = url.empty() ? "the job has no map address" : "";
    // Jobs start in order: one whose host has its fill waits, and the jobs after it too.
    const std::string host = QUrl(QString::fromStdString(url)).host().toStdString();
    if (urlError.empty() && !FPool->HostHasRoom(host)) return;
    const std::shared_ptr<TPoolPage> page = FPool->Take(host);
    if (!page) return;
    const JobId id = *next;
    if (!FQueue.empty() && FQueue.front() == id)
      FQueue.pop_front();
    else
      std::erase_if(FRetryQueue, [&](const Retry& r) { return r.job == id; });
    if (entry->tries++ == 0) entry->firstStartMs = FRunClock.elapsed();
    Trace("job-start", std::to_string(id));
    RunJob(page, id, entry, urlError);
  }
}

QCoro::Task<> TCaptureRunner::RunJob(std::shared_ptr<TPoolPage> page, JobId id,
                                     std::shared_ptr<TEntry> entry, std::string urlError) {
  // The frame holds the page and the job: nothing another job does, nor a cancel, can free
  // them under this one. Nobody awaits this task, so everything it could raise ends here,
  // as this job's failure.
  const std::shared_ptr<TPoolPage> held = page;
  const std::shared_ptr<TEntry> job = entry;
  // One context for the whole try: its deadline starts now.
  TJobContext context(job->job, id);
  job->context = &context;
  job->page = held.get();
  TJobSetup setup;
  setup.url = job->job.mapUrl;
  setup.waitFor = job->job.readiness.waitFor;
  setup.waitForSource = job->job.readiness.waitForSource;
  setup.userAgent = FUserAgent;
  setup.moreTime = FMoreTime;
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
  job->context = nullptr;
  job->page = nullptr;
  Trace("job-end", std::to_string(id));
  Finish(*held, id, *job, ended);
}

void TCaptureRunner::Finish(TPoolPage& page, JobId id, TEntry& entry, const TJobEnd& ended) {
  page.capture.SetDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
  const JobOutcome& outcome = ended.outcome;
  if (entry.cancelled) {
    // Its capture was abandoned: the page takes no job again.
    FPool->Release(page, false);
    End(id, StoppedOutcome(entry.job.mapUrl));
    emit PageFreed();
    return;
  }
  if (outcome.status == JobStatus::Failed && MayPassOnRetry(outcome.kind) &&
      entry.tries <= std::max(0, entry.job.retries)) {
    // Tried again on a fresh page once the pause has passed; the tick starts it.
    FPool->Release(page, false);
    const int pause = RetryPauseMs(entry.tries + 1);
    FRetryQueue.push_back({id, FRunClock.elapsed() + pause});
    if (entry.retrying) entry.retrying(outcome, entry.tries + 1, pause);
    emit PageFreed();
    return;
  }
  // A page that did not get ready may still be loading or running: a fresh one takes its
  // place for the next job.
  FPool->Release(page, ended.pageUsable);
  End(id, outcome);
  emit PageFreed();
  // The next job starts at the next turn of the loop, not from inside this one's frame.
  if (FTick.isActive()) QTimer::singleShot(0, this, &TCaptureRunner::StartJobs);
}

void TCaptureRunner::End(JobId id, JobOutcome outcome) {
  const auto found = FJobs.find(id);
  if (found == FJobs.end()) return;
  const std::shared_ptr<TEntry> entry = found->second;
  FJobs.erase(found);
  outcome.tries = entry->tries;
  outcome.seconds = entry->tries > 0 ? (FRunClock.elapsed() - entry->firstStartMs) / 1000.0 : 0.0;
  if (entry->done) entry->done(outcome);
  if (FJobs.empty()) {
    FTick.stop();
    emit Finished();
  }
}

}  // namespace orv::cli
