// When a batch job's page counts as ready to be captured: a pure judgement of what the page
// shows at one moment, so that the rule is tested with a clock of the test's own.
#pragma once

#include <cstdint>
#include <string>

#include "job/job.h"

namespace orv::cli {

// What a job's page shows at one moment; times in milliseconds since the job started.
struct PageSnapshot {
  int64_t nowMs = 0;
  int64_t deadlineMs = 0;
  bool loaded = false;  // the load event has come
  int64_t loadedAtMs = 0;
  // Before the load event: the page shows a document of this load (asked at the deadline,
  // with --allow-partial).
  bool documentShown = false;
  bool loadFailed = false;  // the load failed or the server answered an HTTP error
  bool stopped = false;     // the page has stopped (its renderer ended, no WebGL)
  bool busy = true;         // the network watch says the map is still loading
  bool hasReadySignal = false;
  bool readySignalMet = false;
  int failedParts = 0;  // requests that did not finish within the bound
};

enum class Verdict {
  Wait,   // nothing to do yet
  Ready,  // capture it
  // With --allow-partial, capture it as it is:
  ReadyLate,          // the deadline passed after the load
  ReadyUnloaded,      // the deadline passed before the load event, with a document shown
  ReadyPartsMissing,  // parts of the map did not load
  LoadFailed,         // the load failed: fail with its error
  Stopped,            // the page stopped: fail with its fault
  NotLoaded,          // the deadline passed before the load event (with nothing shown)
  NotSettled,         // the deadline passed after it
  PartsMissing,       // ready, but parts of the map did not load
};

Verdict JudgeReadiness(const PageSnapshot& page, const Readiness& readiness);

}  // namespace orv::cli
