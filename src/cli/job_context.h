// One try of a job as its steps see it: the job, its deadline, its stop and how far it has
// come. Made once when the try starts and handed down to every step; each wait of the try
// (laying the page out, the workers' watch, readiness, memory admission, the capture, the
// write) takes the time left from here, so the job's timeout is worked out in one place.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <string>

#include "job/job.h"

namespace orv::cli {

// How far a try has come, in order.
enum class JobStep { Started, LaidOut, WorkersWatched, Navigated, Ready, Admitted, Captured };

const char* JobStepName(JobStep step);

class TJobContext : public QObject {
  Q_OBJECT

 public:
  // `index`: the job's place in the run (for traces).
  TJobContext(const Job& job, size_t index);

  const Job& JobToRun() const { return FJob; }
  size_t Index() const { return FIndex; }

  // Milliseconds since the try started, and its deadline on the same clock (the timeout,
  // plus the time that did not count).
  qint64 ElapsedMs() const { return FClock.elapsed(); }
  qint64 DeadlineMs() const { return FDeadlineMs; }
  qint64 LeftMs() const;
  bool Expired() const { return LeftMs() <= 0; }
  // The deadline for a wait; with `capMs`, no later than that from now either.
  QDeadlineTimer Deadline() const;
  QDeadlineTimer Within(qint64 capMs) const;
  // A picture taken as the page shows it (--allow-partial) gets this moment past the
  // deadline: the best grab there is.
  QDeadlineTimer PartialDeadline() const;
  static constexpr qint64 kPartialGraceMs = 1500;
  // How long one request or image of the page may take before it counts as a part that
  // did not load: half the timeout, at most 15 s, leaving the rest for the map to draw.
  int RequestBoundMs() const;
  static constexpr int kMostRequestBoundMs = 15000;

  // Time spent while this lives does not count against the job (waiting for memory that
  // other captures hold is no fault of the job's).
  class TUncounted {
   public:
    explicit TUncounted(TJobContext& context) : FContext(context) { FSince.start(); }
    ~TUncounted() { FContext.FDeadlineMs += FSince.elapsed(); }
    TUncounted(const TUncounted&) = delete;
    TUncounted& operator=(const TUncounted&) = delete;

   private:
    TJobContext& FContext;
    QElapsedTimer FSince;
  };

  // The stop: every wait of the try ends on it, and the try ends, failed, at its next step.
  void RequestStop();
  bool Stopped() const { return FStopped; }

  // The step reached (traced as "job-<step> <index> <detail>").
  void Reached(JobStep step, const std::string& detail = {});
  JobStep Step() const { return FStep; }

  // For progress: the page's requests seen starting before this try's load, and of a page
  // taken in bands, how many parts there are and how many are captured.
  void SetRequestsBefore(int64_t n) { FRequestsBefore = n; }
  int64_t RequestsBefore() const { return FRequestsBefore; }
  void SetBands(int32_t bands) { FBands = bands; }
  void BandTaken() { ++FBandsTaken; }
  int32_t Bands() const { return FBands; }
  int32_t BandsTaken() const { return FBandsTaken; }

 signals:
  void StopRequested();

 private:
  const Job& FJob;
  size_t FIndex;
  QElapsedTimer FClock;
  qint64 FDeadlineMs;
  bool FStopped = false;
  JobStep FStep = JobStep::Started;
  int64_t FRequestsBefore = 0;
  int32_t FBands = 0;
  int32_t FBandsTaken = 0;
};

}  // namespace orv::cli
