#include "serve/render_queue.h"

#include <QTimer>
#include <algorithm>

#include "cli/capture_runner.h"

namespace orv::serve {

TRenderQueue::TRenderQueue(int pages, int pagesPerHost, std::string userAgent, QObject* parent)
    : QObject(parent),
      FPages(std::max(pages, 1)),
      FRunner(std::make_unique<cli::TCaptureRunner>(FPages, pagesPerHost)) {
  FRunner->SetUserAgent(std::move(userAgent));
}

TRenderQueue::~TRenderQueue() {
  // The runner goes only once nothing runs; the caller ends the program without it otherwise.
  if (FRunner->Running()) (void)FRunner.release();
}

TRenderQueue::JobId TRenderQueue::Submit(Job job, DoneFn done) {
  auto holder = std::make_shared<Entry>();
  holder->job = job;
  holder->done = std::move(done);
  const JobId id = FRunner->Submit(std::move(job), [this, holder](const cli::JobOutcome& o) {
    FAtWork.erase(holder->id);
    // Told from the loop, never from inside the runner's frame or the caller's.
    if (holder->done) QTimer::singleShot(0, this, [done = std::move(holder->done), o] { done(o); });
  });
  holder->id = id;
  FAtWork.emplace(id, holder);
  return id;
}

void TRenderQueue::Cancel(JobId id) {
  const auto it = FAtWork.find(id);
  if (it == FAtWork.end()) return;
  it->second->done = nullptr;
  FRunner->Cancel(id);
}

int TRenderQueue::Queued() const { return static_cast<int>(FRunner->Queued()); }
int TRenderQueue::AtWork() const { return FRunner->PagesAtWork(); }
bool TRenderQueue::Running() const { return FRunner->Running(); }

std::vector<const Job*> TRenderQueue::JobsAtWork() const {
  // Jobs start in the order they came: all but the last Queued() are on pages.
  std::vector<const Job*> jobs;
  const size_t working =
      FAtWork.size() > FRunner->Queued() ? FAtWork.size() - FRunner->Queued() : 0;
  for (const auto& [id, entry] : FAtWork) {
    if (jobs.size() >= working) break;
    jobs.push_back(&entry->job);
  }
  return jobs;
}

}  // namespace orv::serve
