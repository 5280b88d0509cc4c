/*
 * Turns a try's timeout into the bounds for its waits: one clock starts with the object, and the
 * time left is worked out afresh on each call. The stop and the step are kept beside it and do not
 * change the time left.
 */
#include "cli/job_context.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/trace.h"

namespace orv::cli {

const char* JobStepName(JobStep step) {
  switch (step) {
    case JobStep::Started:
      return "start";
    case JobStep::LaidOut:
      return "layout";
    case JobStep::WorkersWatched:
      return "workers";
    case JobStep::Navigated:
      return "navigate";
    case JobStep::Ready:
      return "ready";
    case JobStep::Admitted:
      return "memory";
    case JobStep::Captured:
      return "captured";
  }
  return "?";
}

// The job is held by reference, so it must outlive this object.
TJobContext::TJobContext(const Job& job, size_t index)
    : FJob(job),
      FIndex(index),
      FDeadlineMs(static_cast<qint64>(std::ceil(job.readiness.timeoutSeconds * 1000))) {
  FClock.start();
}

qint64 TJobContext::LeftMs() const { return std::max<qint64>(FDeadlineMs - FClock.elapsed(), 0); }

// (A QDeadlineTimer of -1 ms is one that never comes: the time left is never below 0.)
QDeadlineTimer TJobContext::Deadline() const { return QDeadlineTimer(LeftMs()); }

// A negative cap becomes 0, since a negative QDeadlineTimer would never expire.
QDeadlineTimer TJobContext::Within(qint64 capMs) const {
  return QDeadlineTimer(std::min(LeftMs(), std::max<qint64>(capMs, 0)));
}

// Counts from the call: once the deadline has passed, each call gives a full 1500 ms from then.
QDeadlineTimer TJobContext::PartialDeadline() const {
  return QDeadlineTimer(LeftMs() + kPartialGraceMs);
}

// Seconds times 500 is half the timeout in ms: 20 s gives 10000, 40 s is capped to 15000.
int TJobContext::RequestBoundMs() const {
  return static_cast<int>(
      std::min<double>(kMostRequestBoundMs, FJob.readiness.timeoutSeconds * 500));
}

// The flag is set before the signal, so slots already see Stopped() and a repeated call emits
// nothing.
void TJobContext::RequestStop() {
  if (FStopped) return;
  FStopped = true;
  emit StopRequested();
}

void TJobContext::Reached(JobStep step, const std::string& detail) {
  FStep = step;
  Trace(std::string("job-") + JobStepName(step),
        std::to_string(FIndex) + (detail.empty() ? "" : " " + detail));
}

}  // namespace orv::cli
