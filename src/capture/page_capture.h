// Page capture: the browser's current document as a picture of the browser control's size,
// also the parts that lie outside the visible viewport, and only once the frame presented
// is provably the current page, drawn whole.
#pragma once

#include <qcoro/qcorotask.h>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_mark.h"
#include "capture/capture_outcome.h"
#include "capture/part_plan.h"
#include "common/bitmap24.h"
#include "common/limits.h"
#include "common/picture_rows.h"
#include "overview/bitmap32.h"

namespace orv {

class TWebBrowser;

// What a capture is for. A preview may show a frame that was proven current earlier when
// nothing has been presented since (a click on a still page then costs one grab); a
// picture to be saved is always proven current, so a change the page has just made, but
// not yet presented, is in it.
enum class TCaptureUse { Picture, Preview };

// Where the last capture's time went, in milliseconds (for the benchmarks).
struct TCaptureTimes {
  qint64 StillMs = 0;    // waiting for presented frames to stop changing
  qint64 ProofMs = 0;    // our mark in, seen, out, seen gone
  qint64 GrabMs = 0;     // the whole frame taken from the view
  qint64 ConvertMs = 0;  // scaled back or converted to a 32-bit layout
};

class TPageCapture : public QObject {
  Q_OBJECT

 public:
  explicit TPageCapture(TWebBrowser& wb, QObject* parent = nullptr);

  // The page as presented, exactly the browser's width x height pixels (on a scaled screen
  // the device pixels are scaled back). Null when the browser has no document or an empty
  // size. A failure, with its reason, when the picture cannot be trusted.
  // This object, its browser and the window must live until the capture has ended (Running()
  // false; a close abandons it at once, see Abandon()).
  //
  // First the presented frames must stop changing for a moment (a map goes on drawing
  // after its network has gone quiet); a page that keeps changing is taken after a bound,
  // with a warning (Warning()). Then how a frame is known to be current and whole: a small
  // mark of our own is put at the page's top left, frames are grabbed until one shows it
  // (a frame laid out at the current size and drawn after the mark went in), then the
  // mark is taken out and frames are grabbed until one no longer shows it. Chromium
  // presents a new layout only once all of its tiles are drawn, so that last frame is the
  // page, whole. A page that has stopped (its renderer ended, its WebGL failed) fails with
  // the reason at once.
  QCoro::Task<TCaptureOutcome<QImage>> Capture(TCaptureUse use = TCaptureUse::Picture);

  // One band of a page laid out larger than the view (TWebBrowser::SetLayoutSize): the
  // part from `left`, `top` (CSS pixels) on, as large as the view, in device pixels,
  // proven current the way a whole capture is, with the mark at the band's top left. Only
  // the first band asked for with `first` waits for the page to stand still: the page is
  // the same for the others.
  // With `markStays`, the frame that shows the mark is the band: one frame instead of
  // two, for bands whose top kCaptureMarkCss rows another band already gave (the mark is
  // in those rows). EndBands() takes such a mark out.
  QCoro::Task<TCaptureOutcome<QImage>> CaptureBand(int left, int top, bool first,
                                                   bool markStays = false);
  void EndBands();

  // Resumes once the page has loaded its map (TWebBrowser::Busy() ends): a save
  // asked for just as another page began to load, whose dialog stayed open while it
  // loads, must not take the map half drawn. Fails, naming what held the page back, when
  // that takes longer than the bound on a request and a little more.
  QCoro::Task<TCaptureOutcome<TCaptureDone>> WaitForMap();

  // What is presented now, for a picture taken as the page shows it after a capture gave
  // up: never with our mark in it (fails when no frame without it comes).
  QCoro::Task<TCaptureOutcome<QImage>> GrabAsShown();

  // Takes a fingerprint of what is presented now, for the still wait of the next capture:
  // a page looked at every 100 ms or so while its network settles (no capture running)
  // has what it has shown unchanged since counted toward its still time.
  void LookAtFrame();

  // A warning about the last capture's picture (the page never stood still); empty if none.
  const std::string& Warning() const { return FWarning; }

  TWebBrowser& Browser() const { return FWb; }
  bool Running() const { return FRunning; }
  // Inside the capture library, for waits around the capture that belong to it: raises
  // ECaptureAbandoned once the capture is abandoned, ECaptureError once its deadline
  // (SetDeadline) has passed (capture_error.h).
  void RequireNotStopped() const;
  // The window is closing: a running capture ends at once, and any later one at its start,
  // abandoned (once the application has been told to quit, a wait would run to its
  // deadline; a save whose dialog closed with the window would find no page shown).
  void Abandon() { FAbandoned = true; }
  // The bound on one capture's wait; 0 (the default) lets it grow with the page's size.
  void SetTimeoutMs(int ms) { FTimeoutMs = ms; }
  // A job's deadline over every capture and band from now on, the engine's answers
  // included: it takes the place of the bound above. A capture still running then fails
  // saying it did not finish within `timeoutMs` (the job's timeout; 0: the bound above).
  void SetDeadline(QDeadlineTimer deadline, int timeoutMs = 0) {
    FDeadline = deadline;
    FDeadlineTimeoutMs = timeoutMs;
  }
  // The bound in force for the browser's current size (a job's timeout under a deadline).
  int TimeoutMs() const;
  // How many captures found nothing newly presented and grabbed at once (for tests).
  int QuickCaptures() const { return FQuickCaptures; }
  const TCaptureTimes& Times() const { return FTimes; }

 signals:
  // After every capture, whatever came of it.
  void Finished();

 private:
  // Marks the one capture under way for as long as it lives; Finished() as it ends.
  class TRunning {
   public:
    explicit TRunning(TPageCapture& capture);
    ~TRunning();
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;

   private:
    TPageCapture& FCapture;
  };
  // The public steps above, raising ECaptureError where they fail.
  QCoro::Task<QImage> CaptureOrRaise(TCaptureUse use);
  QCoro::Task<QImage> CaptureBandOrRaise(int left, int top, bool first, bool markStays);
  QCoro::Task<> WaitForMapOrRaise();
  QCoro::Task<QImage> GrabAsShownOrRaise();
  // Raises unless a capture may start now: none is running, none is abandoned, the
  // deadline has not passed.
  void RequireIdle() const;
  // The deadline for one answer of the engine: its own bound within the capture's.
  QDeadlineTimer CallDeadline() const;
  // A picture wider or higher than kMaxSurfaceSide device pixels, taken a part at a time.
  QCoro::Task<QImage> CaptureInParts();
  // The part of the page from `left`, `top` shown and proven current with the mark there.
  QCoro::Task<QImage> CapturePart(int left, int top, bool waitStill, bool markStays);
  // The proven frame as presented, in device pixels; waits for still frames first if asked.
  QCoro::Task<QImage> CaptureSettled(bool waitStill, bool markStays = false);
  void SetMark(bool on);
  // Fails when the page has stopped or the engine has said it cannot draw all of it.
  void RequireNoFault() const;
  // Resumes once what is presented has stood still, with the fingerprint of that frame;
  // none once `bound` (of `boundMs`) has passed first, with a warning.
  QCoro::Task<std::optional<quint64>> WaitForStillFrames(QDeadlineTimer bound, qint64 boundMs);
  // A cheap fingerprint of what is presented: rows sampled across the page.
  quint64 FrameSignature();
  static quint64 SignatureOf(const QImage& frame);
  // Resumes once `done`, false at the deadline; raises once the page has stopped, and
  // (when `stoppable`) once the capture is abandoned or past its deadline.
  QCoro::Task<bool> WaitUntil(std::function<bool()> done, QDeadlineTimer deadline,
                              bool stoppable = true);
  // Grabs `part` (the whole view when null) of newly presented frames until `accept` takes
  // one; false at the deadline. `grabbed` must outlive the wait.
  QCoro::Task<bool> GrabUntil(std::function<bool(const QImage&)> accept, QRect part,
                              QDeadlineTimer deadline, QImage& grabbed, bool stoppable = true);
  QImage ToControlSize(QImage grabbed) const;
  [[noreturn]] void RaiseTimeout(int timeoutMs) const;

  TWebBrowser& FWb;
  bool FRunning = false;
  bool FAbandoned = false;
  int FTimeoutMs = 0;
  QDeadlineTimer FDeadline{QDeadlineTimer::Forever};
  int FDeadlineTimeoutMs = 0;
  int FQuickCaptures = 0;
  std::string FWarning;
  TCaptureTimes FTimes;
  // Our mark went into the page and has not been seen gone since; what it looked like.
  bool FMarkPlaced = false;
  int FMarkLeft = 0;                  // CSS pixels from the page's left: the band shown
  int FMarkTop = 0;                   // CSS pixels from the page's top
  bool FMarkFlipped = false;          // light stripe first: each mark placed differs from the last
  std::optional<TMarkRow> FMarkSeen;  // cut to the mark
  // Where the last trusted capture left the browser; an invalid size means there is none.
  QSize FSettledSize;
  quint64 FSettledFrames = 0;
  quint64 FSettledContent = 0;
  // What LookAtFrame saw: the fingerprint, since when it has been the same, when it last
  // looked, and the content then; not valid until it has looked.
  std::optional<quint64> FLookSignature;
  QElapsedTimer FLookSame;
  QElapsedTimer FLookLast;
  quint64 FLookContent = 0;
};

// The capture into the two picture types: the 24-bit one for a picture to be saved, the
// 32-bit one for the overview (a preview). Without a document the target stays exactly as
// it was; otherwise it takes the control's size and the page. A capture that cannot be
// trusted fails and leaves the target as it was.
// The bitmap must outlive the capture.
QCoro::Task<TCaptureOutcome<TCaptureDone>> DrawPageToBitmap(TPageCapture& capture,
                                                            Bitmap24& bitmap);
QCoro::Task<TCaptureOutcome<TCaptureDone>> DrawPageToBitmap32(TPageCapture& capture,
                                                              TBitmap32& bitmap);

}  // namespace orv
