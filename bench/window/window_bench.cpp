// How long the window does not answer input after a load and after a left click in the
// page, at 1920 x 1080 and 8192 x 8192, and how many full captures of the page they cost:
//  - "after": the window as it is (the overview's asks merged into one small picture);
//  - "before": the overview refreshed the old way, one full preview capture on download
//    complete, on document complete, on the press and on the release (a refresh asked for
//    during a capture runs after it), emulated here with the window's own capture.
//
//   window_bench [--settle-ms MS]
//
// Runs offscreen against the local map server. A thread posts a timestamped event to the
// window's thread every 2 ms; an event counts as answered when the window's thread takes
// it while no capture runs (input is held back during a capture). The figure is the
// longest time between two answers, from the request (Go! POI, or the press) until the
// page and the overview have settled and MS more (1000 by default) have passed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include "support/await.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/main_form.h"
#include "app/startup.h"
#include "capture/page_capture.h"
#include "common/guard.h"
#include "common/memory.h"
#include "mapview/web_browser.h"
#include "overview/image32.h"
#include "support/map_server.h"

using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto start = Clock::now();
  while (!done()) {
    if (MsBetween(start, Clock::now()) > timeoutMs) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The steady stream of events and the longest time the window left it unanswered.
class Probe : public QObject {
 public:
  static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 19);
  explicit Probe(const TPageCapture& capture) : FCapture(capture) {
    FThread = std::thread([this] {
      while (!FStop) {
        QCoreApplication::postEvent(this, new QEvent(kType));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~Probe() override {
    FStop = true;
    FThread.join();
    QCoreApplication::removePostedEvents(this, kType);
  }
  void Reset() {
    FLastAnswer = Clock::now();
    FLongestMs = 0;
  }
  double LongestMs() const { return std::max(FLongestMs, MsBetween(FLastAnswer, Clock::now())); }

  bool event(QEvent* e) override {
    if (e->type() != kType) return QObject::event(e);
    if (FCapture.Running()) return true;  // input waits until the capture is over
    const auto now = Clock::now();
    FLongestMs = std::max(FLongestMs, MsBetween(FLastAnswer, now));
    FLastAnswer = now;
    return true;
  }

 private:
  const TPageCapture& FCapture;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  Clock::time_point FLastAnswer = Clock::now();
  double FLongestMs = 0;
};

// The old overview refresh: a full preview capture for every ask, one asked for during a
// capture run right after it.
class OldOverview : public QObject {
 public:
  explicit OldOverview(TMainForm& form) : FForm(form) {
    connect(form.wb, &TWebBrowser::OnDownloadComplete, this, [this] {
      if (FForm.wb->ReadyState() == READYSTATE_COMPLETE) Refresh();
    });
    connect(form.wb, &TWebBrowser::OnDocumentComplete, this, [this] { Refresh(); });
    connect(&form.PageCapture(), &TPageCapture::Finished, this, [this] {
      if (FPending) QTimer::singleShot(0, this, [this] { Refresh(); });
    });
    qApp->installEventFilter(this);
  }
  bool Pending() const { return FPending; }

  bool eventFilter(QObject* target, QEvent* event) override {
    const auto type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
        target == FForm.wb->DocumentWindow() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      Refresh();
    return false;
  }

 private:
  void Refresh() {
    if (FForm.PageCapture().Running()) {
      FPending = true;
      return;
    }
    FPending = false;
    if (!Taken(
            orv::test::Await(DrawPageToBitmap32(FForm.PageCapture(), FForm.imgBirdSee32->Bitmap))))
      return;
    FForm.imgBirdSee32->RefreshNow();
  }
  TMainForm& FForm;
  bool FPending = false;
};

struct Result {
  double loadGapMs = -1, clickGapMs = -1;
  int loadCaptures = -1, clickCaptures = -1;
  int loadRefreshes = -1, clickRefreshes = -1;
};

Result Measure(const std::string& mapTemplate, int width, int height, bool old, int settleMs) {
  Result r;
  QTemporaryDir dir;
  std::ofstream(dir.filePath(QStringLiteral("orvanta.ini")).toStdString())
      << "[Maps]\nChina=" << mapTemplate << "\nGlobal=" << mapTemplate
      << "\n[LastInfo]\nPOI=bench\nMap_Width=" << width << "\nMap_Height=" << height << "\n";
  TMainForm form(dir.filePath(QStringLiteral("orvanta")));
  form.show();
  std::unique_ptr<OldOverview> oldOverview;
  if (old) oldOverview = std::make_unique<OldOverview>(form);
  int captures = 0;
  QObject::connect(&form.PageCapture(), &TPageCapture::Finished, [&] { ++captures; });
  const auto settled = [&] {
    return !form.wb->Busy() && form.btnSaveImage->isEnabled() && !form.PageCapture().Running() &&
           !form.OverviewRefreshPending() && !(oldOverview && oldOverview->Pending());
  };
  Probe probe(form.PageCapture());
  RunFor(500);

  bool complete = false;
  QObject::connect(form.wb, &TWebBrowser::OnDocumentComplete, [&] { complete = true; });
  probe.Reset();
  form.btnGo->click();
  if (!RunUntil([&] { return complete && settled(); }, 600000)) return r;
  RunFor(settleMs);
  r.loadGapMs = probe.LongestMs();
  r.loadCaptures = captures;
  r.loadRefreshes = form.OverviewRefreshCount();

  QWidget* page = form.DocumentWindow();
  if (!RunUntil([&] { return (page = form.DocumentWindow()) != nullptr; }, 10000)) return r;
  captures = 0;
  const int refreshes = form.OverviewRefreshCount();
  probe.Reset();
  const QPoint at(300, 300);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, page->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(page, &event);
  }
  if (!RunUntil(settled, 600000)) return r;
  RunFor(settleMs);
  r.clickGapMs = probe.LongestMs();
  r.clickCaptures = captures;
  r.clickRefreshes = form.OverviewRefreshCount() - refreshes;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int settleMs = 1000;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--settle-ms") == 0 && i + 1 < argc) settleMs = std::atoi(argv[++i]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--no-sandbox")) flags += " --no-sandbox";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  KeepLargeBlocksForReuse();
  TWebBrowser::PrepareEnvironment();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  InitializeApplication();
  SetErrorReporter(
      [](const std::string& text) { std::fprintf(stderr, "error: %s\n", text.c_str()); });
  test::MapServer server;
  const std::string mapTemplate = server.MapTemplate().toStdString();

  std::printf("%-12s %-7s %16s %16s %14s %15s %16s %17s\n", "size", "way", "load: longest ms",
              "click: longest ms", "load: captures", "click: captures", "load: refreshes",
              "click: refreshes");
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{8192, 8192}}) {
    for (bool old : {true, false}) {
      const Result r = Measure(mapTemplate, w, h, old, settleMs);
      const std::string size = std::to_string(w) + " x " + std::to_string(h);
      std::printf("%-12s %-7s %16.0f %16.0f %14d %15d %16d %17d\n", size.c_str(),
                  old ? "before" : "after", r.loadGapMs, r.clickGapMs, r.loadCaptures,
                  r.clickCaptures, r.loadRefreshes, r.clickRefreshes);
      std::fflush(stdout);
    }
  }
  std::printf(
      "longest ms: the longest time input went unanswered (event loop busy or a capture "
      "holding input back);\ncaptures: full captures of the page; refreshes: overview "
      "pictures shown by the window itself (the old way's captures are not among them)\n");
  return 0;
}
