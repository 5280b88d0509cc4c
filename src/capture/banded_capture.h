// A page captured a band at a time and written as it comes. The page is laid out whole
// (TWebBrowser::SetLayoutSize) while the view shows one band of it; the writer reads the
// rows on a thread of its own while the next band is drawn, and at most two bands are held,
// so the memory follows the band's size, not the picture's.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "capture/capture_outcome.h"
#include "capture/part_plan.h"
#include "common/picture_rows.h"

namespace orv {

class TPageCapture;

// Captures the bands of `plan` with `capture` (whose browser is laid out at the plan's page size
// and is plan.BandHeight high) and hands `write` the picture as rows, the page's size times the
// scale in device pixels. `write` runs on another thread and must not touch Qt's widgets. A band
// that fails fails the capture; what the writer raised is raised. After a failed capture the
// writer sees its rows fail (orv::Exception), so a file it writes is never completed. The capture
// must outlive the task; its abandon and deadline end the waits for the writer too.
QCoro::Task<TCaptureOutcome<TCaptureDone>> CaptureInBands(
    TPageCapture& capture, TBandPlan plan, std::function<void(const TPictureRows&)> write);

}  // namespace orv
