// Jobs that arrive one by one, run on the capture road with at most `pages` at once and
// the rest waiting in order. The service talks to this class only, so the scheduling
// under it can change in one place.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/job_run.h"
#include "job/job.h"

namespace orv::cli {
class TCaptureRunner;
}

namespace orv::serve {

class TRenderQueue : public QObject {
  Q_OBJECT

 public:
  using JobId = uint64_t;
  using DoneFn = std::function<void(const cli::JobOutcome&)>;

  TRenderQueue(int pages, int pagesPerHost, std::string userAgent, QObject* parent = nullptr);
  ~TRenderQueue() override;

  // Queues the job; `done` is called once it has ended (from the event loop, never from
  // inside this call), unless it was cancelled first.
  JobId Submit(Job job, DoneFn done);
  // A waiting job leaves the queue; one at work is stopped as far as the road allows and
  // its outcome dropped. `done` is not called after this.
  void Cancel(JobId id);

  int Queued() const { return static_cast<int>(FWaiting.size()); }
  int AtWork() const { return static_cast<int>(FRunning.size()); }
  int Pages() const { return FPages; }
  // The jobs on pages now (the memory they take counts against the next).
  std::vector<const Job*> JobsAtWork() const;

 private:
  struct Waiting {
    JobId id;
    Job job;
    DoneFn done;
  };
  struct Running;
  void StartWaiting();
  void Ended(JobId id);

  int FPages;
  int FPagesPerHost;
  std::string FUserAgent;
  JobId FNextId = 1;
  std::deque<Waiting> FWaiting;
  std::map<JobId, std::unique_ptr<Running>> FRunning;
};

}  // namespace orv::serve
