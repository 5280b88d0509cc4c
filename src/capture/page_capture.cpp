#include "page_capture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QWebEngineScript>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "capture/capture_error.h"
#include "capture/capture_memory.h"
#include "capture/picture_convert.h"
#include "common/format.h"
#include "common/limits.h"
#include "common/memory.h"
#include "common/work_bound.h"
#include "mapview/async_wait.h"
#include "mapview/dev_tools.h"
#include "mapview/network_watch.h"
#include "mapview/web_browser.h"

namespace orv {

namespace {
constexpr int kCornerCss = 48;  // the part of the page grabbed to look for the mark
// The picture must stay still this long before it is taken, within the bound below.
constexpr int kStillMs = 500;
constexpr int kStillBoundMs = 15000;
// The still wait looks at the frame at least this often; LookAtFrame's looks count only
// when as frequent.
constexpr qint64 kLookTurnMs = 100;
// The warning of a page that never stood still within `boundMs`.
std::string KeptChangingWarning(qint64 boundMs) {
  return Format(ResStr("The page kept changing for %d seconds; it was captured as it was then"),
                {static_cast<int32_t>(std::max<qint64>(1, (boundMs + 500) / 1000))});
}
// A page still loading gets this much longer than the bound on one of its requests.
constexpr int kMapLoadMarginMs = 5000;

// The row one CSS pixel below the top of a corner grab (or of a whole frame, cut to the
// corner's width), in device pixels; `deviceScale` counts the page's zoom too.
TMarkRow ReadMark(const QImage& frame, qreal deviceScale) {
  if (frame.isNull()) return {};
  const int y = std::clamp(static_cast<int>(std::floor(deviceScale)), 0, frame.height() - 1);
  const int width = std::min(frame.width(), static_cast<int>(std::ceil(kCornerCss * deviceScale)));
  TMarkRow row(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = frame.pixel(x, y);
  return row;
}

// Both targets share the road; only the copy differs. The target must outlive the wait.
template <class Target, class Copy>
QCoro::Task<TCaptureOutcome<TCaptureDone>> DrawPage(TPageCapture& capture, TCaptureUse use,
                                                    Target& target, Copy copy) {
  const TWebBrowser& wb = capture.Browser();
  if (!wb.HasDocument()) co_return TCaptureDone{};
  const TCaptureOutcome<QImage> outcome = co_await capture.Capture(use);
  const QImage* image = Taken(outcome);
  if (!image) co_return PassedOn<TCaptureDone>(outcome);
  target.SetSize(wb.width(), wb.height());
  copy(*image, target);
  co_return TCaptureDone{};
}
// A capture that would exhaust the memory is refused before it starts.
void RequireMemoryFor(int width, int height, qreal scale) {
  if (const auto refusal = MemoryRefusal(width, height, scale, AvailableMemoryBytes()))
    throw ECaptureError(*refusal);
}
}  // namespace

TPageCapture::TPageCapture(TWebBrowser& wb, QObject* parent) : QObject(parent), FWb(wb) {}

int TPageCapture::TimeoutMs() const {
  if (!FDeadline.isForever() && FDeadlineTimeoutMs > 0) return FDeadlineTimeoutMs;
  if (FTimeoutMs > 0) return FTimeoutMs;
  const qreal scale = FWb.devicePixelRatioF();
  return static_cast<int>(BoundMs(kCaptureBound, FWb.width() * scale * FWb.height() * scale));
}

QCoro::Task<TCaptureOutcome<QImage>> TPageCapture::Capture(TCaptureUse use) {
  return AsOutcome(CaptureOrRaise(use));
}

QCoro::Task<TCaptureOutcome<QImage>> TPageCapture::CaptureBand(int left, int top, bool first,
                                                               bool markStays) {
  return AsOutcome(CaptureBandOrRaise(left, top, first, markStays));
}

QCoro::Task<TCaptureOutcome<TCaptureDone>> TPageCapture::WaitForMap() {
  return AsOutcome(WaitForMapOrRaise());
}

QCoro::Task<TCaptureOutcome<QImage>> TPageCapture::GrabAsShown() {
  return AsOutcome(GrabAsShownOrRaise());
}

QCoro::Task<QImage> TPageCapture::CaptureOrRaise(TCaptureUse use) {
  RequireIdle();
  if (!FWb.HasDocument() || FWb.width() <= 0 || FWb.height() <= 0) co_return QImage();
  const qreal scale = FWb.devicePixelRatioF();
  if (!PictureSizeFits(FWb.width(), FWb.height(), scale))
    throw ECaptureError(PictureTooLargeMessage(FWb.width(), FWb.height(), scale));
  RequireMemoryFor(FWb.width(), FWb.height(), scale);

  const TRunning running(*this);
  // A page that is not shown (its window hidden or minimized) presents no frames: a
  // preview takes what was last presented instead of waiting for the bound.
  const bool shown = FWb.isVisible() && !(FWb.window()->windowState() & Qt::WindowMinimized);
  if (!shown) {
    if (use == TCaptureUse::Preview) co_return ToControlSize(FWb.GrabFrame());
    throw ECaptureError(ResStr("The page is not shown on the screen, so it cannot be drawn"));
  }
  // Our mark proves a frame current; a page narrower than it cannot show it.
  if (FWb.width() < kCaptureMarkMinWidth) {
    if (use == TCaptureUse::Preview) co_return ToControlSize(FWb.GrabFrame());
    throw ECaptureError(Format(ResStr("A picture narrower than %d pixels cannot be captured"),
                               {kCaptureMarkMinWidth}));
  }
  // Nothing presented since the last trusted capture at this size: the page shows what it
  // showed then, so there is nothing to wait for (a click on a still page costs a grab).
  if (use == TCaptureUse::Preview && FSettledSize == FWb.size() &&
      FSettledFrames == FWb.PresentedFrames() && FSettledContent == FWb.ContentVersion()) {
    QImage picture = ToControlSize(FWb.GrabFrame());
    FSettledFrames = FWb.PresentedFrames();
    ++FQuickCaptures;
    co_return picture;
  }
  FSettledSize = QSize();
  FMarkLeft = 0;
  FMarkTop = 0;
  // A preview shows the page as it is, drawing or not.
  // (Parts only at a whole scale: at another the limits above keep the page in one piece.)
  const std::optional<TScaleRatio> ratio = ScaleRatio(scale);
  const bool inParts = use == TCaptureUse::Picture && ratio && ratio->Den == 1 &&
                       std::max(FWb.width(), FWb.height()) * scale > kMaxSurfaceSide &&
                       FWb.LayoutSize() == FWb.size();
  // (No co_await inside a conditional expression: GCC 12 mishandles its temporaries.)
  QImage frame;
  if (inParts)
    frame = co_await CaptureInParts();
  else
    frame = co_await CaptureSettled(use == TCaptureUse::Picture);
  FSettledSize = FWb.size();
  QElapsedTimer convert;
  convert.start();
  QImage picture = ToControlSize(std::move(frame));
  FTimes.ConvertMs = convert.elapsed();
  co_return picture;
}

QCoro::Task<QImage> TPageCapture::CaptureInParts() {
  // The view stays as it is and so does the page's layout; the view is shown one part at
  // a time from its top left corner, where every layer is drawn.
  const int scale = static_cast<int>(FWb.devicePixelRatioF());
  const TScaleRatio ratio{scale, 1};
  const QSize part(PartSide(FWb.width(), ratio), PartSide(FWb.height(), ratio));
  // Whatever comes of it, the page is laid out at the view's size again (without a wait:
  // a capture that ends, abandoned or not, ends at once).
  struct Restore {
    TWebBrowser& wb;
    ~Restore() { wb.DropLayoutSize(); }
  } restore{FWb};
  try {
    co_await FWb.SetLayoutSize(FWb.size(), CallDeadline());
  } catch (const ECaptureError&) {
    throw;
  } catch (const Exception& e) {
    throw ECaptureError(e.Message());
  }
  QImage picture;
  std::string warning;
  for (const int top : PartStarts(FWb.height(), part.height()))
    for (const int left : PartStarts(FWb.width(), part.width())) {
      const bool first = picture.isNull();
      const QImage frame = co_await CapturePart(left, top, first, false);
      if (first) {
        warning = FWarning;
        picture = QImage(frame.size(), frame.format());
        if (picture.isNull()) throw std::bad_alloc();
      }
      CopyPart(picture, frame, QPoint(left, top) * scale, part * scale);
    }
  FWarning = warning;
  co_return picture;
}

QCoro::Task<QImage> TPageCapture::CapturePart(int left, int top, bool waitStill, bool markStays) {
  try {
    co_await FWb.ShowPart(left, top, CallDeadline());
  } catch (const ECaptureError&) {
    throw;
  } catch (const Exception& e) {
    throw ECaptureError(e.Message());
  }
  RequireNotStopped();
  FMarkLeft = left;
  FMarkTop = top;
  co_return As32Bit(co_await CaptureSettled(waitStill, markStays));
}

QCoro::Task<QImage> TPageCapture::CaptureBandOrRaise(int left, int top, bool first,
                                                     bool markStays) {
  RequireIdle();
  const TRunning running(*this);
  if (!FWb.isVisible())
    throw ECaptureError(ResStr("The page is not shown on the screen, so it cannot be drawn"));
  FSettledSize = QSize();  // the view shows a band, not the page a preview may reuse
  co_return co_await CapturePart(left, top, first, markStays);
}

void TPageCapture::EndBands() {
  if (!FMarkPlaced) return;
  SetMark(false);
  FMarkPlaced = false;
  FMarkSeen.reset();
}

QCoro::Task<> TPageCapture::WaitForMapOrRaise() {
  RequireIdle();
  if (!FWb.Busy()) co_return;
  // As a capture: the window refuses input meanwhile and a close abandons the wait.
  const TRunning running(*this);
  // A page waits for its requests, and then for its ready signal, each for the bound on
  // a request at most.
  const int boundMs =
      FWb.Network().RequestBoundMs() * (FWb.ReadyWhen().isEmpty() ? 1 : 2) + kMapLoadMarginMs;
  if (!co_await WaitUntil([this] { return !FWb.Busy(); }, QDeadlineTimer(boundMs)))
    throw ECaptureError(Format(ResStr("The map did not finish loading within %d seconds (%s)"),
                               {(boundMs + 999) / 1000, FWb.BusyReason().toStdString()}));
}

void TPageCapture::RequireIdle() const {
  if (FRunning) throw ECaptureError(ResStr("Another capture of the page is still running"));
  RequireNotStopped();
}

void TPageCapture::RequireNotStopped() const {
  if (FAbandoned) throw ECaptureAbandoned(ResStr("The capture was abandoned"));
  if (FDeadline.hasExpired()) RaiseTimeout(TimeoutMs());
}

QDeadlineTimer TPageCapture::CallDeadline() const {
  return std::min(QDeadlineTimer(TDevTools::kCallTimeoutMs), FDeadline);
}

TPageCapture::TRunning::TRunning(TPageCapture& capture) : FCapture(capture) {
  FCapture.FRunning = true;
}

TPageCapture::TRunning::~TRunning() {
  FCapture.FRunning = false;
  emit FCapture.Finished();
}

QCoro::Task<QImage> TPageCapture::CaptureSettled(bool waitStill, bool markStays) {
  const int timeoutMs = TimeoutMs();
  // A job's deadline is the bound when there is one (its time is worked out by the job).
  const QDeadlineTimer deadline = FDeadline.isForever() ? QDeadlineTimer(timeoutMs) : FDeadline;
  const quint64 content = FWb.ContentVersion();
  // The mark's device pixels per CSS pixel: the screen's, times the page's zoom (a sheet
  // in the window is drawn at its DPI through it).
  const qreal scale = FWb.devicePixelRatioF() * FWb.zoomFactor();
  RequireNoFault();
  FWarning.clear();
  FTimes = {};
  QElapsedTimer phase;
  phase.start();
  // Half of what is left at most for the page to stand still, over every round below: the
  // proof that follows needs time too.
  const qint64 stillBoundMs = std::min<qint64>(kStillBoundMs, deadline.remainingTime() / 2);
  const QDeadlineTimer stillBound(stillBoundMs);
  // The mark is looked for in the corner alone: a whole grab of a large page takes seconds.
  const int cornerWidth = static_cast<int>(std::ceil(kCornerCss * FWb.zoomFactor()));
  const QRect corner = FWb.rect().intersected(QRect(0, 0, cornerWidth, (cornerWidth + 1) / 2));
  QImage frame;
  for (;;) {
    std::optional<quint64> still;
    if (waitStill) still = co_await WaitForStillFrames(stillBound, stillBoundMs);
    FTimes.StillMs += phase.restart();
    frame = FWb.GrabFrame(corner);
    if (frame.isNull()) RaiseTimeout(timeoutMs);
    const TMarkRow before = ReadMark(frame, scale);
    const auto showsMark = [&](const QImage& f) {
      const TMarkRow now = ReadMark(f, scale);
      const std::optional<size_t> extent = FindCaptureMark(now);
      // A mark that still shows from before is not this one: their stripes are in turn.
      if (!extent || (FindCaptureMark(before) && !ShowsOtherThan(before, CutToMark(now, *extent))))
        return false;
      FMarkSeen = CutToMark(now, *extent);
      return true;
    };
    const auto markGone = [&](const QImage& f) {
      return ShowsOtherThan(ReadMark(f, scale), *FMarkSeen);
    };
    SetMark(true);
    if (!co_await GrabUntil(showsMark, corner, deadline, frame)) {
      SetMark(false);
      RaiseTimeout(timeoutMs);
    }
    if (markStays) {
      // The frame that shows the mark is the one wanted: the whole of it must show it too.
      FTimes.ProofMs = phase.restart();
      const auto markShown = [&](const QImage& f) { return !markGone(f); };
      frame = FWb.GrabFrame();
      if (frame.isNull() || !markShown(frame))
        if (!co_await GrabUntil(markShown, QRect(), deadline, frame)) RaiseTimeout(timeoutMs);
      break;
    }
    SetMark(false);
    if (!co_await GrabUntil(markGone, corner, deadline, frame)) RaiseTimeout(timeoutMs);
    FTimes.ProofMs = phase.restart();
    // The whole frame must be one without the mark too (a grab of a part and one of the
    // whole view can come from frames a moment apart).
    frame = FWb.GrabFrame();
    if (frame.isNull() || !markGone(frame))
      if (!co_await GrabUntil(markGone, QRect(), deadline, frame)) RaiseTimeout(timeoutMs);
    FMarkPlaced = false;
    FMarkSeen.reset();
    // The page without our mark is the page that stood still, unless it went on changing
    // meanwhile: a page whose renderer is short of time presents seldom, and looks still
    // between two of its frames. It is waited for again then, within the same bound.
    if (!still || SignatureOf(frame) == *still) break;
    if (stillBound.hasExpired()) {
      FWarning = KeptChangingWarning(stillBoundMs);
      break;
    }
  }
  FTimes.GrabMs = phase.restart();
  if (FWb.ContentVersion() != content)
    throw ECaptureError(ResStr("The page changed while it was being captured"));
  RequireNoFault();
  FSettledFrames = FWb.PresentedFrames();
  FSettledContent = content;
  co_return frame;
}

void TPageCapture::RequireNoFault() const {
  const QString fault = FWb.PageFault();
  if (!fault.isEmpty()) throw ECaptureError(fault.toStdString());
  // Parts of the page, our mark among them, may never be drawn then.
  if (FWb.EngineWarnedOfUndrawnTiles())
    throw ECaptureError(
        ResStr("The engine could not draw the whole page: it ran out of memory for the page's "
               "tiles"));
}

quint64 TPageCapture::FrameSignature() {
  // Read from the frame the view holds (shared, not copied; released before the next frame
  // is drawn).
  return SignatureOf(FWb.GrabFrame());
}

quint64 TPageCapture::SignatureOf(const QImage& grabbed) {
  // Rows across the whole page, close enough that a tile or a marker drawn late crosses
  // one.
  const QImage frame = As32Bit(grabbed);
  const int h = frame.height();
  const int step = std::clamp(h / 512, 1, 16);
  quint64 hash = 1469598103934665603ULL;
  for (int y = step / 2; y < h; y += step) {
    const auto* px = reinterpret_cast<const uint32_t*>(frame.constScanLine(y));
    for (int x = 0; x < frame.width(); ++x) hash = (hash ^ (px[x] & 0xFFFFFF)) * 1099511628211ULL;
  }
  return hash;
}

QCoro::Task<std::optional<quint64>> TPageCapture::WaitForStillFrames(QDeadlineTimer bound,
                                                                     qint64 boundMs) {
  // A map goes on drawing after its network has gone quiet (a WebGL map places its tiles
  // for seconds): the picture is taken once what is presented has stopped changing, as seen
  // by fingerprints of the frame, taken here or, before, by LookAtFrame. (The count of
  // frames the view has drawn is no measure of that: offscreen it had drawn 8 in the first
  // second of a page animated throughout.)
  quint64 last = FrameSignature();
  // Looked at lately, and the same since then (as often as this wait looks): that counts.
  qint64 credit = 0;
  if (FLookSignature && *FLookSignature == last && FLookContent == FWb.ContentVersion() &&
      FLookLast.elapsed() <= kLookTurnMs)
    credit = std::min<qint64>(FLookSame.elapsed(), kStillMs);
  FLookSignature.reset();
  QElapsedTimer still;
  still.start();
  for (;;) {
    const qint64 left = kStillMs - credit - still.elapsed();
    if (left <= 0) break;
    if (bound.hasExpired()) {
      FWarning = KeptChangingWarning(boundMs);
      co_return std::nullopt;
    }
    const quint64 frames = FWb.PresentedFrames();
    // A new frame is looked at at once; without one, the wait ends when the page has been
    // still long enough. (Never -1 here: that would be a deadline that never comes.)
    const QDeadlineTimer poll(std::clamp<qint64>(left, 1, kLookTurnMs));
    co_await WaitUntil([&] { return FWb.PresentedFrames() != frames || poll.hasExpired(); }, bound);
    const quint64 now = FrameSignature();
    if (now != last) {
      last = now;
      credit = 0;
      still.restart();
    }
  }
  co_return last;
}

void TPageCapture::LookAtFrame() {
  if (FRunning || !FWb.HasDocument()) return;
  const quint64 signature = FrameSignature();
  // Looks far apart say nothing of what came between them: the count starts again.
  const bool gap = !FLookLast.isValid() || FLookLast.elapsed() > 2 * kLookTurnMs;
  if (gap || !FLookSignature || *FLookSignature != signature ||
      FLookContent != FWb.ContentVersion()) {
    FLookSignature = signature;
    FLookContent = FWb.ContentVersion();
    FLookSame.start();
  }
  FLookLast.start();
}

QCoro::Task<QImage> TPageCapture::GrabAsShownOrRaise() {
  // After a capture that gave up, our mark may still be in the last frame presented: the
  // picture is a whole frame seen without it (a grab of the corner and a later whole grab
  // could come from different frames).
  if (!FMarkPlaced) co_return FWb.GrabFrame();
  SetMark(false);
  // The mark's device pixels per CSS pixel: the screen's, times the page's zoom (a sheet
  // in the window is drawn at its DPI through it).
  const qreal scale = FWb.devicePixelRatioF() * FWb.zoomFactor();
  const auto gone = [&](const QImage& f) {
    const TMarkRow now = ReadMark(f, scale);
    return FMarkSeen ? ShowsOtherThan(now, *FMarkSeen) : !FindCaptureMark(now);
  };
  QImage frame;
  if (!co_await GrabUntil(gone, QRect(), QDeadlineTimer(5000), frame, false))
    throw ECaptureError(ResStr("The page did not draw again after the capture gave up"));
  FMarkPlaced = false;
  FMarkSeen.reset();
  co_return frame;
}

void TPageCapture::RaiseTimeout(int timeoutMs) const {
  throw ECaptureError(Format(ResStr("The page did not finish drawing within %d seconds"),
                             {std::max(1, (timeoutMs + 999) / 1000)}));
}

void TPageCapture::SetMark(bool on) {
  // In a script world of our own: the page's scripts cannot see our variables. The mark
  // goes above everything the page draws, into the top layer when the page has put a
  // dialog or a full-screen element there; its inline style with !important wins over the
  // page's rules.
  static const QString script = QStringLiteral(R"((function (on, left, top, flipped, stripe) {
  const dark = flipped ? '#fff' : '#000', light = flipped ? '#000' : '#fff';
  const old = window.__orvMark;
  if (old) { old.remove(); window.__orvMark = null; }
  const d = document, root = d.documentElement;
  if (!on || !root) return 0;
  let m;
  if (root.namespaceURI === 'http://www.w3.org/2000/svg') {
    const ns = root.namespaceURI, ctm = root.getScreenCTM(), inv = ctm ? ctm.inverse() : null;
    const at = (x, y) => { const p = root.createSVGPoint(); p.x = x; p.y = y;
                           return inv ? p.matrixTransform(inv) : p; };
    m = d.createElementNS(ns, 'g');
    for (const [colour, i] of [[dark, 0], [light, 1], [dark, 2], [light, 3]]) {
      const x = left + i * stripe, a = at(x, top), b = at(x + stripe, top + 8);
      const r = d.createElementNS(ns, 'rect');
      r.setAttribute('x', a.x); r.setAttribute('y', a.y);
      r.setAttribute('width', b.x - a.x); r.setAttribute('height', b.y - a.y);
      r.setAttribute('fill', colour);
      m.appendChild(r);
    }
    root.appendChild(m);
  } else {
    const hit = d.elementFromPoint(left, top);
    const host = (hit && hit.closest && hit.closest('dialog[open]')) || d.fullscreenElement || root;
    m = d.createElement('orvanta-capture-mark');
    for (const [k, v] of [['all', 'initial'], ['position', 'fixed'], ['left', left + 'px'], ['top', top + 'px'],
        ['width', 4 * stripe + 'px'], ['height', '8px'], ['display', 'block'], ['z-index', '2147483647'],
        ['pointer-events', 'none'],
        ['background', 'repeating-linear-gradient(to right, ' + dark + ' 0 ' + stripe + 'px, ' +
         light + ' ' + stripe + 'px ' + 2 * stripe + 'px)']])
      m.style.setProperty(k, v, 'important');
    host.appendChild(m);
  }
  window.__orvMark = m;
  return 1;
})(%1, %2, %3, %4, %5))");
  if (on) {
    FMarkPlaced = true;
    FMarkFlipped = !FMarkFlipped;
  }
  FWb.page()->runJavaScript(script.arg(on ? 1 : 0)
                                .arg(FMarkLeft)
                                .arg(FMarkTop)
                                .arg(FMarkFlipped ? 1 : 0)
                                .arg(CaptureMarkStripeCss(FWb.width())),
                            QWebEngineScript::ApplicationWorld);
}

QCoro::Task<bool> TPageCapture::WaitUntil(std::function<bool()> done, QDeadlineTimer deadline,
                                          bool stoppable) {
  // Input goes on: the window refuses what arrives during a capture (a click must not
  // start another capture or save), and a close must reach it, to abandon the capture.
  // (A lambda in a coroutine names locals, never parameters: GCC 12 lets it reach the
  // parameter as passed instead of the frame's copy.)
  const std::function<bool()> met = std::move(done);
  const bool stops = stoppable;
  co_return co_await Until(
      [this, stops, &met] {
        // A close wins over what arrived meanwhile: the window is going, and the capture
        // must not go on to a save.
        if (stops && FAbandoned) RequireNotStopped();
        if (met()) return true;
        if (stops) RequireNotStopped();
        RequireNoFault();  // a page that has stopped will not draw what we wait for
        return false;
      },
      deadline, this);
}

QCoro::Task<bool> TPageCapture::GrabUntil(std::function<bool(const QImage&)> accept, QRect part,
                                          QDeadlineTimer deadline, QImage& grabbed,
                                          bool stoppable) {
  for (;;) {
    // A new frame is what is worth a grab; a slow poll covers frames that are not counted.
    const quint64 before = FWb.PresentedFrames();
    const QDeadlineTimer poll(250);
    if (!co_await WaitUntil([&] { return FWb.PresentedFrames() != before || poll.hasExpired(); },
                            deadline, stoppable))
      co_return false;
    grabbed = part.isNull() ? FWb.GrabFrame() : FWb.GrabFrame(part);
    if (!grabbed.isNull() && accept(grabbed)) co_return true;
  }
}

QImage TPageCapture::ToControlSize(QImage grabbed) const {
  if (grabbed.isNull()) return grabbed;
  if (grabbed.width() != FWb.width() || grabbed.height() != FWb.height())
    grabbed =
        grabbed.scaled(FWb.width(), FWb.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return As32Bit(grabbed);
}

QCoro::Task<TCaptureOutcome<TCaptureDone>> DrawPageToBitmap(TPageCapture& capture,
                                                            Bitmap24& bitmap) {
  return DrawPage(capture, TCaptureUse::Picture, bitmap, CopyImageToBitmap);
}

QCoro::Task<TCaptureOutcome<TCaptureDone>> DrawPageToBitmap32(TPageCapture& capture,
                                                              TBitmap32& bitmap) {
  // The overview shows the grab itself: at the largest sizes a copy would be a gigabyte.
  return DrawPage(capture, TCaptureUse::Preview, bitmap,
                  [](const QImage& grabbed, TBitmap32& target) {
                    // A capture comes back at the control's size, 4 bytes a pixel without row
                    // padding.
                    const QImage image = As32Bit(grabbed);
                    if (image.isNull()) return;
                    const auto owner = std::make_shared<const QImage>(image);
                    target.Share(reinterpret_cast<const uint32_t*>(owner->constBits()),
                                 image.width(), image.height(), owner);
                  });
}

}  // namespace orv
