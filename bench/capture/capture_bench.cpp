// What the capture and save road costs, measured in one run:
//  - a PNG save of a shown page as the window makes it (TPageCapture::Capture, then
//    WritePicture from the grab's rows) against the grab and the encode alone on the same
//    settled page, step by step, and the whole road from the request to the file against a
//    headless Chromium screenshot of the same page;
//  - what one overview refresh by a full preview capture costs (the window takes one only
//    where the engine offers no small grab; bench/window measures what it does now);
//  - the peak memory of one PNG save in a fresh process (the program's process and the
//    engine's helper processes), also at the largest page size;
//  - the CPU the window and its helper processes use at rest with a page shown, and the
//    same with the compositor switch the program no longer sets.
//
//   capture_bench [--reps N] [--quick] [--rest-seconds S]
//
// Runs offscreen against the local map server. Each time is the median of N runs (5 by
// default) with the smallest and largest in brackets, in milliseconds. --quick measures in
// this process only (no Chromium, no fresh processes, no CPU at rest). The CPU at rest is
// taken over S seconds (20 by default) for each variant; the largest page is saved once.
#include <sys/resource.h>
#include <unistd.h>
#include "support/await.h"
#include "support/capture_outcome_check.h"
#include "support/proc_tree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "app/main_form.h"
#include "app/save_command.h"
#include "app/save_dialog.h"
#include "app/startup.h"
#include "capture/page_capture.h"
#include "capture/picture_convert.h"
#include "capture/save_rules.h"
#include "common/filestream.h"
#include "common/guard.h"
#include "common/memory.h"
#include "mapview/engine_log.h"
#include "mapview/web_browser.h"
#include "overview/bitmap32.h"
#include "overview/image32.h"
#include "png/pngimage.h"
#include "support/map_server.h"

using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kViewportWidth = 763;  // the window's map area
constexpr int kViewportHeight = 408;
constexpr int kOverviewWidth = 105;  // the window's overview view
constexpr int kOverviewHeight = 73;
constexpr int kLargest = 11264;  // the largest page the browser area takes
constexpr const char* kAllStagesSwitch = "--run-all-compositor-stages-before-draw";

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
    std::printf("\n%-60s", "step (ms: median [min-max])");
    for (const auto& c : columns) std::printf(" %26s", c.c_str());
    std::printf("\n");
    for (const auto& [name, series] : FRows) {
      std::printf("%-60s", name.c_str());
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

// Runs the event loop for a while without waking up for anything of ours meanwhile.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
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

// The page's corner marks are where they belong: the picture is whole, also outside the
// visible viewport.
bool CornersRight(const QImage& image) {
  if (image.isNull()) return false;
  const int r = image.width() - 1, d = image.height() - 1;
  auto at = [&](int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; };
  return at(0, 0) == test::kMarkTopLeft && at(r, 0) == test::kMarkTopRight &&
         at(0, d) == test::kMarkBottomLeft && at(r, d) == test::kMarkBottomRight;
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

// Starts a program and watches its output file (none: it only has to end well); the file
// counts as written from the first moment it is seen at the size it has when the program
// ends.
ProcessRun RunAndWatchFile(
    const QString& program, const QStringList& args, const QString& file,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 120000) {
  ProcessRun run;
  if (!file.isEmpty()) QFile::remove(file);
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
        if (!file.isEmpty()) {
          const QFileInfo info(file);
          const qint64 size = info.exists() ? info.size() : -1;
          if (size != last) {
            changes.push_back({MsSince(start), size});
            last = size;
          }
        }
        return finished;
      },
      timeoutMs, file.isEmpty() ? 50 : 2);
  run.exitMs = MsSince(start);
  if (!ended) {
    process.kill();
    process.waitForFinished(5000);
    run.error = QStringLiteral("timeout");
    return run;
  }
  run.out = process.readAllStandardOutput();
  if (!run.error.isEmpty()) return run;
  if (file.isEmpty()) {
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!run.ok) run.error = QStringLiteral("exit code %1").arg(process.exitCode());
    return run;
  }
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

// A field of this process's /proc status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
  return -1;
}

// Starts a new peak: VmHWM then tells the highest resident size from here on.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// The highest resident size (VmHWM) of each process started below this one (the browser
// engine's helpers), added up.
long DescendantsHwmKiB() {
  long sum = 0;
  for (long pid : bench::Descendants(getpid())) sum += bench::StatusKiB(pid, "VmHWM");
  return sum;
}

// CPU ticks used so far by this process (all its threads) and by its helper processes.
struct TreeCpu {
  unsigned long long self = 0, helpers = 0;
  int helperCount = 0;
};

TreeCpu ReadTreeCpu() {
  TreeCpu cpu;
  cpu.self = bench::CpuTicks(getpid());
  for (long pid : bench::Descendants(getpid())) {
    cpu.helpers += bench::CpuTicks(pid);
    ++cpu.helperCount;
  }
  return cpu;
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
  WatchEngineLog();
  TWebBrowser::PrepareEnvironment();
}

// The browser in a scroll area of the window's size, the overview view beside it, and the
// capture over the browser.
struct Stage {
  QWidget window;
  TWebBrowser* wb;
  TImage32* overview;
  std::unique_ptr<TPageCapture> capture;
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
    capture = std::make_unique<TPageCapture>(*wb);
  }
};

// A PNG encode of rows into memory, without a file.
void EncodePngInMemory(const TPictureRows& rows) {
  TPNGObject png;
  png.AssignRows(rows);
  TMemoryStream stream;
  png.SaveToStream(stream);
}

// A fresh process's PNG save road as the window runs it: size the page, load, wait until
// it has drawn, capture, write from the grab's rows. Prints its memory figures for the
// parent; the resident peak is taken for each step on its own.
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
  // "shown": the page has drawn and been captured once (as the overview does after a
  // load) and that picture dropped, so the figures below are the save's own.
  if (argc > 6 && std::strcmp(argv[6], "shown") == 0) {
    try {
      orv::test::Took(orv::test::Await(stage.capture->Capture()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "capture failed: %s\n", e.what());
      return 4;
    }
    RunFor(500);
  }
  const long loaded = StatusKiB("VmHWM");
  const long before = StatusKiB("VmRSS");
  const bool canReset = ResetPeak();
  auto t = Clock::now();
  QImage page;
  try {
    page = orv::test::Took(orv::test::Await(stage.capture->Capture()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture failed: %s\n", e.what());
    return 4;
  }
  const double captureMs = MsSince(t);
  const long capturePeak = StatusKiB("VmHWM");
  const long afterCapture = StatusKiB("VmRSS");
  ResetPeak();
  t = Clock::now();
  {
    const TImageRows rows(page);  // as the save command's writer does
    WritePicture(rows, kSavePng, argv[5]);
  }
  const double writeMs = MsSince(t);
  const long writePeak = StatusKiB("VmHWM");
  std::printf(
      "loaded_kib=%ld before_kib=%ld capture_peak_kib=%ld after_capture_kib=%ld "
      "write_peak_kib=%ld end_kib=%ld engine_kib=%ld whole=%d format=%d reset=%d "
      "capture_ms=%.0f write_ms=%.0f\n",
      loaded, before, capturePeak, afterCapture, writePeak, StatusKiB("VmRSS"), DescendantsHwmKiB(),
      CornersRight(page) ? 1 : 0, static_cast<int>(page.format()), canReset ? 1 : 0, captureMs,
      writeMs);
  std::fflush(stdout);
  return 0;
}

// The window itself (settings in a folder of its own, the map templates at the local
// server) shows a 1920 x 1080 page; then nothing happens for the given seconds. Prints the
// CPU time this process and its helper processes used meanwhile, as % of one core, in
// quarters and in all.
int RestCpu(int argc, char** argv) {
  if (argc < 4) return 2;
  const double seconds = std::max(1.0, std::atof(argv[2]));
  const std::string mapTemplate = argv[3];
  PrepareEnvironment();
  int qtArgc = 1;
  KeepLargeBlocksForReuse();
  QApplication app(qtArgc, argv);
  InitializeApplication();
  SetErrorReporter([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  QTemporaryDir dir;
  std::ofstream(dir.filePath(QStringLiteral("orvanta.ini")).toStdString())
      << "[Maps]\nChina=" << mapTemplate << "\nGlobal=" << mapTemplate
      << "\n[LastInfo]\nPOI=rest\nMap_Width=1920\nMap_Height=1080\n";
  TMainForm form(dir.filePath(QStringLiteral("orvanta")));
  form.show();
  bool complete = false;
  QObject::connect(form.wb, &TWebBrowser::OnDocumentComplete, [&] { complete = true; });
  RunFor(500);
  form.btnGo->click();
  if (!RunUntil([&] { return complete && form.btnSaveImage->isEnabled(); }, 30000, 20)) return 3;
  // The overview refresh after the load and whatever the page does at first are over.
  if (!RunUntil([&] { return form.OverviewRefreshCount() > 0; }, 30000, 20)) return 4;
  RunFor(3000);
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const int parts = 4;
  std::vector<double> quarters;
  const TreeCpu first = ReadTreeCpu();
  TreeCpu last = first;
  const auto start = Clock::now();
  for (int i = 0; i < parts; ++i) {
    const auto partStart = Clock::now();
    RunFor(static_cast<int>(seconds * 1000 / parts));
    const TreeCpu now = ReadTreeCpu();
    const double used = static_cast<double>(now.self + now.helpers - last.self - last.helpers);
    quarters.push_back(100.0 * used / ticksPerSecond / (MsSince(partStart) / 1000));
    last = now;
  }
  const double wall = MsSince(start) / 1000;
  auto pct = [&](unsigned long long ticks) {
    return 100.0 * static_cast<double>(ticks) / ticksPerSecond / wall;
  };
  std::printf("total_pct=%.3f self_pct=%.3f helpers_pct=%.3f helpers=%d seconds=%.1f parts=",
              pct(last.self + last.helpers - first.self - first.helpers),
              pct(last.self - first.self), pct(last.helpers - first.helpers), last.helperCount,
              wall);
  for (size_t i = 0; i < quarters.size(); ++i) std::printf("%s%.2f", i ? "," : "", quarters[i]);
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

QByteArray FieldText(const QByteArray& out, const char* key) {
  for (const QByteArray& item : out.simplified().split(' '))
    if (item.startsWith(QByteArray(key) + '='))
      return item.mid(static_cast<int>(std::strlen(key)) + 1);
  return {};
}

double Field(const QByteArray& out, const char* key) {
  bool ok = false;
  const double v = FieldText(out, key).toDouble(&ok);
  return ok ? v : -1;
}

std::string Printf(const char* format, auto... args) {
  char line[600];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// Memory figures of fresh-process saves (medians), as lines for the report.
struct FreshMemory {
  Series loaded, before, capturePeak, afterCapture, writePeak, engine;
  int whole = 0, runs = 0, format = -1, reset = 1;
  void Add(const QByteArray& out) {
    loaded.Add(Field(out, "loaded_kib"));
    before.Add(Field(out, "before_kib"));
    capturePeak.Add(Field(out, "capture_peak_kib"));
    afterCapture.Add(Field(out, "after_capture_kib"));
    writePeak.Add(Field(out, "write_peak_kib"));
    engine.Add(Field(out, "engine_kib"));
    if (Field(out, "whole") == 1) ++whole;
    format = static_cast<int>(Field(out, "format"));
    if (Field(out, "reset") != 1) reset = 0;
    ++runs;
  }
  std::vector<std::string> Lines(const std::string& label, int w, int h) const {
    const double mib = 1024;
    const double frame = static_cast<double>(w) * h * 4 / 1024 / 1024;  // one 32-bit page
    const double base = before.Median() / mib;
    const double capture = capturePeak.Median() / mib - base;
    const double held = afterCapture.Median() / mib - base;
    const double write = writePeak.Median() / mib - base;
    const double process =
        std::max({loaded.Median(), capturePeak.Median(), writePeak.Median()}) / mib;
    std::vector<std::string> lines;
    lines.push_back(Printf(
        "%s: fresh-process PNG save (medians of %d): the process is resident %.0f MiB before "
        "the save (peak %.0f MiB until then); beyond that, the capture peaks at +%.0f MiB "
        "and is resident +%.0f MiB after it (the grab, what the heap keeps), the write peaks at "
        "+%.0f MiB; one 32-bit "
        "page is %.0f MiB, so the save's peak beyond what was resident before is %.2f pages",
        label.c_str(), runs, base, loaded.Median() / mib, capture, held, write, frame,
        std::max(capture, write) / frame));
    lines.push_back(
        Printf("%s: peak resident: this process %.0f MiB + the engine's helper processes (VmHWM "
               "summed) %.0f MiB = %.0f MiB (%.2f GiB); grab format QImage::Format %d; pictures "
               "whole %d/%d%s",
               label.c_str(), process, engine.Median() / mib, process + engine.Median() / mib,
               (process + engine.Median() / mib) / 1024, format, whole, runs,
               reset ? "" : " (peak could not be reset: step figures are whole-process peaks)"));
    return lines;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--save-once") == 0) return SaveOnce(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--rest-cpu") == 0) return RestCpu(argc, argv);
  int reps = 5;
  bool quick = false;
  double restSeconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--rest-seconds") == 0 && i + 1 < argc)
      restSeconds = std::max(1.0, std::atof(argv[++i]));
    else if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
  }

  PrepareEnvironment();
  KeepLargeBlocksForReuse();  // as the program does
  QApplication app(argc, argv);
  test::MapServer server;
  Stage stage;
  TWebBrowser& wb = *stage.wb;
  TPageCapture& capture = *stage.capture;
  TSavePictureDialog dialog;
  TSaveCommand command(capture, dialog);
  const QString self = QCoreApplication::applicationFilePath();
  QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty())
    chromium = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
  const QString outDir = QDir::tempPath();

  const std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {4096, 4096}};
  std::vector<std::string> columns;
  Table table;
  std::vector<std::string> notes, memory;
  const std::string kLoad = "load: navigate to document complete";
  const std::string kCaptureAfterLoad = "Capture right after the load";
  const std::string kPngAfterLoad = "PNG file from the capture's rows (WritePicture)";
  const std::string kWhole = "whole road: load+capture+PNG";
  const std::string kSave = "shown page: save = Capture + PNG file";
  const std::string kSaveCapture = "  its Capture (mark shown, mark gone, whole grab)";
  const std::string kSaveWrite = "  its PNG file from TImageRows (WritePicture)";
  const std::string kSaveCommand = "shown page: Capture + TSaveCommand to Finished";
  const std::string kBase = "shown page: grab + encode = GrabFrame + PNG file";
  const std::string kGrab = "  its GrabFrame (whole frame)";
  const std::string kEncodeFile = "  its PNG file from TImageRows (WritePicture)";
  const std::string kEncodeMemory = "PNG encode of the same rows into memory";
  const std::string kCorner = "GrabFrame of the 16 x 8 corner";
  const std::string kTo32 = "into TBitmap32 (SetSize + CopyImageToBitmap32)";
  const std::string kChromium = "Chromium headless screenshot (start to file)";
  const std::string kCold = "fresh process: start to PNG written";
  const std::vector<std::pair<uint8_t, std::string>> otherFormats = {{kSaveJpegHigh, "jpg"},
                                                                     {kSaveBmp, "bmp"}};

  // The save of a page already shown, in a fresh process: what the save alone adds.
  auto SaveShown = [&](const std::string& label, int w, int h, const QString& url,
                       const QString& out) {
    const ProcessRun run = RunAndWatchFile(
        self, {"--save-once", QString::number(w), QString::number(h), url, out, "shown"}, out,
        QProcessEnvironment::systemEnvironment(), 300000);
    QFile::remove(out);
    if (!run.ok) {
      memory.push_back(label + ", page shown first: " + run.error.toStdString());
      return;
    }
    FreshMemory fresh;
    fresh.Add(run.out);
    for (const std::string& line : fresh.Lines(label + ", page shown first", w, h))
      memory.push_back(line);
  };

  for (size_t si = 0; si < sizes.size(); ++si) {
    const auto [w, h] = sizes[si];
    const int col = static_cast<int>(si);
    const std::string label = std::to_string(w) + " x " + std::to_string(h);
    columns.push_back(label);
    std::fprintf(stderr, "measuring %s ...\n", label.c_str());
    wb.resize(w, h);
    // The first load at a size warms the engine and the caches up; it is not counted.
    Load(wb, MapUrl(server, QStringLiteral("warm-up")));
    orv::test::Took(orv::test::Await(capture.Capture()));
    auto file = [&](const char* what, const char* ext) {
      return QStringLiteral("%1/orv_capture_bench_%2_%3x%4.%5")
          .arg(outDir, QLatin1String(what))
          .arg(w)
          .arg(h)
          .arg(QLatin1String(ext));
    };
    const QString pngFile = file("save", "png");
    const std::string pngName = pngFile.toStdString();

    // The rows in the order of the road.
    for (const std::string& row :
         {kLoad, kCaptureAfterLoad, kPngAfterLoad, kWhole, kSave, kSaveCapture, kSaveWrite,
          kSaveCommand, kBase, kGrab, kEncodeFile, kEncodeMemory, kCorner})
      table.At(row, col);
    int whole = 0, savedWhole = 0, grabWhole = 0;
    quint64 saveFrames = 0;
    TBitmap32 bitmap32;
    for (int rep = 0; rep < reps; ++rep) {
      const double load = Load(wb, MapUrl(server, QStringLiteral("bench-%1-%2").arg(w).arg(rep)));
      if (load < 0) {
        notes.push_back(label + ": a load timed out");
        continue;
      }
      // The road from the request: capture as soon as the page is complete, then the file.
      auto t = Clock::now();
      QImage image = orv::test::Took(orv::test::Await(capture.Capture()));
      const double captureAfterLoad = MsSince(t);
      if (CornersRight(image)) ++whole;
      t = Clock::now();
      WritePicture(TImageRows(image), kSavePng, pngName);
      const double png = MsSince(t);
      table.At(kLoad, col).Add(load);
      table.At(kCaptureAfterLoad, col).Add(captureAfterLoad);
      table.At(kPngAfterLoad, col).Add(png);
      table.At(kWhole, col).Add(load + captureAfterLoad + png);
      image = QImage();

      // The page is shown and still, as when the user presses "Save Image". The save and
      // its floor take turns going first, so neither always finds the other's memory.
      auto save = [&] {
        RunFor(300);
        const quint64 frames = wb.PresentedFrames();
        auto t = Clock::now();
        QImage page = orv::test::Took(orv::test::Await(capture.Capture()));
        const double c = MsSince(t);
        saveFrames += wb.PresentedFrames() - frames;
        if (CornersRight(page)) ++savedWhole;
        t = Clock::now();
        WritePicture(TImageRows(std::move(page)), kSavePng, pngName);
        const double wr = MsSince(t);
        table.At(kSave, col).Add(c + wr);
        table.At(kSaveCapture, col).Add(c);
        table.At(kSaveWrite, col).Add(wr);
      };
      auto floor = [&] {
        RunFor(300);
        auto t = Clock::now();
        QImage grab = wb.GrabFrame();
        const double g = MsSince(t);
        if (CornersRight(grab)) ++grabWhole;
        t = Clock::now();
        const TImageRows rows(std::move(grab));
        WritePicture(rows, kSavePng, pngName);
        const double e = MsSince(t);
        table.At(kBase, col).Add(g + e);
        table.At(kGrab, col).Add(g);
        table.At(kEncodeFile, col).Add(e);
        t = Clock::now();
        EncodePngInMemory(rows);
        table.At(kEncodeMemory, col).Add(MsSince(t));
        t = Clock::now();
        for (const auto& [format, ext] : otherFormats) {
          const QString other = file("save", ext.c_str());
          t = Clock::now();
          WritePicture(rows, format, other.toStdString());
          table
              .At("write " + ext + (format == kSaveJpegHigh ? " (quality 85)" : "") +
                      " from the grab's rows",
                  col)
              .Add(MsSince(t));
          if (rep == reps - 1)
            notes.push_back(label + ": " + ext + " file " +
                            std::to_string(QFileInfo(other).size() / 1024) + " KiB");
          QFile::remove(other);
        }
      };
      if (rep % 2) {
        floor();
        save();
      } else {
        save();
        floor();
      }
      if (rep == reps - 1)
        notes.push_back(label + ": png file " + std::to_string(QFileInfo(pngFile).size() / 1024) +
                        " KiB");
      QFile::remove(pngFile);

      // As the window saves: the write on the command's thread, done when Finished comes.
      RunFor(300);
      bool finished = false;
      QString error;
      const auto connection = QObject::connect(
          &command, &TSaveCommand::Finished, [&](const QString&, QSize, qint64, const QString& e) {
            finished = true;
            error = e;
          });
      t = Clock::now();
      command.StartWrite(orv::test::Took(orv::test::Await(capture.Capture())), kSavePng, pngName);
      RunUntil([&] { return finished; }, 60000);
      table.At(kSaveCommand, col).Add(MsSince(t));
      QObject::disconnect(connection);
      if (!error.isEmpty()) notes.push_back(label + ": TSaveCommand: " + error.toStdString());
      QFile::remove(pngFile);

      RunFor(300);
      t = Clock::now();
      wb.GrabFrame(QRect(w - 16, h - 8, 16, 8));
      table.At(kCorner, col).Add(MsSince(t));
      const QImage grab = wb.GrabFrame();
      t = Clock::now();
      bitmap32.SetSize(w, h);  // the overview keeps its bitmap from one refresh to the next
      CopyImageToBitmap32(grab, bitmap32);
      table.At(kTo32, col).Add(MsSince(t));
    }
    notes.push_back(Printf(
        "%s: pictures with all four corner marks right: capture after the load %d/%d, save of "
        "the shown page %d/%d, grab of the shown page %d/%d; frames presented during the "
        "save's capture: %.1f on average",
        label.c_str(), whole, reps, savedWhole, reps, grabWhole, reps,
        static_cast<double>(saveFrames) / reps));

    // An overview refresh by a full preview capture (where no small grab exists): the page is
    // captured for a preview into the view's 32-bit bitmap, then the view is composed and
    // painted. Nothing has changed on the page, so the preview takes the still frame.
    TBitmap32& ob = stage.overview->Bitmap;
    orv::test::Took(orv::test::Await(DrawPageToBitmap32(
        capture, ob)));  // sizes the bitmap, as the first refresh after a load does
    stage.overview->RefreshNow();
    RunFor(300);
    const int quickBefore = capture.QuickCaptures();
    for (int rep = 0; rep < reps; ++rep) {
      double click = 0;
      for (int half = 0; half < 2; ++half) {
        auto t = Clock::now();
        orv::test::Took(orv::test::Await(DrawPageToBitmap32(capture, ob)));
        const double draw = MsSince(t);
        t = Clock::now();
        stage.overview->RefreshNow();
        const double refresh = MsSince(t);
        table.At("overview: DrawPageToBitmap32 (Preview)", col).Add(draw);
        table.At("overview: TImage32::RefreshNow (105 x 73)", col).Add(refresh);
        table.At("overview: one refresh", col).Add(draw + refresh);
        click += draw + refresh;
      }
      table.At("overview: a click (two refreshes)", col).Add(click);
    }
    notes.push_back(Printf("%s: overview refreshes that took the still frame at once: %d/%d",
                           label.c_str(), capture.QuickCaptures() - quickBefore, 2 * reps));

    if (quick) continue;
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
    FreshMemory fresh;
    for (int rep = 0; rep < reps; ++rep) {
      const QString out = file("fresh", "png");
      const ProcessRun run = RunAndWatchFile(
          self, {"--save-once", QString::number(w), QString::number(h), url, out}, out);
      QFile::remove(out);
      if (!run.ok) {
        notes.push_back(label + ": fresh process: " + run.error.toStdString());
        continue;
      }
      table.At(kCold, col).Add(run.writtenMs);
      fresh.Add(run.out);
    }
    if (fresh.runs > 0)
      for (const std::string& line : fresh.Lines(label, w, h)) memory.push_back(line);
    SaveShown(label, w, h, url, file("shown", "png"));
  }

  std::vector<std::string> rest;
  if (!quick) {
    // The largest page, saved once in a fresh process: its memory is the figure wanted.
    std::fprintf(stderr, "measuring %d x %d in a fresh process ...\n", kLargest, kLargest);
    {
      const std::string label = std::to_string(kLargest) + " x " + std::to_string(kLargest);
      const QString out = QStringLiteral("%1/orv_capture_bench_fresh_largest.png").arg(outDir);
      const ProcessRun run =
          RunAndWatchFile(self,
                          {"--save-once", QString::number(kLargest), QString::number(kLargest),
                           MapUrl(server, QStringLiteral("bench-largest")), out},
                          out, QProcessEnvironment::systemEnvironment(), 300000);
      QFile::remove(out);
      if (!run.ok) {
        memory.push_back(label + ": fresh process: " + run.error.toStdString());
      } else {
        FreshMemory fresh;
        fresh.Add(run.out);
        for (const std::string& line : fresh.Lines(label, kLargest, kLargest))
          memory.push_back(line);
        memory.push_back(
            Printf("%s: start to PNG written %.0f ms (capture %.0f ms, write %.0f "
                   "ms)",
                   label.c_str(), run.writtenMs, Field(run.out, "capture_ms"),
                   Field(run.out, "write_ms")));
      }
      SaveShown(label, kLargest, kLargest, MapUrl(server, QStringLiteral("bench-largest-shown")),
                QStringLiteral("%1/orv_capture_bench_shown_largest.png").arg(outDir));
    }

    // The window at rest, then the same with the switch read at the engine's start.
    for (const bool allStages : {false, true}) {
      std::fprintf(stderr, "measuring the window at rest%s ...\n",
                   allStages ? " with the compositor switch" : "");
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      if (allStages) {
        const QString flags = env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                   (flags + QLatin1Char(' ') + QLatin1String(kAllStagesSwitch)).trimmed());
      }
      const ProcessRun run =
          RunAndWatchFile(self, {"--rest-cpu", QString::number(restSeconds), server.MapTemplate()},
                          QString(), env, static_cast<int>(restSeconds * 1000) + 90000);
      const std::string what =
          allStages ? std::string("with ") + kAllStagesSwitch : "as the program runs";
      if (!run.ok) {
        rest.push_back("CPU at rest, " + what + ": " + run.error.toStdString());
        continue;
      }
      rest.push_back(Printf(
          "CPU at rest, window showing a 1920 x 1080 page, %s: %.2f%% of one core over %.0f s "
          "(the window's process %.2f%%, %d helper processes %.2f%%; quarters %s)",
          what.c_str(), Field(run.out, "total_pct"), Field(run.out, "seconds"),
          Field(run.out, "self_pct"), static_cast<int>(Field(run.out, "helpers")),
          Field(run.out, "helpers_pct"), FieldText(run.out, "parts").constData()));
    }
  }

  std::printf(
      "capture_bench: %d runs each, medians; page from the local map server, viewport %d x %d\n",
      reps, kViewportWidth, kViewportHeight);
  table.Print(columns);
  std::printf("\n");
  for (size_t c = 0; c < columns.size(); ++c) {
    const int col = static_cast<int>(c);
    const double saveMs = table.Median(kSave, col);
    std::printf(
        "%s: save of the shown page (Capture + PNG file) / (grab + PNG file) = %.2f "
        "(target at most 1.15); / (grab + encode into memory) = %.2f\n",
        columns[c].c_str(), saveMs / table.Median(kBase, col),
        saveMs / (table.Median(kGrab, col) + table.Median(kEncodeMemory, col)));
    const double chromiumMs = table.Median(kChromium, col);
    if (chromiumMs <= 0) continue;
    std::printf("%s: whole road (load+capture+PNG) / Chromium screenshot = %.2f\n",
                columns[c].c_str(), table.Median(kWhole, col) / chromiumMs);
    std::printf("%s: fresh process start to PNG written / Chromium screenshot = %.2f\n",
                columns[c].c_str(), table.Median(kCold, col) / chromiumMs);
  }
  std::printf("\n");
  for (const auto& n : notes) std::printf("%s\n", n.c_str());
  if (!memory.empty()) std::printf("\n");
  for (const auto& m : memory) std::printf("%s\n", m.c_str());
  if (!rest.empty()) std::printf("\n");
  for (const auto& r : rest) std::printf("%s\n", r.c_str());
  std::printf("this process's peak resident size: %ld MiB\n", StatusKiB("VmHWM") / 1024);
  return 0;
}
