// The command line against the ways people make map pictures with a browser, in one run
// against the local map server (its Web Mercator map page):
//   - one picture from a fresh process, 1920 x 1080 and 4096 x 4096: `orvanta capture`
//     against a headless Chromium --screenshot of the same page;
//   - 20 pictures at 1920 x 1080 of 20 places: `orvanta batch` against 20 Chromium
//     screenshot processes one after another, and against one headless Chromium that
//     loads the 20 pages one after another (puppeteer-core driving /usr/bin/chromium);
//   - the peak memory of each batch (the process and its children, sampled), and our batch
//     with 1 to 4 pages loading at a time.
//
//   cli_bench [--reps N] [--node-modules DIR]
//
// puppeteer-core is looked for in DIR (default /tmp/bench-node/node_modules; install it
// there with `npm install --prefix /tmp/bench-node puppeteer-core`). Times are medians of
// N runs (3 by default), in seconds.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/map_server.h"

namespace {

// Shared by both kinds of Chromium run. The puppeteer script drops the first entry with mid(1)
// because it asks for headless mode through its own launch option, so "--headless" must stay
// first.
const QStringList kChromiumFlags = {"--headless",
                                    "--no-sandbox",
                                    "--disable-gpu",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--no-first-run"};

// The resident size of a process and every process below it, from /proc, in KiB.
long TreeRssKiB(qint64 root) {
  // One pass over /proc fills both maps, then the tree is walked from root. A process that ends
  // between the listing and the open is skipped.
  std::map<long, std::vector<long>> children;
  std::map<long, long> rss;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const long pid = entry.toLong(&numeric);
    if (!numeric) continue;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      // "PPid:\t812" becomes 812, and this pid is filed under that parent.
      if (line.startsWith("PPid:")) children[line.mid(5).trimmed().toLong()].push_back(pid);
      // "VmRSS:\t 2048 kB" becomes 2048. Kernel threads have no such line, so they get no entry
      // here.
      if (line.startsWith("VmRSS:")) rss[pid] = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
  }
  long sum = 0;
  // Depth-first walk with an explicit stack. With 300 KiB in root, 200 in its child and 100 in a
  // grandchild, the sum is 600. Pages shared between processes count once for each process that
  // maps them.
  std::vector<long> pending = {static_cast<long>(root)};
  while (!pending.empty()) {
    const long pid = pending.back();
    pending.pop_back();
    // A pid without an entry reads as 0, so a root that has already gone adds nothing.
    sum += rss[pid];
    for (long child : children[pid]) pending.push_back(child);
  }
  return sum;
}

// ok needs a normal exit with code 0, and says nothing about the picture, which callers check
// themselves. A failed run still carries its time and peak. error stays empty when the program
// exits with 0, even if no picture came out.
struct Run {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;  // the largest sampled resident size of the process tree
  QString error;
};

// Runs a program to its end, sampling the memory of its process tree meanwhile.
Run RunProgram(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  Run run;
  QProcess p;
  p.setProcessEnvironment(env);
  // Chromium logs much that is not ours to show (D-Bus and the like).
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  // The map server answers from this process's event loop, so the wait has to run a loop. A
  // blocking wait here would leave the child's page requests unanswered.
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  // A program that fails to start never emits finished, so this ends the wait. Other errors, such
  // as a crash, are left to finished.
  QObject::connect(&p, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) loop.quit();
  });
  QTimer sample;
  // Runs on the same thread as the loop, so run needs no lock. processId() is 0 when nothing runs.
  // Peaks between two samples are missed, and a process that ends before the first sample reports
  // 0.
  QObject::connect(&sample, &QTimer::timeout, [&] {
    if (p.processId() > 0) run.peakKiB = std::max(run.peakKiB, TreeRssKiB(p.processId()));
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  QElapsedTimer clock;
  // Started before the process, so the cost of launching it is part of the time.
  clock.start();
  p.start(program, args);
  sample.start(50);
  limit.start(600000);
  // If the start has already failed, quit() came before exec() and has no effect; entering the
  // loop then would wait out the full ten minutes.
  if (p.state() != QProcess::NotRunning) loop.exec();
  run.seconds = clock.elapsed() / 1000.0;
  // Still running after the loop means the limit fired. The time was read before the kill, so it
  // is about 600 s, and waitForFinished lets the process end before p is destroyed.
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(5000);
    run.error = QStringLiteral("timeout");
    return run;
  }
  // Has to come before the exit check: a process that never started still has the default normal
  // exit status and code 0, which would pass as success.
  if (p.error() == QProcess::FailedToStart) {
    run.error = QStringLiteral("cannot start ") + program;
    return run;
  }
  run.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (!run.ok) run.error = QStringLiteral("exit code %1").arg(p.exitCode());
  return run;
}

// Takes a copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2, {4, 1, 3, 2} gives
// 2.5, and no values give 0, which the tables print as 0.00.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// size() is 0 for a missing file too, so this covers both a missing and an empty picture. The
// contents are not looked at.
bool PictureOk(const QString& file) { return QFileInfo(file).size() > 0; }

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  QString nodeModules = QStringLiteral("/tmp/bench-node/node_modules");
  // Stops one short of the end so that argv[i + 1] exists; an option given last without a value is
  // ignored. A repetition count that is not a number becomes 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--node-modules") == 0)
      nodeModules = QString::fromLocal8Bit(argv[i + 1]);
  }
  QCoreApplication app(argc, argv);
  // Needs the application object above, and must outlive every run below, since all the pages come
  // from it.
  orv::test::MapServer server;
  QTemporaryDir dir;
  const QString ours = QStringLiteral(ORVANTA_PROGRAM);
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.Port());
  // %s and %d are passed on literally for our program to fill in, while Chromium gets the finished
  // address from pageUrl: "18.25,109.5" and 10 give /mercator?q=18.25,109.5&z=10.
  const QString tmpl = base + QStringLiteral("/mercator?q=%s&z=%d");
  auto pageUrl = [&](const QString& place, int zoom) {
    return base + QStringLiteral("/mercator?q=%1&z=%2").arg(place).arg(zoom);
  };
  // Our program as a user starts it: no display, it chooses the offscreen platform itself.
  QProcessEnvironment oursEnv = QProcessEnvironment::systemEnvironment();
  oursEnv.remove(QStringLiteral("DISPLAY"));
  oursEnv.remove(QStringLiteral("QT_QPA_PLATFORM"));
  // Problems are gathered here and printed after the last table, so they don't break up the
  // figures.
  std::vector<std::string> notes;

  // --- One picture from a fresh process.
  std::printf("One picture from a fresh process (start to exit, median of %d):\n", reps);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1920, 1080}, {4096, 4096}}) {
    std::fprintf(stderr, "measuring %d x %d ...\n", w, h);
    // Only runs that left a picture enter the medians. If one of three fails, the median is the
    // mean of the other two.
    std::vector<double> a, b;
    for (int rep = 0; rep < reps; ++rep) {
      const QString out = dir.filePath(QStringLiteral("ours.png"));
      // Without this, the picture of the previous repetition or size would pass the check after a
      // run that wrote nothing.
      QFile::remove(out);
      const Run r = RunProgram(
          ours,
          {"capture", "--place", "18.25,109.5", "--zoom", "10", "--size",
           QStringLiteral("%1x%2").arg(w).arg(h), "--url-template", tmpl, "-o", out, "-q"},
          oursEnv);
      if (r.ok && PictureOk(out))
        a.push_back(r.seconds);
      else
        notes.push_back("ours " + std::to_string(w) + ": " + r.error.toStdString());
      if (chromium.isEmpty()) continue;
      // A new profile for each run, so no browser cache carries over. It is deleted with the
      // screenshot at the end of the repetition.
      QTemporaryDir profile;
      const QString shot = profile.filePath(QStringLiteral("shot.png"));
      const Run c = RunProgram(
          chromium, QStringList(kChromiumFlags)
                        << "--user-data-dir=" + profile.filePath(QStringLiteral("profile"))
                        << "--screenshot=" + shot
                        << QStringLiteral("--window-size=%1,%2").arg(w).arg(h)
                        << pageUrl(QStringLiteral("18.25,109.5"), 10));
      if (c.ok && PictureOk(shot))
        b.push_back(c.seconds);
      else
        notes.push_back("chromium " + std::to_string(w) + ": " + c.error.toStdString());
    }
    // A ratio below 1 means ours is faster: 2 s against 4 s prints 0.50. Without Chromium times
    // the ratio prints as 0.00.
    const double oursS = Median(a), theirsS = Median(b);
    std::printf("  %4d x %4d: ours %.2f s, Chromium --screenshot %.2f s, ratio %.2f\n", w, h, oursS,
                theirsS, theirsS > 0 ? oursS / theirsS : 0.0);
  }

  // --- 20 pictures of 20 places at 1920 x 1080.
  std::vector<QString> places;
  // Runs from -50,-170 to 45,153, so the latitudes stay within what Web Mercator can show.
  for (int i = 0; i < 20; ++i)
    places.push_back(QStringLiteral("%1,%2").arg(-50 + 5 * i).arg(-170 + 17 * i));
  QString csv = QStringLiteral("place,output\n");
  // The place holds a comma, so it is quoted to stay one CSV field: "-50,-170",p0.png.
  for (int i = 0; i < 20; ++i) csv += QStringLiteral("\"%1\",p%2.png\n").arg(places[i]).arg(i);
  const QString jobs = dir.filePath(QStringLiteral("jobs.csv"));
  {
    // The block closes the file, and so flushes it, before the batch program reads it.
    QFile f(jobs);
    f.open(QIODevice::WriteOnly);
    f.write(csv.toUtf8());
  }
  auto countPictures = [](const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size();
  };

  std::printf("\n20 pictures at 1920 x 1080, 20 places (start to exit):\n");
  std::fprintf(stderr, "measuring the batch ...\n");
  Run batch;
  std::vector<std::pair<int, Run>> byPages;
  // The run with 3 pages also supplies the main comparison. The table at the end keeps this order:
  // 3, 1, 2, 4.
  for (int pages : {3, 1, 2, 4}) {
    QProcessEnvironment env = oursEnv;
    env.insert(QStringLiteral("ORVANTA_BATCH_PAGES"), QString::number(pages));
    // A folder for each page count, so pictures from an earlier run can't make up the 20.
    const QString out = dir.filePath(QStringLiteral("batch%1").arg(pages));
    const Run r = RunProgram(ours,
                             {"batch", jobs, "-o", out, "--zoom", "10", "--size", "1920x1080",
                              "--url-template", tmpl, "-q"},
                             env);
    if (!r.ok || countPictures(out) != 20)
      notes.push_back("our batch with " + std::to_string(pages) +
                      " pages: " + r.error.toStdString() + ", " +
                      std::to_string(countPictures(out)) + " pictures");
    byPages.push_back({pages, r});
    if (pages == 3) batch = r;
  }

  Run processes;
  if (!chromium.isEmpty()) {
    std::fprintf(stderr, "measuring 20 Chromium processes ...\n");
    // Times the whole loop, including making and deleting the profiles, rather than adding up the
    // single runs.
    QElapsedTimer clock;
    clock.start();
    processes.ok = true;
    for (int i = 0; i < 20; ++i) {
      QTemporaryDir profile;
      const QString shot = profile.filePath(QStringLiteral("shot.png"));
      const Run c =
          RunProgram(chromium, QStringList(kChromiumFlags)
                                   << "--user-data-dir=" + profile.filePath(QStringLiteral("p"))
                                   << "--screenshot=" + shot << "--window-size=1920,1080"
                                   << pageUrl(places[i], 10));
      processes.ok = processes.ok && c.ok && PictureOk(shot);
      // The processes run one after another, so the peak is that of the largest one, not their
      // sum.
      processes.peakKiB = std::max(processes.peakKiB, c.peakKiB);
    }
    processes.seconds = clock.elapsed() / 1000.0;
  }

  Run oneBrowser;
  // If any of the three is missing, oneBrowser keeps its zero time and its ratio is left out
  // below.
  if (!chromium.isEmpty() && !node.isEmpty() &&
      QFileInfo::exists(nodeModules + "/puppeteer-core")) {
    std::fprintf(stderr, "measuring one Chromium through puppeteer-core ...\n");
    QString urls;
    // The comma after the last address is harmless: a JavaScript array literal ignores it.
    for (int i = 0; i < 20; ++i) urls += "'" + pageUrl(places[i], 10) + "',";
    QTemporaryDir profile;
    const QString script = dir.filePath(QStringLiteral("shots.js"));
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    // Joining the flags with "', '" inside the quotes around %2 yields separate JavaScript
    // strings. The pictures go straight into the profile's parent folder, where countPictures
    // looks without descending into the profile itself.
    f.write(QStringLiteral(
                "const puppeteer = require('puppeteer-core');\n"
                "(async () => {\n"
                "  const browser = await puppeteer.launch({executablePath: '%1', headless: true,\n"
                "    args: ['%2', '--user-data-dir=%3']});\n"
                "  const page = await browser.newPage();\n"
                "  await page.setViewport({width: 1920, height: 1080});\n"
                "  const urls = [%4];\n"
                "  for (let i = 0; i < urls.length; i++) {\n"
                "    await page.goto(urls[i], {waitUntil: 'load'});\n"
                "    await page.screenshot({path: '%5/shot' + i + '.png'});\n"
                "  }\n"
                "  await browser.close();\n"
                "})().catch(e => { console.error(e); process.exit(1); });\n")
                .arg(chromium, kChromiumFlags.mid(1).join("', '"),
                     profile.filePath(QStringLiteral("p")), urls, profile.path())
                .toUtf8());
    // Flushes the script before node reads it; f itself lives on to the end of the block.
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script lies in a temporary folder, so require() finds puppeteer-core only through
    // NODE_PATH.
    env.insert(QStringLiteral("NODE_PATH"), nodeModules);
    // Time and peak cover node as well as the browser it starts, since the tree is sampled from
    // node down.
    oneBrowser = RunProgram(node, {script}, env);
    if (!oneBrowser.ok || countPictures(profile.path()) != 20)
      notes.push_back("puppeteer: " + oneBrowser.error.toStdString());
  } else {
    notes.push_back("puppeteer-core or node or chromium not found: no one-browser comparison");
  }

  // KiB to MiB by integer division, so peaks are rounded down.
  std::printf("  ours (orvanta batch, 3 pages at a time): %.2f s, %.2f s a picture, peak %ld MiB\n",
              batch.seconds, batch.seconds / 20, batch.peakKiB / 1024);
  std::printf("  20 Chromium --screenshot processes:      %.2f s, %.2f s a picture, peak %ld MiB\n",
              processes.seconds, processes.seconds / 20, processes.peakKiB / 1024);
  std::printf(
      "  one Chromium, 20 pages (puppeteer-core):  %.2f s, %.2f s a picture, peak %ld MiB\n",
      oneBrowser.seconds, oneBrowser.seconds / 20, oneBrowser.peakKiB / 1024);
  if (processes.seconds > 0)
    std::printf("  ratio ours / 20 Chromium processes: %.2f\n", batch.seconds / processes.seconds);
  if (oneBrowser.seconds > 0)
    std::printf("  ratio ours / one Chromium:          %.2f\n", batch.seconds / oneBrowser.seconds);
  std::printf("\nOur batch by pages loading at a time:\n");
  for (const auto& [pages, r] : byPages)
    std::printf("  %d: %.2f s, peak %ld MiB\n", pages, r.seconds, r.peakKiB / 1024);
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  return 0;
}
