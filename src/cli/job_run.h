// One try of a job on a page of its own, from its start to its end: the page laid out at
// the picture's size (or whole, while the view holds a band of it), navigated, judged
// ready, admitted to the memory, captured and written. The scheduling around it (which job
// runs when, on which page, tried again or not) is the runner's.
#pragma once

#include <QImage>
#include <string>

#include <qcoro/qcorotask.h>
#include "capture/capture_outcome.h"
#include "cli/job_report.h"

namespace orv {
class TWebBrowser;
class TPageCapture;
}  // namespace orv

namespace orv::cli {

class TJobContext;
class TPagePool;
struct TPoolPage;

enum class JobStatus { Written, Partial, Failed };

struct JobOutcome {
  JobStatus status = JobStatus::Failed;
  // Failed: why; Partial: the warning; Written: a warning about the picture, or empty.
  std::string message;
  // Failed: whether another try may help.
  FailureKind kind = FailureKind::Input;
  // Filled in as the job ends: pages loaded for it, and the time from its first start.
  int32_t tries = 0;
  double seconds = 0;
};

// How a try ended, and whether the next job may use its page.
struct TJobEnd {
  JobOutcome outcome;
  bool pageUsable = false;
};

// What a try needs besides its job, its page and its context.
struct TJobSetup {
  std::string url;
  // The expression the page must make true too, and how messages name where it was set
  // ("--wait-for expression"); empty: none.
  std::string waitFor;
  std::string waitForSource;
  std::string userAgent;  // empty: the engine's own
  // How a message that the time ran out tells the user to give more (empty: it does not).
  std::string moreTime = "give it more time with --timeout SECONDS";
};

// Runs one try; ends with how it went, whatever is raised inside.
QCoro::Task<TJobEnd> RunJobOnPage(TPoolPage& page, TJobContext& context, TJobSetup setup,
                                  TPagePool& pool);

// The picture at the job's scale: the capture proved the frame current and whole, and a
// grab in the same turn of the event loop shows that same frame (new frames arrive only
// through the event loop; the capture resumes this coroutine in the turn of its last grab),
// so the grab in device pixels is taken right after it. Brought to exactly
// round(scale * W) x round(scale * H) when the screen's own pixel ratio differs.
QCoro::Task<TCaptureOutcome<QImage>> PictureAtScale(TWebBrowser& wb, TPageCapture& capture,
                                                    double scale);

}  // namespace orv::cli
