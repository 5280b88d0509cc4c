#include "serve/render_queue.h"

#include <QTimer>
#include <algorithm>

#include "cli/capture_runner.h"

namespace orv::serve {

// A job at work: a runner of its own over a list of one.
struct TRenderQueue::Running {
  std::vector<Job> jobs;
  DoneFn done;
  std::unique_ptr<cli::TCaptureRunner> runner;
  cli::JobOutcome outcome;
  bool cancelled = false;
};

TRenderQueue::TRenderQueue(int pages, int pagesPerHost, std::string userAgent, QObject* parent)
    : QObject(parent),
      FPages(std::max(pages, 1)),
      FPagesPerHost(pagesPerHost),
      FUserAgent(std::move(userAgent)) {}

TRenderQueue::~TRenderQueue() = default;

TRenderQueue::JobId TRenderQueue::Submit(Job job, DoneFn done) {
  const JobId id = FNextId++;
  FWaiting.push_back({id, std::move(job), std::move(done)});
  // Started from the loop, so that `done` never runs inside the caller's frame.
  QTimer::singleShot(0, this, &TRenderQueue::StartWaiting);
  return id;
}

void TRenderQueue::Cancel(JobId id) {
  std::erase_if(FWaiting, [id](const Waiting& w) { return w.id == id; });
  if (const auto it = FRunning.find(id); it != FRunning.end()) {
    it->second->cancelled = true;
    it->second->done = nullptr;
  }
}

std::vector<const Job*> TRenderQueue::JobsAtWork() const {
  std::vector<const Job*> jobs;
  for (const auto& [id, r] : FRunning) jobs.push_back(&r->jobs.front());
  return jobs;
}

void TRenderQueue::StartWaiting() {
  while (!FWaiting.empty() && static_cast<int>(FRunning.size()) < FPages) {
    Waiting w = std::move(FWaiting.front());
    FWaiting.pop_front();
    auto r = std::make_unique<Running>();
    r->jobs.push_back(std::move(w.job));
    r->done = std::move(w.done);
    r->runner = std::make_unique<cli::TCaptureRunner>(1, FPagesPerHost);
    r->runner->SetUserAgent(FUserAgent);
    Running* running = r.get();
    const JobId id = w.id;
    FRunning.emplace(id, std::move(r));
    connect(running->runner.get(), &cli::TCaptureRunner::Finished, this, [this, id] {
      // The runner is still in its own frame here: it goes once the loop has left it.
      QTimer::singleShot(0, this, [this, id] { Ended(id); });
    });
    running->runner->Start(running->jobs, [running](size_t, const cli::JobOutcome& outcome) {
      running->outcome = outcome;
    });
  }
}

void TRenderQueue::Ended(JobId id) {
  const auto it = FRunning.find(id);
  if (it == FRunning.end()) return;
  std::unique_ptr<Running> r = std::move(it->second);
  FRunning.erase(it);
  StartWaiting();
  if (r->done && !r->cancelled) r->done(r->outcome);
}

}  // namespace orv::serve
