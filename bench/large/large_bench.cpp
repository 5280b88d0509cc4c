// The largest pictures: for each size, in a fresh process, a page of cells that encode
// their position is loaded at that size, captured and written as PNG. Prints where the time
// went (load, first frame, the capture's phases, the write), the peak resident memory of
// the program and of the engine's processes in each phase, and how many cells came out
// wrong (0 means every cell checked out; counted up to 5).
//
// With --before, the same sizes are also run, each in its own fresh process right before
// ours, by another build of this benchmark (say, of the commit before a change), and the
// two are compared: time from navigation to file, peaks, and whether the PNG files are the
// same bytes.
//
//   large_bench [--before OTHER_LARGE_BENCH] [--page canvas|divs] [WxH ...]
//                                (default: 8192x8192 11264x11264 16384x16384; the page's
//                                cells drawn on canvases, which hold the page's pixels
//                                themselves, or one element each)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <tuple>
#include <vector>
#include "support/await.h"
#include "support/capture_outcome_check.h"

#include "capture/banded_capture.h"
#include "capture/page_capture.h"
#include "capture/picture_convert.h"
#include "capture/save_rules.h"
#include "common/memory.h"
#include "mapview/engine_log.h"
#include "mapview/engine_setup.h"
#include "mapview/web_browser.h"
#include "support/map_server.h"
#include "support/proc_tree.h"

using namespace orv;

namespace {

// The peaks of every process below `root`, added up (the engine's zygote and renderers).
long DescendantsHwmKiB(long root) {
  long sum = 0;
  for (long pid : bench::Descendants(root)) sum += bench::StatusKiB(pid, "VmHWM");
  return sum;
}

// Samples the resident memory of the program and of the engine's processes together every
// 50 ms and keeps the peak of each phase: what the peaks of the processes, each at its own
// moment, would overstate.
class MemorySampler {
 public:
  enum Phase { Load, Capture, Write, Phases, Check = Phases };
  MemorySampler() : FThread([this] { Run(); }) {}
  ~MemorySampler() {
    FStop = true;
    FThread.join();
  }
  void Enter(Phase p) { FPhase = p; }
  long ProgramPeak(Phase p) const { return FProgram[p]; }
  long EnginePeak(Phase p) const { return FEngine[p]; }
  long TogetherPeak(Phase p) const { return FTogether[p]; }

 private:
  void Run() {
    const long self = getpid();
    for (int n = 0; !FStop; ++n) {
      if (n % 20 == 0) FEngineProcs = bench::Descendants(self);  // a renderer may start later
      const long program = bench::StatusKiB(self, "VmRSS");
      long engine = 0;
      for (long pid : FEngineProcs) engine += bench::StatusKiB(pid, "VmRSS");
      const int p = FPhase;
      FProgram[p] = std::max<long>(FProgram[p], program);
      FEngine[p] = std::max<long>(FEngine[p], engine);
      FTogether[p] = std::max<long>(FTogether[p], program + engine);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::atomic<bool> FStop{false};
  std::atomic<int> FPhase{Load};
  std::vector<long> FEngineProcs;
  // The check after the write (reading the picture back) is not counted.
  std::atomic<long> FProgram[Phases + 1]{}, FEngine[Phases + 1]{}, FTogether[Phases + 1]{};
  std::thread FThread;
};

// One size in this process: prints its figures as "key=value" words (see main()).
int RunChild(const QString& url, int w, int h, const QString& out) {
  MemorySampler memory;
  QElapsedTimer clock;
  clock.start();
  QScrollArea viewport;
  viewport.resize(763, 408);
  auto* wb = new TWebBrowser;
  viewport.setWidget(wb);
  viewport.show();
  // The command line's road: a page too large for one frame is drawn a band at a time.
  const std::optional<TBandPlan> bands = PlanBands(w, h, 1.0, false);
  if (bands) {
    wb->resize(bands->ColumnWidth, bands->BandHeight);
    orv::test::Await(wb->SetLayoutSize(QSize(bands->PageWidth, bands->PageHeight)));
  } else {
    wb->resize(w, h);
  }
  TPageCapture capture(*wb);
  QSignalSpy complete(wb, &TWebBrowser::OnDocumentComplete);
  // Every frame presented costs full-size work in the engine and in the view.
  const quint64 frames = wb->PresentedFrames();
  const qint64 start = clock.elapsed();
  wb->Navigate(url);
  if (!complete.wait(600000)) return 3;
  const qint64 loaded = clock.elapsed();
  long hwm = 0, engineHwm = 0;  // before the picture is read back to be checked
  {
    memory.Enter(MemorySampler::Capture);
    QImage picture;
    qint64 captured = 0;
    try {
      if (bands) {
        // Captured and written together; the write's own time is what it adds after the
        // last band.
        orv::test::Took(
            orv::test::Await(CaptureInBands(capture, *bands, [&](const TPictureRows& rows) {
              WritePicture(rows, kSavePng, out.toStdString());
            })));
        captured = clock.elapsed();
      } else {
        picture = orv::test::Took(orv::test::Await(capture.Capture()));
        captured = clock.elapsed();
        memory.Enter(MemorySampler::Write);
        WritePicture(TImageRows(picture), kSavePng, out.toStdString());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 4;
    }
    const qint64 written = clock.elapsed();
    hwm = bench::StatusKiB(getpid(), "VmHWM");
    engineHwm = DescendantsHwmKiB(getpid());
    memory.Enter(MemorySampler::Check);
    if (bands) {
      QImageReader::setAllocationLimit(0);  // the picture is larger than Qt's default limit
      picture = QImage(out);
      if (picture.isNull()) return 5;
    }
    const TCaptureTimes& t = capture.Times();
    std::printf(
        "setup=%lld load=%lld frames=%lld still=%lld proof=%lld grab=%lld convert=%lld "
        "capture=%lld write=%lld total=%lld wrong=%ld bands=%zu",
        start, loaded - start, static_cast<long long>(wb->PresentedFrames() - frames), t.StillMs,
        t.ProofMs, t.GrabMs, t.ConvertMs, captured - loaded, written - captured, written - start,
        static_cast<long>(test::WrongCells(picture).size()),
        bands ? BandTops(*bands).size() : size_t{0});
  }
  for (int p = 0; p < MemorySampler::Phases; ++p)
    std::printf(" prog%d=%ld eng%d=%ld both%d=%ld", p, memory.ProgramPeak(MemorySampler::Phase(p)),
                p, memory.EnginePeak(MemorySampler::Phase(p)), p,
                memory.TogetherPeak(MemorySampler::Phase(p)));
  std::printf(" hwm=%ld enghwm=%ld\n", hwm, engineHwm);
  return 0;
}

struct Run {
  std::map<QByteArray, long> f;  // the child's figures; empty if it failed
  bool ok() const { return f.count("wrong") != 0; }
};

// One size in a fresh process of `binary`. Reads both this benchmark's "key=value" words
// and the plain figures of its earlier versions ("load capture write total wrong selfKiB
// helpersKiB", times from navigation).
Run RunOne(const QString& binary, const test::MapServer& server, int w, int h, const QString& out,
           const QString& page) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // ORVANTA_BENCH_WRAP runs the child under a profiler, e.g. "perf record -g -o f --".
  QStringList command =
      QString::fromLocal8Bit(qgetenv("ORVANTA_BENCH_WRAP")).split(' ', Qt::SkipEmptyParts);
  command << binary << "--child"
          << QStringLiteral("http://127.0.0.1:%1/cells?w=%2&h=%3&as=%4")
                 .arg(server.Port())
                 .arg(w)
                 .arg(h)
                 .arg(page)
          << QString::number(w) << QString::number(h) << out;
  child.start(command.first(), command.mid(1));
  // The map server answers from this process's event loop.
  QEventLoop loop;
  QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
  loop.exec();
  Run run;
  if (child.exitCode() != 0) return run;
  const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
  if (words.size() == 7 && !words[0].contains('=')) {
    const char* keys[] = {"load", "capture", "write", "total", "wrong", "hwm", "enghwm"};
    for (int i = 0; i < 7; ++i) run.f[keys[i]] = words[i].toLong();
    return run;
  }
  for (const QByteArray& word : words)
    if (const qsizetype eq = word.indexOf('='); eq > 0)
      run.f[word.left(eq)] = word.mid(eq + 1).toLong();
  return run;
}

bool SameBytes(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
  if (fa.size() != fb.size()) return false;
  while (!fa.atEnd())
    if (fa.read(1 << 24) != fb.read(1 << 24)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KeepLargeBlocksForReuse();
  if (argc == 6 && std::string(argv[1]) == "--child") {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    WatchEngineLog();
    ApplySandboxRule();  // as the program: Chromium does not start sandboxed as root
    // The command line's tile memory for this size (a band's, when drawn in bands).
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const std::optional<TBandPlan> bands = PlanBands(w, h, 1.0, false);
    TWebBrowser::PrepareEnvironment(
        bands ? TileMemoryMiB(bands->DeviceWidth, bands->ToDevice(bands->BandHeight), true)
              : TileMemoryMiB(w, h, false));
    QApplication app(argc, argv);
    return RunChild(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  QCoreApplication app(argc, argv);
  QStringList sizes = app.arguments().mid(1);
  QString before, page = QStringLiteral("canvas");
  for (bool more = true; more;) {
    more = false;
    if (sizes.size() >= 2 && sizes[0] == "--before") {
      before = sizes[1];
      sizes = sizes.mid(2);
      more = true;
    } else if (sizes.size() >= 2 && sizes[0] == "--page") {
      page = sizes[1];
      sizes = sizes.mid(2);
      more = true;
    }
  }
  if (sizes.isEmpty()) sizes = {"8192x8192", "11264x11264", "16384x16384"};
  test::MapServer server;
  QTemporaryDir dir;
  std::printf(
      "Times in ms; setup: the view made; load: navigation to the load event; frames: how "
      "many frames\nthe view presented until the picture (each costs full-size work); capture = "
      "still (frames\nstop changing) + proof (our mark in and out) + grab (the whole frame) + "
      "convert; write: PNG\nencode to file; to file: navigation to file. Memory: peak "
      "resident MiB in each phase, sampled\nevery 50 ms, of the program + the engine's "
      "processes together; then each process's own peak\n(VmHWM) added up. Bands: beyond "
      "8192 x 8192 the command line's road, the page drawn a band\nat a time and written as "
      "the bands come (capture then holds the write; still, proof and grab\nare the last "
      "band's).\n\n");
  std::printf("%-12s %6s %6s %6s %6s %6s %6s %7s %7s %6s %7s %5s %5s\n", "size", "setup", "load",
              "frames", "still", "proof", "grab", "convert", "capture", "write", "to file", "wrong",
              "bands");
  std::vector<std::tuple<QString, Run, Run, bool>> results;
  for (const QString& size : sizes) {
    const int w = size.section('x', 0, 0).toInt(), h = size.section('x', 1, 1).toInt();
    const QString beforePng = dir.filePath("before.png"), afterPng = dir.filePath("after.png");
    Run old;
    if (!before.isEmpty()) old = RunOne(before, server, w, h, beforePng, page);
    const Run now = RunOne(QCoreApplication::applicationFilePath(), server, w, h, afterPng, page);
    const bool same = old.ok() && now.ok() && SameBytes(beforePng, afterPng);
    QFile::remove(beforePng);
    QFile::remove(afterPng);
    results.emplace_back(size, old, now, same);
    if (!now.ok()) {
      std::printf("%-12s failed\n", qPrintable(size));
      continue;
    }
    std::map<QByteArray, long> f = now.f;
    std::printf("%-12s %6ld %6ld %6ld %6ld %6ld %6ld %7ld %7ld %6ld %7ld %5ld %5ld\n",
                qPrintable(size), f["setup"], f["load"], f["frames"], f["still"], f["proof"],
                f["grab"], f["convert"], f["capture"], f["write"], f["total"], f["wrong"],
                f["bands"]);
    std::fflush(stdout);
  }
  std::printf("\n%-12s %-18s %-18s %-18s %s\n", "peak MiB", "load prog+engine", "capture prog+eng",
              "write prog+eng", "together | VmHWM program + engine");
  for (auto& [size, old, now, same] : results) {
    if (!now.ok()) continue;
    std::map<QByteArray, long> f = now.f;
    std::printf("%-12s", qPrintable(size));
    for (const char* p : {"0", "1", "2"})
      std::printf(" %5ld+%5ld=%5ld", f[QByteArray("prog") + p] / 1024,
                  f[QByteArray("eng") + p] / 1024, f[QByteArray("both") + p] / 1024);
    std::printf("   %7ld | %5ld + %5ld\n", std::max({f["both0"], f["both1"], f["both2"]}) / 1024,
                f["hwm"] / 1024, f["enghwm"] / 1024);
  }
  if (before.isEmpty()) return 0;
  std::printf("\nbefore (%s) -> after, each in a fresh process, every cell checked:\n",
              qPrintable(before));
  std::printf("%-12s %-52s %-28s %s\n", "size", "to file ms (load+capture+write): before -> after",
              "peak MiB prog+engine", "PNG bytes");
  for (auto& [size, old, now, same] : results) {
    if (!old.ok() || !now.ok()) {
      std::printf("%-12s failed (before: %s, after: %s)\n", qPrintable(size),
                  old.ok() ? "ok" : "failed", now.ok() ? "ok" : "failed");
      continue;
    }
    auto o = old.f, n = now.f;
    const auto fig = [](std::map<QByteArray, long>& m) {
      return QStringLiteral("%1 (%2+%3+%4)")
          .arg(m["total"])
          .arg(m["load"])
          .arg(m["capture"])
          .arg(m["write"]);
    };
    const long op = (o["hwm"] + o["enghwm"]) / 1024, np = (n["hwm"] + n["enghwm"]) / 1024;
    std::printf("%-12s %-26s-> %-23s %5ld -> %5ld (%+.0f%%)  %s%s\n", qPrintable(size),
                qPrintable(fig(o)), qPrintable(fig(n)), op, np, 100.0 * (np - op) / op,
                same ? "same" : "DIFFERENT", o["wrong"] || n["wrong"] ? "  (cells wrong!)" : "");
  }
  return 0;
}
