// When a batch job's page is ready, judged from snapshots with a clock of the test's own.
#include "cli/readiness.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::cli;

namespace {
// Builds page snapshots by hand and checks the verdict JudgeReadiness returns for each. Loaded
// gives the baseline, a page loaded at 1000 ms and idle, with its deadline at 10000 ms. The test
// copies that baseline, changes a field or two per variant, and runs a table of snapshot, settings
// and expected verdict through one loop.
PageSnapshot Loaded(int64_t now) {
  PageSnapshot page;
  page.nowMs = now;
  page.deadlineMs = 10000;
  page.loaded = true;
  page.loadedAtMs = 1000;
  page.busy = false;
  return page;
}
}  // namespace

TEST(Readiness, EachModeAndTheDeadline) {
  const Readiness quiet{WaitMode::Quiet, 0, 10, false, "", ""};
  const Readiness partial{WaitMode::Quiet, 0, 10, true, "", ""};
  // The 2000 ms count from the load event at 1000, not from zero, so this wait ends at 3000.
  const Readiness fixed{WaitMode::Fixed, 2000, 10, false, "", ""};
  const Readiness load{WaitMode::Load, 0, 10, false, "", ""};
  struct Case {
    const char* what;
    PageSnapshot page;
    Readiness readiness;
    Verdict verdict;
  };
  PageSnapshot busy = Loaded(5000);
  busy.busy = true;
  // The copies chain from here: late, notLoaded and shownUnloaded all stay busy, and the last two
  // also keep the time set on late.
  PageSnapshot late = busy;
  // Exactly deadlineMs, which already counts as reached.
  late.nowMs = 10000;
  PageSnapshot notLoaded = late;
  notLoaded.loaded = false;
  PageSnapshot shownUnloaded = notLoaded;
  shownUnloaded.documentShown = true;
  // Idle and loaded, so only the unmet signal can hold this page back.
  PageSnapshot signalPending = Loaded(5000);
  signalPending.hasReadySignal = true;
  PageSnapshot signalMet = signalPending;
  signalMet.readySignalMet = true;
  PageSnapshot failedParts = Loaded(5000);
  failedParts.failedParts = 2;
  PageSnapshot loadFailed = Loaded(5000);
  loadFailed.loadFailed = true;
  // Still at 5000 and busy, so neither the deadline nor quiet can explain the verdict.
  PageSnapshot stopped = busy;
  stopped.stopped = true;
  const Case cases[] = {
      {"quiet page", Loaded(5000), quiet, Verdict::Ready},
      {"still loading", busy, quiet, Verdict::Wait},
      {"loading at the deadline", late, quiet, Verdict::NotSettled},
      {"loading at the deadline, partial allowed", late, partial, Verdict::ReadyLate},
      {"no load by the deadline, nothing shown, even partial", notLoaded, partial,
       Verdict::NotLoaded},
      {"no load by the deadline, a document shown, partial allowed", shownUnloaded, partial,
       Verdict::ReadyUnloaded},
      {"no load by the deadline, a document shown", shownUnloaded, quiet, Verdict::NotLoaded},
      {"a document shown before the deadline",
       [&] {
         // One millisecond short of the deadline, partial permission must not yet apply.
         PageSnapshot p = shownUnloaded;
         p.nowMs = 9999;
         return p;
       }(),
       partial, Verdict::Wait},
      {"ready signal not yet true", signalPending, quiet, Verdict::Wait},
      {"ready signal true", signalMet, quiet, Verdict::Ready},
      {"parts did not load", failedParts, quiet, Verdict::PartsMissing},
      {"parts did not load, partial allowed", failedParts, partial, Verdict::ReadyPartsMissing},
      {"parts do not count after the load event alone", failedParts, load, Verdict::Ready},
      {"fixed wait not over", Loaded(2999), fixed, Verdict::Wait},
      {"fixed wait over, busy or not",
       [] {
         // The first millisecond at which the fixed wait is over: 1000 + 2000.
         PageSnapshot p = Loaded(3000);
         p.busy = true;
         return p;
       }(),
       fixed, Verdict::Ready},
      {"load failed", loadFailed, quiet, Verdict::LoadFailed},
      {"page stopped, before its deadline", stopped, partial, Verdict::Stopped},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each failing case, named by its
  // text.
  for (const Case& c : cases) EXPECT_EQ(JudgeReadiness(c.page, c.readiness), c.verdict) << c.what;
}
