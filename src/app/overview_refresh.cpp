#include "app/overview_refresh.h"

#include <QWidget>
#include <exception>
#include <utility>

#include "capture/page_capture.h"
#include "capture/picture_convert.h"
#include "capture/preview_grab.h"
#include "common/guard.h"
#include "mapview/web_browser.h"
#include "overview/display_rule.h"
#include "overview/image32.h"

namespace orv {

namespace {
// How long a wanted refresh waits for the page to settle.
constexpr int kWaitLimitMs = 3000;
// How long frames presented after an ask are followed.
constexpr int kFollowMs = 30000;
// How long a small grab may take before the refresh gives up on it.
constexpr int kGrabLimitMs = 5000;
}  // namespace

TOverviewRefresh::TOverviewRefresh(
    TPageCapture& capture, TImage32& overview, QWidget& window,
    std::function<QCoro::Task<TCaptureOutcome<TCaptureDone>>()> fullCapture,
    std::function<void(bool)> hold, QObject* parent)
    : QObject(parent),
      FCapture(capture),
      FOverview(overview),
      FWindow(window),
      FFullCapture(std::move(fullCapture)),
      FHold(std::move(hold)) {
  FTimer.setInterval(100);
  connect(&FTimer, &QTimer::timeout, this, [this] { Guarded([this] { Tick(); }); });
}

void TOverviewRefresh::Request() {
  if (!FWanted) FLatest.setRemainingTime(kWaitLimitMs);
  FWanted = true;
  FFollow.setRemainingTime(kFollowMs);
  FTimer.start();
}

void TOverviewRefresh::Tick() {
  TWebBrowser& wb = FCapture.Browser();
  const quint64 frames = wb.PresentedFrames();
  const bool framesQuiet = frames == std::exchange(FFramesSeen, frames);
  if (FGrabbing && !FGrabLimit.hasExpired()) return;
  FGrabbing = false;
  if (!FWanted) {
    if (FFollow.hasExpired()) {
      FTimer.stop();
      return;
    }
    if (frames == FFramesShown) return;
    FWanted = true;
    FLatest.setRemainingTime(kWaitLimitMs);
  }
  // A page that is not shown presents nothing new; its refresh waits until it is shown.
  const bool shown = wb.isVisible() && !(FWindow.windowState() & Qt::WindowMinimized);
  if (!shown || FCapture.Running()) return;
  if ((wb.Busy() || !framesQuiet) && !FLatest.hasExpired()) return;
  Refresh();
}

void TOverviewRefresh::Refresh() {
  FWanted = false;
  TWebBrowser& wb = FCapture.Browser();
  if (!wb.HasDocument()) return;
  // A picture of the size the view shows the page at, drawn by the engine's scene.
  const auto rect =
      OverviewPictureRect(wb.width(), wb.height(), FOverview.width(), FOverview.height());
  if (rect && GrabScaledFrame(wb, {rect->Cx, rect->Cy}, this,
                              [this](const QImage& picture) { Guarded([&] { Show(picture); }); })) {
    FGrabbing = true;
    FGrabLimit.setRemainingTime(kGrabLimitMs);
    return;
  }
  CaptureWhole();
}

QCoro::Task<> TOverviewRefresh::CaptureWhole() {
  FHold(true);
  bool shown = false;
  try {
    // (The outcome named: GCC 12 mishandles temporaries around a co_await.)
    const TCaptureOutcome<TCaptureDone> taken = co_await FFullCapture();
    shown = Taken(taken) != nullptr;
  } catch (const std::exception&) {
  }
  // Otherwise the overview keeps its last picture; only a save must say that it could not
  // be made.
  FHold(false);
  if (!shown) co_return;
  FFramesShown = FCapture.Browser().PresentedFrames();
  ++FCount;
  FOverview.RefreshNow();
}

void TOverviewRefresh::Show(const QImage& picture) {
  FGrabbing = false;
  FFramesShown = FCapture.Browser().PresentedFrames();
  if (picture.isNull()) return;
  FOverview.Bitmap.SetSize(picture.width(), picture.height());
  CopyImageToBitmap32(picture, FOverview.Bitmap);
  ++FCount;
  FOverview.RefreshNow();
}

}  // namespace orv
