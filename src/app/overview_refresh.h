// When the overview shows the page again: loads and clicks ask for a refresh, the asks
// are merged into one, taken once the page has settled, as a small picture Qt Quick draws
// scaled (or, where it cannot, from a full capture).
#pragma once

#include <qcoro/qcorotask.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <functional>

#include "capture/capture_outcome.h"

class QWidget;

namespace orv {

class TImage32;
class TPageCapture;

class TOverviewRefresh : public QObject {
  Q_OBJECT

 public:
  // `window` is the window the page is shown in; `capture` takes the page into the
  // overview's bitmap when no small picture can be had; `hold` turns the window's input
  // for the page off (true) and on again around that capture. All must outlive this.
  TOverviewRefresh(TPageCapture& capture, TImage32& overview, QWidget& window,
                   std::function<QCoro::Task<TCaptureOutcome<TCaptureDone>>()> fullCapture,
                   std::function<void(bool)> hold, QObject* parent = nullptr);

  // Merged with the asks before it into one refresh, taken once no load is under way, no
  // capture runs and no new frame came for a tick; at most a few seconds after the ask,
  // for pages that never settle. For a while after an ask, frames presented later are
  // followed the same way: the largest pages finish drawing seconds after their load.
  void Request();

  // Pictures shown so far.
  int Count() const { return FCount; }
  // Whether a refresh has been asked for and not yet shown.
  bool Pending() const { return FWanted || FGrabbing; }

 private:
  void Tick();
  void Refresh();
  // Nobody awaits it: everything it could raise ends inside.
  QCoro::Task<> CaptureWhole();
  void Show(const QImage& picture);

  TPageCapture& FCapture;
  TImage32& FOverview;
  QWidget& FWindow;
  std::function<QCoro::Task<TCaptureOutcome<TCaptureDone>>()> FFullCapture;
  std::function<void(bool)> FHold;
  QTimer FTimer;
  int FCount = 0;
  bool FWanted = false;
  bool FGrabbing = false;
  QDeadlineTimer FLatest;     // when a wanted refresh stops waiting for quiet
  QDeadlineTimer FGrabLimit;  // when a small grab that never came is given up
  QDeadlineTimer FFollow;     // until when later frames are followed
  quint64 FFramesSeen = 0;    // frames presented at the last tick
  quint64 FFramesShown = 0;   // frames presented when the overview was taken
};

}  // namespace orv
