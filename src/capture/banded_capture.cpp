#include "capture/banded_capture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/capture_error.h"
#include "capture/page_capture.h"
#include "capture/picture_convert.h"
#include "common/format.h"
#include "common/limits.h"
#include "mapview/async_wait.h"

namespace orv {

namespace {

constexpr size_t kBandsHeld = 2;  // the one being read and the next one, drawn meanwhile

struct TBand {
  int32_t FirstRow;  // device pixels
  std::unique_ptr<TImageRows> Rows;
};

// The bands between the capture (on the GUI thread) and the writer (on its own).
class TBandQueue : public TPictureRows {
 public:
  TBandQueue(int32_t width, int32_t height) : FWidth(width), FHeight(height) {}
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }

  const uint8_t* Row(int32_t y, uint8_t* scratch) const override {
    std::unique_lock lock(FMutex);
    for (;;) {
      if (FFailed) throw Exception(ResStr("The capture of the page's bands failed"));
      // Bands come in the order the rows are read: those before the one holding row y
      // have been read, and go.
      for (size_t i = 0; i < FBands.size(); ++i) {
        const TBand& band = FBands[i];
        if (y < band.FirstRow || y >= band.FirstRow + band.Rows->Height()) continue;
        if (i > 0) {
          FBands.erase(FBands.begin(), FBands.begin() + static_cast<std::ptrdiff_t>(i));
          FChanged.notify_all();
        }
        return FBands.front().Rows->Row(y - FBands.front().FirstRow, scratch);
      }
      // No band to come holds it: a plan whose parts miss a row fails, it does not hang.
      if (FAllAdded)
        throw Exception(Format(ResStr("No band of the page holds row %d of the picture"), {y}));
      FChanged.wait(lock);
    }
  }

  void Add(TBand band) {
    std::lock_guard lock(FMutex);
    FBands.push_back(std::move(band));
    FChanged.notify_all();
  }
  // Every band is in: a row none of them holds will not come.
  void AllAdded() {
    std::lock_guard lock(FMutex);
    FAllAdded = true;
    FChanged.notify_all();
  }
  // The writer has ended: no band is read any more.
  void WriterEnded() {
    std::lock_guard lock(FMutex);
    FWriterEnded = true;
    FBands.clear();
  }
  void Fail() {
    std::lock_guard lock(FMutex);
    FFailed = true;
    FChanged.notify_all();
  }
  bool Full() const {
    std::lock_guard lock(FMutex);
    return FBands.size() >= kBandsHeld && !FWriterEnded;
  }
  bool WriterHasEnded() const {
    std::lock_guard lock(FMutex);
    return FWriterEnded;
  }

 private:
  const int32_t FWidth, FHeight;
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  mutable std::deque<TBand> FBands;
  bool FFailed = false;
  bool FAllAdded = false;
  bool FWriterEnded = false;
};

// A band of one column as wide as the picture: a view a little wider than the page (rounded
// up to whole device pixels) shares its rows, cut to the page's width, without a copy.
QImage PageWide(QImage part, int width) {
  if (part.width() <= width) return part;
  auto* held = new QImage(std::move(part));
  return QImage(
      held->constBits(), width, held->height(), held->bytesPerLine(), held->format(),
      [](void* image) { delete static_cast<QImage*>(image); }, held);
}

QCoro::Task<> CaptureInBandsOrRaise(TPageCapture& capture, TBandPlan plan,
                                    std::function<void(const TPictureRows&)> write) {
  // Named through locals in the lambdas below (see async_wait.h).
  TPageCapture* const bands = &capture;
  const std::function<void(const TPictureRows&)> writeRows = std::move(write);
  // Every part starts on a whole device pixel (a multiple of the scale's denominator), so
  // parts are put together exactly; the last ones may reach past the page, which is cut.
  const std::vector<int> lefts = ColumnLefts(plan);
  const int columnCss = plan.ColumnWidth > 0 ? plan.ColumnWidth : plan.PageWidth;
  const QSize columnSize(plan.ToDevice(columnCss), plan.ToDevice(plan.BandHeight));
  const QSize bandSize(plan.DeviceWidth, columnSize.height());
  TBandQueue queue(plan.DeviceWidth, plan.DeviceHeight);
  std::exception_ptr writeError;
  std::thread writer([&] {
    try {
      writeRows(queue);
    } catch (...) {
      writeError = std::current_exception();
    }
    queue.WriterEnded();
  });
  struct Join {
    std::thread& thread;
    TBandQueue& queue;
    ~Join() {
      if (!thread.joinable()) return;
      queue.Fail();  // a writer still waiting for rows must not wait for ever
      thread.join();
    }
  } join{writer, queue};

  const std::vector<int> tops = BandTops(plan);
  for (size_t i = 0; i < tops.size(); ++i) {
    co_await Until(
        [&] {
          bands->RequireNotStopped();
          return !queue.Full();
        },
        QDeadlineTimer(QDeadlineTimer::Forever), &capture);
    if (queue.WriterHasEnded()) break;  // it failed: its reason is raised below
    QImage band;
    for (size_t j = 0; j < lefts.size(); ++j) {
      // Only the first part waits for the page to stand still: the page is the same after.
      // (The outcome named: GCC 12 mishandles temporaries around a co_await.)
      TCaptureOutcome<QImage> taken = co_await capture.CaptureBand(
          lefts[j], tops[i], i == 0 && j == 0, plan.MarkRows > 0 && i > 0);
      QImage part = TakenOrRaise(std::move(taken));
      if (part.size() != columnSize)
        throw ECaptureError(
            Format(ResStr("The engine drew a band of %d x %d pixels instead of %d x %d"),
                   {part.width(), part.height(), columnSize.width(), columnSize.height()}));
      if (lefts.size() == 1) {
        band = PageWide(std::move(part), plan.DeviceWidth);
        break;
      }
      if (band.isNull()) band = QImage(bandSize, part.format());
      if (band.isNull()) throw std::bad_alloc();
      CopyPart(band, part, QPoint(plan.ToDevice(lefts[j]), 0), columnSize);
    }
    queue.Add({plan.ToDevice(tops[i]), std::make_unique<TImageRows>(std::move(band))});
  }
  queue.AllAdded();
  capture.EndBands();
  co_await Until([&] { return queue.WriterHasEnded(); }, QDeadlineTimer(QDeadlineTimer::Forever),
                 &capture);
  writer.join();
  if (writeError) std::rethrow_exception(writeError);
}

}  // namespace

QCoro::Task<TCaptureOutcome<TCaptureDone>> CaptureInBands(
    TPageCapture& capture, TBandPlan plan, std::function<void(const TPictureRows&)> write) {
  return AsOutcome(CaptureInBandsOrRaise(capture, plan, std::move(write)));
}

}  // namespace orv
