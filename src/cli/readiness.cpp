#include "cli/readiness.h"

namespace orv::cli {

Verdict JudgeReadiness(const PageSnapshot& page, const Readiness& readiness) {
  if (page.loaded && page.loadFailed) return Verdict::LoadFailed;
  // A page that has stopped will not get better by waiting.
  if (page.stopped) return Verdict::Stopped;
  bool ready = false;
  if (page.loaded) {
    switch (readiness.mode) {
      case WaitMode::Quiet:
        ready = !page.busy;
        break;
      case WaitMode::Load:
        ready = true;
        break;
      case WaitMode::Fixed:
        ready = page.nowMs - page.loadedAtMs >= readiness.waitMs;
        break;
    }
    if (ready && page.hasReadySignal) ready = page.readySignalMet;
  }
  if (!ready) {
    if (page.nowMs < page.deadlineMs) return Verdict::Wait;
    // Before the load event, a page shows what it has drawn so far; without a document of
    // this load there is nothing of it to show, partial or not.
    if (!page.loaded)
      return readiness.allowPartial && page.documentShown ? Verdict::ReadyUnloaded
                                                          : Verdict::NotLoaded;
    return readiness.allowPartial ? Verdict::ReadyLate : Verdict::NotSettled;
  }
  // Parts of the map that did not load within the bound: the picture would miss them.
  if (readiness.mode == WaitMode::Quiet && page.failedParts > 0)
    return readiness.allowPartial ? Verdict::ReadyPartsMissing : Verdict::PartsMissing;
  return Verdict::Ready;
}

}  // namespace orv::cli
