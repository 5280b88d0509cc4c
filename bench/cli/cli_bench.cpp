// The command line against what a user would script instead: puppeteer-core (pinned in
// bench/peer) driving Debian's chromium, side by side in one run, alternating ours and
// theirs (A B A B), each case against the local map server:
//   fresh  one picture from a fresh process, 1920 x 1080 (the peer waits for networkidle0);
//   batch  20 pictures of 20 places at 1920 x 1080 (the peer: one Chromium, load, screenshot);
//   ol     the OpenLayers page at 4096 x 4096 and scale 2, its tiles 30-400 ms late (the
//          peer at deviceScaleFactor 2, networkidle0).
// For each it prints the medians, the median of the paired ratios, and the peak memory of
// all the program's processes together (proportional set size, sampled); for ours also
// where the time went, from the program's trace (ORVANTA_TRACE), and for the batch its CPU
// time against its wall time on this machine's cores.
//
//   cli_bench [--reps N] [--peer DIR] [--cases fresh,batch,ol] [--jobs N] [--before PROGRAM]
//             [--pages-per-host N] [--cores N] [--keep DIR] [--serve SECONDS]
//
// DIR holds the peer's node_modules (default build-bench/peer, made by
// `bash bench/peer/install.sh build-bench/peer`). --before runs another build of the
// program in place of the peer, for a before and after (without --jobs, which it may not
// know); --jobs and --pages-per-host go to our batch; --cores says how many cores the
// machine really gives (a container may show more). --keep DIR keeps the last
// OpenLayers pictures there, to be looked at; --serve only runs the map server for that
// long, printing its address. Times are in seconds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "support/map_server.h"
#include "support/proc_tree.h"

extern char** environ;

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The map server answers on a thread of its own, so that the runs here can simply wait.
class ServerThread : public QThread {
 public:
  quint16 Port() {
    start();
    return FPort.get_future().get();
  }

 protected:
  void run() override {
    orv::test::MapServer server;
    FPort.set_value(server.Port());
    exec();
  }

 private:
  std::promise<quint16> FPort;
};

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;  // user + system of the process and the children it waited for
  long peakKiB = 0;
  double startMs = 0;  // on CLOCK_MONOTONIC, as the program's trace
  std::string error;
};

Run Failed(std::string why) {
  Run run;
  run.error = std::move(why);
  return run;
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& setEnv = {},
               const std::vector<std::string>& unsetEnv = {}) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (setEnv.count(name) || std::find(unsetEnv.begin(), unsetEnv.end(), name) != unsetEnv.end())
      continue;
    envText.push_back(entry);
  }
  for (const auto& [k, v] : setEnv) envText.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Chromium and the engine log much that is not ours to show.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  run.startMs = NowMs();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.error = "cannot start " + program + ": " + std::strerror(rc);
    return run;
  }
  int status = 0;
  rusage usage{};
  for (int turn = 0;; ++turn) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (turn % 4 == 0) run.peakKiB = std::max(run.peakKiB, orv::bench::TreePssKiB(pid));
    if (NowMs() - run.startMs > 600000) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.error = "no end within 600 s";
      return run;
    }
    usleep(25000);
  }
  run.seconds = (NowMs() - run.startMs) / 1000;
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok)
    run.error = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "ended by signal " + std::to_string(WTERMSIG(status));
  return run;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One line of the program's trace.
struct Mark {
  double ms;
  std::string event;
  std::string detail;
};

std::vector<Mark> ReadTrace(const QString& file) {
  std::vector<Mark> marks;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return marks;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3) continue;
    Mark m{parts[0].toDouble(), parts[2].toStdString(), {}};
    for (int i = 3; i < parts.size(); ++i) m.detail += (i > 3 ? " " : "") + parts[i].toStdString();
    marks.push_back(m);
  }
  return marks;
}

// The steps of one job, in the order they happen; each step's time runs from the mark
// before it.
const std::vector<std::pair<const char*, const char*>> kJobSteps = {
    {"job-layout", "page laid out"},     {"job-workers", "DevTools and workers set up"},
    {"job-navigate", "(to navigation)"}, {"job-loaded", "load event"},
    {"job-quiet", "network quiet"},      {"job-ready", "judged ready"},
    {"job-memory", "memory granted"},    {"job-captured", "still, proof, grab"},
    {"job-end", "encoded and written"},
};

// Sums of each step over runs, for the medians printed.
struct Breakdown {
  std::map<std::string, std::vector<double>> steps;
  void Add(const std::string& name, double ms) { steps[name].push_back(ms); }
};

std::string JobOf(const Mark& m) { return m.detail.substr(0, m.detail.find(' ')); }

// Where a fresh process's time went: before the program's main (loading its libraries),
// the private display, the application, the engine's first page, the job's steps, and
// the exit.
void AddFreshBreakdown(const std::vector<Mark>& marks, double spawnMs, double endMs,
                       Breakdown& into) {
  double last = spawnMs;
  auto step = [&](const std::string& name, double at) {
    into.Add(name, at - last);
    last = at;
  };
  for (const Mark& m : marks) {
    if (m.event == "start") step("process start to main", m.ms);
    if (m.event == "display") step("private X display", m.ms);
    if (m.event == "app") step("application made", m.ms);
    if (m.event == "page-made") step("engine and first page", m.ms);
    if (m.event == "job-start") step("(job started)", m.ms);
    for (const auto& [event, name] : kJobSteps)
      if (m.event == event) step(name, m.ms);
    if (m.event == "job-captured")
      for (const char* part : {"still=", "proof=", "grab="}) {
        const size_t at = m.detail.find(part);
        if (at != std::string::npos)
          into.Add(std::string("  of which ") + std::string(part, std::strlen(part) - 1),
                   std::atof(m.detail.c_str() + at + std::strlen(part)));
      }
    if (m.event == "exit") step("summary and teardown to exit", m.ms);
  }
  into.Add("process exit", endMs - last);
}

// A batch: each job's steps from its own start, and how long each job waited for a
// page before it started (from the batch's first job start).
void AddBatchBreakdown(const std::vector<Mark>& marks, Breakdown& into) {
  std::map<std::string, double> last, started;
  double first = -1;
  for (const Mark& m : marks) {
    if (m.event == "job-start") {
      if (first < 0) first = m.ms;
      into.Add("waiting for a page (from the first job's start)", m.ms - first);
      last[JobOf(m)] = m.ms;
      started[JobOf(m)] = m.ms;
      continue;
    }
    for (const auto& [event, name] : kJobSteps)
      if (m.event == event && last.count(JobOf(m))) {
        into.Add(name, m.ms - last[JobOf(m)]);
        last[JobOf(m)] = m.ms;
      }
    if (m.event == "job-end" && started.count(JobOf(m)))
      into.Add("whole job", m.ms - started[JobOf(m)]);
  }
}

void PrintBreakdown(const Breakdown& b, const std::vector<std::string>& order) {
  for (const std::string& name : order) {
    const auto it = b.steps.find(name);
    if (it == b.steps.end()) continue;
    std::printf("    %-50s %8.0f ms\n", name.c_str(), Median(it->second));
  }
}

std::vector<std::string> StepOrder() {
  std::vector<std::string> order = {
      "process start to main", "private X display",
      "application made",      "engine and first page",
      "(job started)",         "waiting for a page (from the first job's start)"};
  for (const auto& [event, name] : kJobSteps) {
    order.push_back(name);
    if (std::string(event) == "job-captured")
      for (const char* part : {"still", "proof", "grab"})
        order.push_back(std::string("  of which ") + part);
  }
  order.push_back("whole job");
  order.push_back("summary and teardown to exit");
  order.push_back("process exit");
  return order;
}

// The same command writing to another file.
std::vector<std::string> WithOutput(std::vector<std::string> args, const QString& file) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-o") args[i + 1] = file.toStdString();
  return args;
}

bool WroteFile(const QString& file) { return QFileInfo(file).size() > 0; }

struct Case {
  std::string name;
  std::vector<Run> ours, theirs;
  Breakdown breakdown;
};

void PrintCase(const Case& c, const char* peerName) {
  std::vector<double> a, b, ratios, peakA, peakB;
  for (size_t i = 0; i < c.ours.size() && i < c.theirs.size(); ++i) {
    if (!c.ours[i].ok || !c.theirs[i].ok) continue;
    a.push_back(c.ours[i].seconds);
    b.push_back(c.theirs[i].seconds);
    ratios.push_back(c.ours[i].seconds / c.theirs[i].seconds);
    peakA.push_back(c.ours[i].peakKiB / 1024.0);
    peakB.push_back(c.theirs[i].peakKiB / 1024.0);
  }
  std::printf(
      "  %-6s ours %7.2f s  %-10s %7.2f s  ratio %.2f   peak memory %5.0f MiB / %5.0f MiB"
      "   (%zu pairs)\n",
      c.name.c_str(), Median(a), peerName, Median(b), Median(ratios), Median(peakA), Median(peakB),
      ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  int jobs = 0;
  int perHost = 0;
  int coresGiven = 0;
  QString peerDir = QStringLiteral(ORVANTA_BENCH_DIR "/peer");
  QString before;
  QString keep;  // the last OpenLayers pictures go there, to be looked at
  int serveSeconds = 0;
  QStringList cases = {"fresh", "batch", "ol"};
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--jobs") jobs = std::max(0, std::atoi(argv[i + 1]));
    if (a == "--cores") coresGiven = std::max(0, std::atoi(argv[i + 1]));
    if (a == "--pages-per-host") perHost = std::max(0, std::atoi(argv[i + 1]));
    if (a == "--peer") peerDir = QString::fromLocal8Bit(argv[i + 1]);
    if (a == "--before") before = QString::fromLocal8Bit(argv[i + 1]);
    if (a == "--serve") serveSeconds = std::atoi(argv[i + 1]);
    if (a == "--keep") keep = QString::fromLocal8Bit(argv[i + 1]);
    if (a == "--cases") cases = QString::fromLocal8Bit(argv[i + 1]).split(',');
  }
  QCoreApplication app(argc, argv);
  // The map server serves the map libraries from there (bash tests/webmaps/install.sh).
  if (qEnvironmentVariableIsEmpty("ORVANTA_WEBMAP_LIBS"))
    qputenv("ORVANTA_WEBMAP_LIBS", ORVANTA_WEBMAP_LIBS);
  ServerThread serverThread;
  const quint16 port = serverThread.Port();
  if (serveSeconds > 0) {
    // Only the map server, for trying things by hand.
    std::printf("http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    sleep(static_cast<unsigned>(serveSeconds));
    return 0;
  }
  QTemporaryDir dir;
  const std::string ours = ORVANTA_PROGRAM;
  const std::string chromium =
      QStandardPaths::findExecutable(QStringLiteral("chromium")).toStdString();
  const std::string node = QStandardPaths::findExecutable(QStringLiteral("node")).toStdString();
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  const bool peerThere = QFileInfo::exists(peerDir + "/node_modules/puppeteer-core");
  if (before.isEmpty() && (!peerThere || chromium.empty() || node.empty())) {
    std::fprintf(stderr,
                 "cli_bench: the peer is missing: bash scripts/deps.sh --dev (chromium) and "
                 "bash bench/peer/install.sh %s\n",
                 qPrintable(peerDir));
    return 2;
  }
  // The processors the machine shows; a container may give it less than that (--cores).
  const long cores = coresGiven > 0 ? coresGiven : sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("cli_bench: %d pairs a case, %ld cores; the peer: %s\n", reps, cores,
              before.isEmpty() ? "puppeteer-core driving Debian's chromium"
                               : qPrintable("the program at " + before));

  // Our program as a user starts it: no display (it chooses the offscreen platform and
  // starts its own X server for WebGL).
  const std::vector<std::string> noDisplay = {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY",
                                              "XAUTHORITY"};
  int traceNo = 0;
  auto runOurs = [&](const std::string& program, const std::vector<std::string>& args,
                     std::vector<Mark>* marks) {
    const QString trace = dir.filePath(QStringLiteral("trace%1").arg(++traceNo));
    std::map<std::string, std::string> env;
    if (marks) env["ORVANTA_TRACE"] = trace.toStdString();
    Run r = RunProgram(program, args, env, noDisplay);
    if (marks) *marks = ReadTrace(trace);
    return r;
  };
  // The peer: a script for node, given its values as arguments.
  auto runPeer = [&](const QString& script, const std::vector<std::string>& args) {
    QTemporaryDir profile;
    std::vector<std::string> all = {script.toStdString(), chromium,
                                    profile.filePath(QStringLiteral("p")).toStdString()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(node, all, {{"NODE_PATH", (peerDir + "/node_modules").toStdString()}},
                      noDisplay);
  };
  auto writeScript = [&](const char* name, const char* body) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Flags as a careful user passes them on a machine like this one (no GPU, a closed
    // network); --no-sandbox only as root, where Chromium refuses to start without it.
    f.write(QByteArrayLiteral(
                "const puppeteer = require('puppeteer-core');\n"
                "const [chromium, profile, ...args] = process.argv.slice(2);\n"
                "const launch = () => puppeteer.launch({executablePath: chromium, headless: true,\n"
                "  args: ['--disable-gpu', '--disable-background-networking',\n"
                "         '--disable-component-update', '--no-first-run', '--disable-sync',\n"
                "         '--user-data-dir=' + profile].concat(\n"
                "         process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])});\n"
                "(async () => {\n") +
            body + QByteArrayLiteral("})().catch(e => { console.error(e); process.exit(1); });\n"));
    return path;
  };
  const QString freshScript = writeScript("fresh.js",
                                          "  const [url, out, w, h, scale] = args;\n"
                                          "  const browser = await launch();\n"
                                          "  const page = await browser.newPage();\n"
                                          "  await page.setViewport({width: +w, height: +h, "
                                          "deviceScaleFactor: +scale});\n"
                                          "  await page.goto(url, {waitUntil: 'networkidle0', "
                                          "timeout: 300000});\n"
                                          "  await page.screenshot({path: out});\n"
                                          "  await browser.close();\n");
  const QString batchScript =
      writeScript("batch.js",
                  "  const [out, ...urls] = args;\n"
                  "  const browser = await launch();\n"
                  "  const page = await browser.newPage();\n"
                  "  await page.setViewport({width: 1920, height: 1080});\n"
                  "  for (let i = 0; i < urls.length; i++) {\n"
                  "    await page.goto(urls[i], {waitUntil: 'load'});\n"
                  "    await page.screenshot({path: out + '/p' + i + '.png'});\n"
                  "  }\n"
                  "  await browser.close();\n");

  // One picture by ours, then the same by the peer (or the build before): `peerSize` is
  // the peer's viewport, WxHxSCALE.
  auto capturePair = [&](Case& c, const std::vector<std::string>& args, const QString& out,
                         const QString& peerUrl, const QString& theirOut, const QString& peerSize) {
    std::vector<Mark> marks;
    Run a = runOurs(ours, args, &marks);
    if (a.ok && !WroteFile(out)) a = Failed("no picture");
    if (a.ok) AddFreshBreakdown(marks, a.startMs, a.startMs + a.seconds * 1000, c.breakdown);
    const QStringList size = peerSize.split('x');
    Run b = before.isEmpty() ? runPeer(freshScript, {peerUrl.toStdString(), theirOut.toStdString(),
                                                     size[0].toStdString(), size[1].toStdString(),
                                                     size[2].toStdString()})
                             : runOurs(before.toStdString(), WithOutput(args, theirOut), nullptr);
    if (b.ok && !WroteFile(theirOut)) b = Failed("no picture");
    if (!a.ok) std::fprintf(stderr, "  ours: %s\n", a.error.c_str());
    if (!b.ok) std::fprintf(stderr, "  peer: %s\n", b.error.c_str());
    c.ours.push_back(a);
    c.theirs.push_back(b);
  };
  std::vector<Case> results;
  const std::string mercator = (base + "/mercator?q=%s&z=%d").toStdString();

  if (cases.contains("fresh")) {
    Case c{"fresh", {}, {}, {}};
    std::fprintf(stderr, "fresh capture, 1920 x 1080 ...\n");
    for (int rep = 0; rep < reps; ++rep) {
      const QString out = dir.filePath(QStringLiteral("fresh%1.png").arg(rep));
      const std::vector<std::string> args = {
          "capture", "--place", "18.25,109.5",     "--zoom",
          "10",      "--size",  "1920x1080",       "--url-template",
          mercator,  "-o",      out.toStdString(), "-q"};
      const QString theirOut = dir.filePath(QStringLiteral("fresh%1-peer.png").arg(rep));
      capturePair(c, args, out, base + "/mercator?q=18.25,109.5&z=10", theirOut, "1920x1080x1");
      QFile::remove(theirOut);
      QFile::remove(out);
    }
    results.push_back(c);
  }

  double batchWall = 0, batchCpu = 0;
  if (cases.contains("batch")) {
    Case c{"batch", {}, {}, {}};
    std::vector<std::string> urls;
    QString csv = QStringLiteral("place,output\n");
    for (int i = 0; i < 20; ++i) {
      const QString place = QStringLiteral("%1,%2").arg(-50 + 5 * i).arg(-170 + 17 * i);
      csv += QStringLiteral("\"%1\",p%2.png\n").arg(place).arg(i);
      urls.push_back((base + "/mercator?q=" + place + "&z=10").toStdString());
    }
    const QString jobFile = dir.filePath(QStringLiteral("jobs.csv"));
    QFile f(jobFile);
    f.open(QIODevice::WriteOnly);
    f.write(csv.toUtf8());
    f.close();
    auto countPictures = [](const QString& folder) {
      return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size();
    };
    std::fprintf(stderr, "batch of 20 at 1920 x 1080 ...\n");
    std::vector<double> walls, cpus;
    for (int rep = 0; rep < reps; ++rep) {
      const QString out = dir.filePath(QStringLiteral("batch%1").arg(rep));
      std::vector<std::string> args = {"batch",
                                       jobFile.toStdString(),
                                       "-o",
                                       out.toStdString(),
                                       "--zoom",
                                       "10",
                                       "--size",
                                       "1920x1080",
                                       "--url-template",
                                       mercator,
                                       "-q"};
      if (perHost > 0) args.insert(args.end(), {"--pages-per-host", std::to_string(perHost)});
      // The build before may not know --jobs.
      const QString theirOut = dir.filePath(QStringLiteral("batch%1-peer").arg(rep));
      const std::vector<std::string> beforeArgs = WithOutput(args, theirOut);
      if (jobs > 0) args.insert(args.end(), {"--jobs", std::to_string(jobs)});
      std::vector<Mark> marks;
      Run a = runOurs(ours, args, &marks);
      if (a.ok && countPictures(out) != 20) a = Failed("not 20 pictures");
      if (a.ok) {
        AddBatchBreakdown(marks, c.breakdown);
        walls.push_back(a.seconds);
        cpus.push_back(a.cpuSeconds);
      }
      QDir().mkpath(theirOut);
      std::vector<std::string> peerArgs = {theirOut.toStdString()};
      peerArgs.insert(peerArgs.end(), urls.begin(), urls.end());
      Run b = before.isEmpty() ? runPeer(batchScript, peerArgs)
                               : runOurs(before.toStdString(), beforeArgs, nullptr);
      if (b.ok && countPictures(theirOut) != 20) b = Failed("not 20 pictures");
      if (!a.ok) std::fprintf(stderr, "  ours: %s\n", a.error.c_str());
      if (!b.ok) std::fprintf(stderr, "  peer: %s\n", b.error.c_str());
      c.ours.push_back(a);
      c.theirs.push_back(b);
    }
    batchWall = Median(walls);
    batchCpu = Median(cpus);
    results.push_back(c);
  }

  if (cases.contains("ol")) {
    Case c{"ol", {}, {}, {}};
    std::fprintf(stderr, "OpenLayers 4096 x 4096 at scale 2 ...\n");
    const std::string tmpl = (base + "/web/ol?q=%s&z=%d&lat=30-400").toStdString();
    for (int rep = 0; rep < reps; ++rep) {
      const QString out = dir.filePath(QStringLiteral("ol%1.png").arg(rep));
      const std::vector<std::string> args = {
          "capture", "--place",        "18.25,109.5", "--zoom", "12",
          "--size",  "4096x4096",      "--scale",     "2",      "--timeout",
          "300",     "--url-template", tmpl,          "-o",     out.toStdString(),
          "-q"};
      const QString theirOut = dir.filePath(QStringLiteral("ol%1-peer.png").arg(rep));
      capturePair(c, args, out, base + "/web/ol?q=18.25,109.5&z=12&lat=30-400", theirOut,
                  "4096x4096x2");
      if (rep + 1 < reps || keep.isEmpty()) {
        QFile::remove(theirOut);
        QFile::remove(out);
      } else {
        QFile::rename(out, keep + "/ol-ours.png");
        QFile::rename(theirOut, keep + "/ol-peer.png");
      }
    }
    results.push_back(c);
  }

  const char* peerName = before.isEmpty() ? "peer" : "before";
  std::printf("\nMedians (ratio: the median of ours / %s over the pairs):\n", peerName);
  for (const Case& c : results) PrintCase(c, peerName);
  if (batchWall > 0)
    std::printf("  batch: wall %.2f s, CPU %.2f s on %ld cores: wall / (CPU / cores) = %.2f\n",
                batchWall, batchCpu, cores, batchWall / (batchCpu / static_cast<double>(cores)));
  for (const Case& c : results) {
    std::printf("\nWhere our time went, %s (medians of each step):\n", c.name.c_str());
    PrintBreakdown(c.breakdown, StepOrder());
  }
  serverThread.quit();
  serverThread.wait();
  return 0;
}
