// What a capture costs, step by step, against a headless Chromium screenshot of the same
// page taken in the same run; what one overview refresh costs (a click makes two); and the
// peak memory of a whole PNG save in a fresh process.
//
//   capture_bench [--reps N]
//
// Runs offscreen against the local map server. Each figure is the median of N runs (5 by
// default) with the smallest and largest in brackets, in milliseconds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "capture/page_capture.h"
#include "capture/save_rules.h"
#include "common/bitmap24.h"
#include "common/memory.h"
#include "mapview/web_browser.h"
#include "overview/bitmap32.h"
#include "overview/image32.h"
#include "support/map_server.h"

using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kViewportWidth = 763;  // the window's map area
constexpr int kViewportHeight = 408;
constexpr int kOverviewWidth = 105;  // the window's overview view
constexpr int kOverviewHeight = 73;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Series {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double Median() const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double Min() const { return *std::min_element(values.begin(), values.end()); }
  double Max() const { return *std::max_element(values.begin(), values.end()); }
};

// Rows in the order they were first used; one series per picture size.
class Table {
 public:
  Series& At(const std::string& row, int column) {
    auto it = std::find_if(FRows.begin(), FRows.end(), [&](auto& r) { return r.first == row; });
    if (it == FRows.end()) {
      FRows.push_back({row, {}});
      it = FRows.end() - 1;
    }
    return it->second[column];
  }
  double Median(const std::string& row, int column) { return At(row, column).Median(); }

  void Print(const std::vector<std::string>& columns) const {
    std::printf("\n%-52s", "step (ms: median [min-max])");
    for (const auto& c : columns) std::printf(" %26s", c.c_str());
    std::printf("\n");
    for (const auto& [name, series] : FRows) {
      std::printf("%-52s", name.c_str());
      for (size_t c = 0; c < columns.size(); ++c) {
        auto it = series.find(static_cast<int>(c));
        char cell[64] = "-";
        if (it != series.end() && !it->second.values.empty())
          std::snprintf(cell, sizeof cell, "%.1f [%.1f-%.1f]", it->second.Median(),
                        it->second.Min(), it->second.Max());
        std::printf(" %26s", cell);
      }
      std::printf("\n");
    }
  }

 private:
  std::vector<std::pair<std::string, std::map<int, Series>>> FRows;
};

// Runs the event loop (so the map server and the browser keep working) until done() holds;
// false on timeout.
bool RunUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 1) {
  if (done()) return true;
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  bool ok = false;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(pollMs);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (done()) {
      ok = true;
      loop.quit();
    } else if (clock.elapsed() >= timeoutMs) {
      loop.quit();
    }
  });
  tick.start();
  loop.exec();
  return ok;
}

// Navigates and waits for the document-complete event; the time taken, or -1 on timeout.
double Load(TWebBrowser& wb, const QString& url) {
  bool complete = false;
  const auto connection = QObject::connect(&wb, &TWebBrowser::OnDocumentComplete,
                                           [&](const QString&) { complete = true; });
  const auto start = Clock::now();
  wb.Navigate(url);
  const bool ok = RunUntil([&] { return complete; }, 30000);
  const double ms = MsSince(start);
  QObject::disconnect(connection);
  return ok ? ms : -1;
}

QString MapUrl(const test::MapServer& server, const QString& place) {
  QString url = server.MapTemplate();
  return url.replace(QLatin1String("%s"), place).replace(QLatin1String("%d"), QLatin1String("12"));
}

unsigned PixelAt(const Bitmap24& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + static_cast<size_t>(x) * 3;
  return (unsigned{p[2]} << 16) | (unsigned{p[1]} << 8) | p[0];
}

// The page's corner marks are where they belong: the grab is whole, also outside the
// visible viewport.
bool CornersRight(const Bitmap24& b) {
  const int r = b.Width() - 1, d = b.Height() - 1;
  return PixelAt(b, 0, 0) == test::kMarkTopLeft && PixelAt(b, r, 0) == test::kMarkTopRight &&
         PixelAt(b, 0, d) == test::kMarkBottomLeft && PixelAt(b, r, d) == test::kMarkBottomRight;
}

// Width and height from a PNG file's header; {0, 0} when it is no PNG.
std::pair<int, int> PngSize(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {0, 0};
  const QByteArray h = f.read(24);
  if (h.size() < 24 || !h.startsWith("\x89PNG")) return {0, 0};
  auto be32 = [&](int at) {
    return (static_cast<uint8_t>(h[at]) << 24) | (static_cast<uint8_t>(h[at + 1]) << 16) |
           (static_cast<uint8_t>(h[at + 2]) << 8) | static_cast<uint8_t>(h[at + 3]);
  };
  return {be32(16), be32(20)};
}

struct ProcessRun {
  bool ok = false;
  double writtenMs = 0;  // process start to the output file at its final size
  double exitMs = 0;
  QByteArray out;
  QString error;
};

// Starts a program and watches its output file; the file counts as written from the first
// moment it is seen at the size it has when the program ends.
ProcessRun RunAndWatchFile(const QString& program, const QStringList& args, const QString& file) {
  ProcessRun run;
  QFile::remove(file);
  QProcess process;
  bool finished = false;
  QObject::connect(&process, &QProcess::finished, [&] { finished = true; });
  QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      run.error = QStringLiteral("cannot start ") + program;
      finished = true;
    }
  });
  std::vector<std::pair<double, qint64>> changes;
  qint64 last = -1;
  const auto start = Clock::now();
  process.start(program, args);
  const bool ended = RunUntil(
      [&] {
        const QFileInfo info(file);
        const qint64 size = info.exists() ? info.size() : -1;
        if (size != last) {
          changes.push_back({MsSince(start), size});
          last = size;
        }
        return finished;
      },
      120000, 2);
  run.exitMs = MsSince(start);
  if (!ended) {
    process.kill();
    process.waitForFinished(5000);
    run.error = QStringLiteral("timeout");
    return run;
  }
  run.out = process.readAllStandardOutput();
  if (!run.error.isEmpty()) return run;
  const QFileInfo info(file);
  const qint64 final = info.exists() ? info.size() : -1;
  if (final <= 0) {
    run.error = QStringLiteral("no output file; exit code %1").arg(process.exitCode());
    return run;
  }
  run.writtenMs = run.exitMs;
  for (auto it = changes.rbegin(); it != changes.rend() && it->second == final; ++it)
    run.writtenMs = it->first;
  run.ok = true;
  return run;
}

// The resident size now, from /proc.
long RssNowKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

long MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The highest resident size (VmHWM) of each process started below this one (the browser
// engine's helpers), added up.
long DescendantsHwmKiB() {
  std::map<long, std::vector<long>> children;
  std::map<long, long> hwm;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const long pid = entry.toLong(&numeric);
    if (!numeric) continue;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("PPid:")) children[line.mid(5).trimmed().toLong()].push_back(pid);
      if (line.startsWith("VmHWM:")) hwm[pid] = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
  }
  long sum = 0;
  std::vector<long> pending = children[getpid()];
  while (!pending.empty()) {
    const long pid = pending.back();
    pending.pop_back();
    sum += hwm[pid];
    for (long child : children[pid]) pending.push_back(child);
  }
  return sum;
}

void PrepareEnvironment() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const char* needed :
       {"--no-sandbox", "--disable-background-networking", "--disable-component-update"}) {
    if (!flags.contains(needed)) flags += QByteArray(" ") + needed;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  TWebBrowser::PrepareEnvironment();
}

// The browser in a scroll area of the window's size, and the overview view beside it.
struct Stage {
  QWidget window;
  TWebBrowser* wb;
  TImage32* overview;
  Stage() {
    window.resize(kViewportWidth, kViewportHeight + kOverviewHeight + 10);
    auto* area = new QScrollArea(&window);
    area->setGeometry(0, 0, kViewportWidth, kViewportHeight);
    wb = new TWebBrowser;
    wb->resize(300, 150);
    area->setWidget(wb);
    overview = new TImage32(&window);
    overview->setGeometry(0, kViewportHeight + 5, kOverviewWidth, kOverviewHeight);
    window.show();
  }
};

// A fresh process's whole PNG save road, as the save command runs it: size the page, load,
// capture into a new picture, write. Prints its memory figures for the parent.
int SaveOnce(int argc, char** argv) {
  if (argc < 6) return 2;
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  PrepareEnvironment();
  int qtArgc = 1;
  KeepLargeBlocksForReuse();  // as the program does
  QApplication app(qtArgc, argv);
  Stage stage;
  stage.wb->resize(w, h);
  if (Load(*stage.wb, QString::fromLocal8Bit(argv[4])) < 0) return 3;
  const long loaded = MaxRssKiB();
  const long rssBefore = RssNowKiB();
  Bitmap24 picture;
  picture.SetSize(w, h);
  DrawPageToBitmap(*stage.wb, picture);
  WritePicture(picture, kSavePng, argv[5]);
  std::printf("loaded_kib=%ld before_kib=%ld peak_kib=%ld engine_kib=%ld whole=%d\n", loaded,
              rssBefore, MaxRssKiB(), DescendantsHwmKiB(), CornersRight(picture) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

long Field(const QByteArray& out, const char* key) {
  for (const QByteArray& item : out.simplified().split(' '))
    if (item.startsWith(QByteArray(key) + '='))
      return item.mid(static_cast<int>(std::strlen(key)) + 1).toLong();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--save-once") == 0) return SaveOnce(argc, argv);
  int reps = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));

  PrepareEnvironment();
  KeepLargeBlocksForReuse();  // as the program does
  QApplication app(argc, argv);
  test::MapServer server;
  Stage stage;
  TWebBrowser& wb = *stage.wb;
  const QString self = QCoreApplication::applicationFilePath();
  QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty())
    chromium = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
  const QString outDir = QDir::tempPath();

  const std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {4096, 4096}};
  std::vector<std::string> columns;
  Table table;
  std::vector<std::string> notes;
  const std::string kLoad = "load: navigate to document complete";
  const std::string kCapture = "CapturePage (frame wait, grabs until two agree)";
  const std::string kTo24 = "into a new Bitmap24 (SetSize + CopyImageToBitmap)";
  const std::string kTo32 = "into TBitmap32 (SetSize + CopyImageToBitmap32)";
  const std::string kWhole = "whole road: load+capture+convert+PNG";
  const std::string kChromium = "Chromium headless screenshot (start to file)";
  const std::string kCold = "fresh process: start to PNG written";
  const std::vector<std::pair<uint8_t, std::string>> formats = {
      {kSavePng, "png"}, {kSaveJpegHigh, "jpg"}, {kSaveBmp, "bmp"}};

  for (size_t si = 0; si < sizes.size(); ++si) {
    const auto [w, h] = sizes[si];
    const int col = static_cast<int>(si);
    const std::string label = std::to_string(w) + " x " + std::to_string(h);
    columns.push_back(label);
    std::fprintf(stderr, "measuring %s ...\n", label.c_str());
    wb.resize(w, h);
    // The first load at a size warms the engine and the caches up; it is not counted.
    Load(wb, MapUrl(server, QStringLiteral("warm-up")));
    wb.WaitForPresentedFrame();

    // The rows in the order of the road.
    for (const std::string& row : {kLoad, kCapture, kTo24, kTo32}) table.At(row, col);
    int whole = 0;
    TBitmap32 bitmap32;
    for (int rep = 0; rep < reps; ++rep) {
      const double load = Load(wb, MapUrl(server, QStringLiteral("bench-%1-%2").arg(w).arg(rep)));
      if (load < 0) {
        notes.push_back(label + ": a load timed out");
        continue;
      }
      // The capture as the program makes it: the frame wait, then grabs until two agree.
      auto t = Clock::now();
      const QImage image = wb.CapturePage();
      const double capture = MsSince(t);
      t = Clock::now();
      Bitmap24 picture;  // the save command makes a new one each time
      picture.SetSize(w, h);
      CopyImageToBitmap(image, picture);
      const double to24 = MsSince(t);
      if (CornersRight(picture)) ++whole;
      t = Clock::now();
      bitmap32.SetSize(w, h);  // the overview keeps its bitmap from one refresh to the next
      CopyImageToBitmap32(image, bitmap32);
      table.At(kTo32, col).Add(MsSince(t));
      double png = 0;
      for (const auto& [format, ext] : formats) {
        const QString file = QStringLiteral("%1/orv_capture_bench_%2x%3.%4")
                                 .arg(outDir)
                                 .arg(w)
                                 .arg(h)
                                 .arg(QString::fromStdString(ext));
        t = Clock::now();
        WritePicture(picture, format, file.toStdString());
        const double ms = MsSince(t);
        table
            .At("write " + ext + (format == kSaveJpegHigh ? " (quality 85)" : "") +
                    " via WritePicture",
                col)
            .Add(ms);
        if (format == kSavePng) png = ms;
        if (rep == reps - 1)
          notes.push_back(label + ": " + ext + " file " +
                          std::to_string(QFileInfo(file).size() / 1024) + " KiB");
        QFile::remove(file);
      }
      table.At(kLoad, col).Add(load);
      table.At(kCapture, col).Add(capture);
      table.At(kTo24, col).Add(to24);
      table.At(kWhole, col).Add(load + capture + to24 + png);
    }
    notes.push_back(label + ": grabs with all four corner marks right: " + std::to_string(whole) +
                    "/" + std::to_string(reps));

    // The overview refresh a click makes (on press and again on release): the page is
    // drawn into the view's 32-bit bitmap, then the view is composed and painted.
    TBitmap32& ob = stage.overview->Bitmap;
    DrawPageToBitmap32(wb, ob);  // sizes the bitmap, as the first refresh after a load does
    stage.overview->RefreshNow();
    for (int rep = 0; rep < reps; ++rep) {
      double click = 0;
      for (int half = 0; half < 2; ++half) {
        auto t = Clock::now();
        DrawPageToBitmap32(wb, ob);
        const double draw = MsSince(t);
        t = Clock::now();
        stage.overview->RefreshNow();
        const double refresh = MsSince(t);
        table.At("overview: DrawPageToBitmap32", col).Add(draw);
        table.At("overview: TImage32::RefreshNow (105 x 73)", col).Add(refresh);
        table.At("overview: one refresh", col).Add(draw + refresh);
        click += draw + refresh;
      }
      table.At("overview: a click (two refreshes)", col).Add(click);
    }
    // The parts of one refresh on the settled page.
    for (int rep = 0; rep < reps; ++rep) {
      auto t = Clock::now();
      wb.WaitForPresentedFrame();
      table.At("  settled page: WaitForPresentedFrame", col).Add(MsSince(t));
      t = Clock::now();
      const QImage image = wb.GrabPage();
      table.At("  settled page: GrabPage", col).Add(MsSince(t));
      t = Clock::now();
      CopyImageToBitmap32(image, ob);
      table.At("  settled page: CopyImageToBitmap32 (same size)", col).Add(MsSince(t));
    }

    // Headless Chromium, a fresh profile each time, the same page at the same size.
    if (chromium.isEmpty()) {
      notes.push_back("chromium not found: no comparison");
    } else {
      const QString url = MapUrl(server, QStringLiteral("bench-%1-chromium").arg(w));
      for (int rep = 0; rep < reps; ++rep) {
        QTemporaryDir profile;
        const QString shot = profile.filePath(QStringLiteral("shot.png"));
        const ProcessRun run = RunAndWatchFile(
            chromium,
            {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--no-first-run",
             "--user-data-dir=" + profile.filePath(QStringLiteral("profile")),
             "--screenshot=" + shot, QStringLiteral("--window-size=%1,%2").arg(w).arg(h), url},
            shot);
        if (!run.ok) {
          notes.push_back(label + ": chromium: " + run.error.toStdString());
          continue;
        }
        table.At(kChromium, col).Add(run.writtenMs);
        table.At("Chromium: start to exit", col).Add(run.exitMs);
        const auto [sw, sh] = PngSize(shot);
        if (rep == 0)
          notes.push_back(label + ": chromium screenshot is " + std::to_string(sw) + " x " +
                          std::to_string(sh) + ", " +
                          std::to_string(QFileInfo(shot).size() / 1024) + " KiB");
      }
    }

    // The same save road in a fresh process of ours, timed the same way as Chromium, and
    // its peak memory.
    const QString url = MapUrl(server, QStringLiteral("bench-%1-fresh").arg(w));
    Series peak, loaded, before, engine;
    int freshWhole = 0;
    for (int rep = 0; rep < reps; ++rep) {
      const QString file =
          QStringLiteral("%1/orv_capture_bench_fresh_%2x%3.png").arg(outDir).arg(w).arg(h);
      const ProcessRun run = RunAndWatchFile(
          self, {"--save-once", QString::number(w), QString::number(h), url, file}, file);
      QFile::remove(file);
      if (!run.ok) {
        notes.push_back(label + ": fresh process: " + run.error.toStdString());
        continue;
      }
      table.At(kCold, col).Add(run.writtenMs);
      loaded.Add(static_cast<double>(Field(run.out, "loaded_kib")));
      before.Add(static_cast<double>(Field(run.out, "before_kib")));
      peak.Add(static_cast<double>(Field(run.out, "peak_kib")));
      engine.Add(static_cast<double>(Field(run.out, "engine_kib")));
      if (Field(run.out, "whole") == 1) ++freshWhole;
    }
    if (!peak.values.empty()) {
      char line[400];
      std::snprintf(
          line, sizeof line,
          "%s: fresh-process PNG save (medians): maxrss %.0f MiB after the load (resident "
          "then %.0f MiB), %.0f MiB at the end of the save; the engine's helper processes' "
          "VmHWM summed: %.0f MiB; pictures whole %d/%d",
          label.c_str(), loaded.Median() / 1024, before.Median() / 1024, peak.Median() / 1024,
          engine.Median() / 1024, freshWhole, static_cast<int>(peak.values.size()));
      notes.push_back(line);
    }
  }

  std::printf(
      "capture_bench: %d runs each, medians; page from the local map server, viewport %d x %d\n",
      reps, kViewportWidth, kViewportHeight);
  table.Print(columns);
  std::printf("\n");
  for (size_t c = 0; c < columns.size(); ++c) {
    const double chromiumMs = table.Median(kChromium, static_cast<int>(c));
    if (chromiumMs <= 0) continue;
    std::printf(
        "%s: whole road (load+wait+capture+convert+encode+write, PNG) / Chromium screenshot = "
        "%.2f\n",
        columns[c].c_str(), table.Median(kWhole, static_cast<int>(c)) / chromiumMs);
    std::printf("%s: fresh process start to PNG written / Chromium screenshot = %.2f\n",
                columns[c].c_str(), table.Median(kCold, static_cast<int>(c)) / chromiumMs);
  }
  std::printf("\n");
  for (const auto& n : notes) std::printf("%s\n", n.c_str());
  std::printf("this process's maxrss at the end: %ld MiB\n", MaxRssKiB() / 1024);
  return 0;
}
