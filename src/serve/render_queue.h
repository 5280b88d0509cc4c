// Jobs that arrive one by one, run on the capture road with at most `pages` at once and
// the rest waiting in order. The service talks to this class only, so the scheduling
// under it can change in one place.
#pragma once

#include <QObject>
#include <cstdint>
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
  // A waiting job leaves the queue; one at work is stopped and its page freed. `done` is
  // not called after this.
  void Cancel(JobId id);

  int Queued() const;
  int AtWork() const;
  int Pages() const { return FPages; }
  // Jobs submitted and not yet ended (a cancelled one runs until its try has stopped).
  bool Running() const;
  // The jobs on pages now, as far as known (the memory they take counts against the next).
  std::vector<const Job*> JobsAtWork() const;

 private:
  struct Entry {
    JobId id = 0;
    Job job;
    DoneFn done;
  };

  int FPages;
  std::unique_ptr<cli::TCaptureRunner> FRunner;
  std::map<JobId, std::shared_ptr<Entry>> FAtWork;  // submitted, not ended, in order
};

}  // namespace orv::serve
