// The largest pictures: for each size, in a fresh process, a page of cells that encode
// their position is loaded at that size, captured and written as PNG. Prints the time from
// load to file, the peak resident memory of the program and of the engine's helper
// processes, and how many cells came out wrong (0 means every cell checked out).
//
//   large_bench [WxH ...]     (default: 11264x11264 16384x16384 32768x8192)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "capture/page_capture.h"
#include "capture/save_rules.h"
#include "common/memory.h"
#include "mapview/engine_log.h"
#include "mapview/web_browser.h"
#include "support/map_server.h"

using namespace orv;

namespace {

// VmHWM of a process in KiB, or 0.
long HwmKiB(long pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// The peaks of every process below `root`, added up (the engine's zygote and renderers).
long DescendantsHwmKiB(long root) {
  std::map<long, long> parent;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const long pid = entry.toLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    parent[pid] = line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLong();
  }
  long sum = 0;
  for (const auto& [pid, ppid] : parent) {
    for (long p = ppid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        sum += HwmKiB(pid);
        break;
      }
  }
  return sum;
}

long WrongCells(const QImage& picture) {
  long wrong = 0;
  for (int cy = 0; cy * test::kCellSize < picture.height(); ++cy)
    for (int cx = 0; cx * test::kCellSize < picture.width(); ++cx) {
      const int x0 = cx * test::kCellSize, y0 = cy * test::kCellSize;
      const int x1 = std::min(x0 + test::kCellSize, picture.width()) - 1;
      const int y1 = std::min(y0 + test::kCellSize, picture.height()) - 1;
      for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y1}, std::pair{x0, y1},
                          std::pair{x1, y0}, std::pair{(x0 + x1) / 2, (y0 + y1) / 2}})
        if ((picture.pixel(x, y) & 0xFFFFFF) != test::CellColour(cx, cy)) {
          ++wrong;
          break;
        }
    }
  return wrong;
}

// One size in this process: prints "load capture write total wrongCells selfKiB helpersKiB".
int RunChild(const QString& url, int w, int h, const QString& out) {
  QScrollArea viewport;
  viewport.resize(763, 408);
  auto* wb = new TWebBrowser;
  wb->resize(w, h);
  viewport.setWidget(wb);
  viewport.show();
  TPageCapture capture(*wb);
  QElapsedTimer clock;
  clock.start();
  QSignalSpy complete(wb, &TWebBrowser::OnDocumentComplete);
  wb->Navigate(url);
  if (!complete.wait(600000)) return 3;
  const qint64 loaded = clock.elapsed();
  QImage picture;
  try {
    picture = capture.Capture();
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 4;
  }
  const qint64 captured = clock.elapsed();
  WritePicture(TImageRows(picture), kSavePng, out.toStdString());
  const qint64 written = clock.elapsed();
  std::printf("%lld %lld %lld %lld %ld %ld %ld\n", loaded, captured - loaded, written - captured,
              written, WrongCells(picture), HwmKiB(getpid()), DescendantsHwmKiB(getpid()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  KeepLargeBlocksForReuse();
  if (argc == 6 && std::string(argv[1]) == "--child") {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    WatchEngineLog();
    TWebBrowser::PrepareEnvironment();
    QApplication app(argc, argv);
    return RunChild(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  QCoreApplication app(argc, argv);
  QStringList sizes = app.arguments().mid(1);
  if (sizes.isEmpty()) sizes = {"11264x11264", "16384x16384", "32768x8192"};
  test::MapServer server;
  QTemporaryDir dir;
  std::printf("%-12s %9s %9s %9s %9s %7s %10s %10s\n", "size", "load ms", "capture", "write",
              "to file", "wrong", "prog MiB", "engine MiB");
  for (const QString& size : sizes) {
    const int w = size.section('x', 0, 0).toInt(), h = size.section('x', 1, 1).toInt();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--child",
         QStringLiteral("http://127.0.0.1:%1/cells?w=%2&h=%3").arg(server.Port()).arg(w).arg(h),
         QString::number(w), QString::number(h), dir.filePath("large.png")});
    // The map server answers from this process's event loop.
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || f.size() != 7) {
      std::printf("%-12s failed (exit code %d)\n", qPrintable(size), child.exitCode());
      continue;
    }
    std::printf("%-12s %9s %9s %9s %9s %7s %10ld %10ld\n", qPrintable(size), f[0].data(),
                f[1].data(), f[2].data(), f[3].data(), f[4].data(), f[5].toLong() / 1024,
                f[6].toLong() / 1024);
    std::fflush(stdout);
    QFile::remove(dir.filePath("large.png"));
  }
  return 0;
}
