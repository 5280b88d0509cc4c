// The command line against what a user would script instead: puppeteer-core (pinned in
// bench/peer, its scripts there too) driving Debian's chromium, side by side in one run,
// alternating ours and theirs (A B A B), each case against the local map server:
//   fresh    one picture from a fresh process, 1920 x 1080 (the peer waits for networkidle0);
//   batch    20 pictures of 20 places at 1920 x 1080, with default options, against three
//            peers: one Chromium loading them one after another and waiting for the load only,
//            and the careful one (one Chromium, K tabs, each waiting for networkidle0) with
//            K = 2 and K = 4;
//   leaflet  20 real Leaflet pages at 1280 x 720, their tiles 30-400 ms late, against the
//            careful peer with K = 4, and against the network's floor: the run's tiles (from
//            the server's log) times their mean lateness over the 6 connections Chromium
//            keeps to a host;
//   large    16384 x 16384 (the peer: a fresh Chromium at that viewport, networkidle0);
//   ol       (only when asked) the OpenLayers page at 4096 x 4096 and scale 2, its tiles
//            30-400 ms late.
// For each it prints the medians, the median of the paired ratios and the peak memory of
// all the program's processes together (proportional set size, sampled); then the targets,
// each with whether it is met or the measured reason; for ours where the time went, from
// the program's trace (ORVANTA_TRACE), and for the batch its CPU time against its wall time
// and how many of its pages were fetching, settling, capturing and writing over time.
//
//   cli_bench [--reps N] [--peer DIR] [--cases fresh,batch,leaflet,large,ol] [--jobs N]
//             [--before PROGRAM] [--pages-per-host N] [--cores N] [--keep DIR]
//             [--serve SECONDS]
//
// DIR holds the peer's node_modules (default the build folder's peer, made by
// `bash bench/peer/install.sh BUILD/peer`). --before runs another build of the program in
// place of the peer, for a before and after (without --jobs, which it may not know); --jobs
// and --pages-per-host go to our batches; --cores says how many cores the machine really
// gives (a container may show more). --keep DIR keeps the last OpenLayers pictures there,
// to be looked at; --serve only runs the map server for that long, printing its address.
// Times are in seconds.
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
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "support/map_server.h"
#include "support/proc_tree.h"
#include "support/web_maps.h"

extern char** environ;

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The map server answers on a thread of its own, so that the runs here can simply wait. It
// keeps the targets asked for, for the tiles a run fetched.
class ServerThread : public QThread {
 public:
  quint16 Port() {
    start();
    return FPort.get_future().get();
  }
  size_t Asked() const {
    std::lock_guard lock(FMutex);
    return FTargets.size();
  }
  std::vector<QString> AskedSince(size_t from) const {
    std::lock_guard lock(FMutex);
    return {FTargets.begin() + static_cast<std::ptrdiff_t>(std::min(from, FTargets.size())),
            FTargets.end()};
  }

 protected:
  void run() override {
    orv::test::MapServer server;
    QObject::connect(
        &server, &orv::test::MapServer::Asked, &server,
        [this](const QString& target) {
          std::lock_guard lock(FMutex);
          FTargets.push_back(target);
        },
        Qt::DirectConnection);
    FPort.set_value(server.Port());
    exec();
  }

 private:
  std::promise<quint16> FPort;
  mutable std::mutex FMutex;
  std::vector<QString> FTargets;
};

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;        // user + system of the process and every process below it
  double engineCpuSeconds = 0;  // of which the processes below it (the engine's)
  long peakKiB = 0;
  double startMs = 0;  // on CLOCK_MONOTONIC, as the program's trace
  // Each process's memory by what holds it, at the peak (when asked for: it costs a read of
  // every mapping of every process).
  std::vector<orv::bench::PssParts> peakParts;
  std::string error;
};

Run Failed(std::string why) {
  Run run;
  run.error = std::move(why);
  return run;
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& setEnv = {},
               const std::vector<std::string>& unsetEnv = {}, const std::string& errFile = {},
               bool partsAtPeak = false) {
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
  posix_spawn_file_actions_addopen(&actions, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  // The CPU each process below has used, as last seen: the engine's processes are not all
  // waited for by the program, so its own usage misses them.
  std::map<long, unsigned long long> below;
  unsigned long long ownTicks = 0;
  for (int turn = 0;; ++turn) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (turn % 4 == 0) {
      const long total = orv::bench::TreePssKiB(pid);
      if (partsAtPeak && total > run.peakKiB + 8192) {
        run.peakParts = {orv::bench::PssPartsOf(pid)};
        for (long child : orv::bench::Descendants(pid))
          run.peakParts.push_back(orv::bench::PssPartsOf(child));
      }
      run.peakKiB = std::max(run.peakKiB, total);
      for (long child : orv::bench::Descendants(pid))
        below[child] = std::max(below[child], orv::bench::CpuTicks(child));
      ownTicks = std::max(ownTicks, orv::bench::CpuTicks(pid));
    }
    if (NowMs() - run.startMs > 600000) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.error = "no end within 600 s";
      return run;
    }
    usleep(25000);
  }
  run.seconds = (NowMs() - run.startMs) / 1000;
  unsigned long long belowTicks = 0;
  for (const auto& [child, ticks] : below) belowTicks += ticks;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  run.engineCpuSeconds = static_cast<double>(belowTicks) / tick;
  const double waited = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                        usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  // Its usage counts only the children it waited for; what was seen of it and below it is
  // the least it used.
  run.cpuSeconds = std::max(waited, static_cast<double>(ownTicks) / tick + run.engineCpuSeconds);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) {
    run.error = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "ended by signal " + std::to_string(WTERMSIG(status));
    // The error's first line, from what it wrote.
    QFile err(QString::fromStdString(errFile));
    if (!errFile.empty() && err.open(QIODevice::ReadOnly))
      run.error += ": " + err.readLine(300).trimmed().toStdString();
  }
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

// One peer's runs of a case, paired with ours by their place.
struct Peer {
  std::string name;
  std::vector<Run> runs;
};

struct Case {
  std::string name;
  std::vector<Run> ours;
  std::vector<Peer> peers;
  Breakdown breakdown;
  Peer& PeerNamed(const std::string& name) {
    for (Peer& p : peers)
      if (p.name == name) return p;
    peers.push_back({name, {}});
    return peers.back();
  }
  const Peer* FindPeer(const std::string& name) const {
    for (const Peer& p : peers)
      if (p.name == name) return &p;
    return nullptr;
  }
};

// The medians over the pairs where both ran.
struct Paired {
  double ours = 0, theirs = 0, ratio = 0, peakOursMiB = 0, peakTheirsMiB = 0;
  size_t pairs = 0;
};

Paired Pair(const std::vector<Run>& ours, const std::vector<Run>& theirs) {
  std::vector<double> a, b, ratios, peakA, peakB;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    if (!ours[i].ok || !theirs[i].ok) continue;
    a.push_back(ours[i].seconds);
    b.push_back(theirs[i].seconds);
    ratios.push_back(ours[i].seconds / theirs[i].seconds);
    peakA.push_back(ours[i].peakKiB / 1024.0);
    peakB.push_back(theirs[i].peakKiB / 1024.0);
  }
  return {Median(a), Median(b), Median(ratios), Median(peakA), Median(peakB), ratios.size()};
}

void PrintCase(const Case& c) {
  for (const Peer& peer : c.peers) {
    const Paired p = Pair(c.ours, peer.runs);
    std::printf(
        "  %-8s ours %7.2f s  %-15s %7.2f s  ratio %.2f   peak memory %5.0f MiB / %5.0f MiB"
        "   (%zu pairs)\n",
        c.name.c_str(), p.ours, peer.name.c_str(), p.theirs, p.ratio, p.peakOursMiB,
        p.peakTheirsMiB, p.pairs);
  }
}

// What a batch's page is doing, from the trace: setting up (layout, workers), fetching
// (navigated until the network is quiet, and again when it is not), settling (quiet, until
// judged ready), capturing (memory, stillness, proof, grab) and writing.
enum State { Setup, Fetching, Settling, Capturing, Writing, States };
const char* const kStateNames[States] = {"setup", "fetching", "settling", "capturing", "writing"};

// The program's network watch waits this long after the last request (TNetworkWatch).
constexpr double kQuietWindowMs = 500;

struct Span {
  double from, to;
  State state;
};

std::vector<Span> JobSpans(const std::vector<Mark>& marks) {
  std::map<std::string, std::pair<double, int>> open;  // a job's state and since when
  std::vector<Span> spans;
  auto enter = [&](const std::string& job, double at, int state) {
    const auto it = open.find(job);
    if (it != open.end()) {
      if (it->second.second == state) return;
      spans.push_back({it->second.first, at, static_cast<State>(it->second.second)});
    }
    if (state < 0)
      open.erase(job);
    else
      open[job] = {at, state};
  };
  // The network is judged quiet kQuietWindowMs after its last request ended: that window
  // is the settle, not fetching.
  auto quiet = [&](const std::string& job, double at) {
    const auto it = open.find(job);
    if (it != open.end() && it->second.second == Fetching) {
      const double settleFrom = std::max(it->second.first, at - kQuietWindowMs);
      spans.push_back({it->second.first, settleFrom, Fetching});
      it->second = {settleFrom, Settling};
      return;
    }
    enter(job, at, Settling);
  };
  for (const Mark& m : marks) {
    const std::string job = JobOf(m);
    if (m.event == "job-start") enter(job, m.ms, Setup);
    if (m.event == "job-navigate" || m.event == "job-unquiet") enter(job, m.ms, Fetching);
    if (m.event == "job-quiet") quiet(job, m.ms);
    if (m.event == "job-ready") enter(job, m.ms, Capturing);
    if (m.event == "job-captured") enter(job, m.ms, Writing);
    if (m.event == "job-end") enter(job, m.ms, -1);
  }
  return spans;
}

// Page-seconds spent in each state.
std::array<double, States> StateSeconds(const std::vector<Span>& spans) {
  std::array<double, States> sum{};
  for (const Span& s : spans) sum[s.state] += (s.to - s.from) / 1000;
  return sum;
}

// How many pages were in each state, on average over each step of the batch's time.
void PrintTimeline(const std::vector<Span>& spans) {
  if (spans.empty()) return;
  double first = spans.front().from, last = spans.front().to;
  for (const Span& s : spans) {
    first = std::min(first, s.from);
    last = std::max(last, s.to);
  }
  const double step = std::max(250.0, std::ceil((last - first) / 40 / 250) * 250);
  std::printf("    %7s", "t (s)");
  for (const char* name : kStateNames) std::printf(" %10s", name);
  std::printf("   (pages, mean over each %.2f s)\n", step / 1000);
  for (double t = first; t < last; t += step) {
    std::array<double, States> in{};
    for (const Span& s : spans)
      in[s.state] += std::max(0.0, std::min(s.to, t + step) - std::max(s.from, t)) / step;
    std::printf("    %7.2f", (t - first) / 1000);
    for (double n : in) std::printf(" %10.1f", n);
    std::printf("   %s\n", std::string(static_cast<size_t>(std::lround(in[Fetching])), 'F')
                               .append(std::lround(in[Settling]), 'S')
                               .append(std::lround(in[Capturing]), 'C')
                               .append(std::lround(in[Writing]), 'W')
                               .c_str());
  }
  const std::array<double, States> sum = StateSeconds(spans);
  std::printf("    page-seconds:");
  for (int i = 0; i < States; ++i) std::printf(" %s %.1f", kStateNames[i], sum[i]);
  std::printf(" (of %.2f s)\n", (last - first) / 1000);
}

// The tiles a run fetched and how late they were answered, from the server's log.
struct Tiles {
  int count = 0;
  double delayMs = 0;  // summed
};

Tiles TilesAsked(const std::vector<QString>& targets) {
  Tiles t;
  for (const QString& target : targets)
    if (const int ms = orv::test::XyzTileDelayMs(target); ms >= 0) {
      ++t.count;
      t.delayMs += ms;
    }
  return t;
}

// Chromium keeps as many connections to one host, and both ours and the peer are one
// Chromium: the tiles cannot come faster than that many at a time.
constexpr int kConnectionsPerHost = 6;
double FloorSeconds(const Tiles& t) { return t.delayMs / kConnectionsPerHost / 1000; }

// The two largest steps of ours, as a reason.
std::string LargestSteps(const Breakdown& b) {
  std::vector<std::pair<double, std::string>> steps;
  for (const auto& [name, values] : b.steps)
    if (name.rfind("  of which", 0) != 0 && name != "whole job")
      steps.push_back({Median(values), name});
  std::sort(steps.rbegin(), steps.rend());
  std::string out;
  for (size_t i = 0; i < steps.size() && i < 2; ++i)
    out += (i ? ", " : "most of ours: ") + steps[i].second + " " +
           std::to_string(std::lround(steps[i].first)) + " ms";
  return out;
}

struct Target {
  std::string work;
  double measured = 0;
  double bound = 0;
  bool known = false;
  std::string reason;  // why it is not met, measured
};

Target NewTarget(std::string work, double bound) {
  Target t;
  t.work = std::move(work);
  t.bound = bound;
  return t;
}

void PrintTargets(const std::vector<Target>& targets) {
  std::printf("\nTargets (medians of pairs):\n");
  std::printf("  %-62s %8s %8s  %s\n", "work", "measured", "target", "met");
  for (const Target& t : targets) {
    if (!t.known) {
      std::printf("  %-62s %8s  <= %4.2f  not measured (case not run, or no pair ran)\n",
                  t.work.c_str(), "-", t.bound);
      continue;
    }
    const bool met = t.measured <= t.bound;
    std::printf("  %-62s %8.2f  <= %4.2f  %s%s\n", t.work.c_str(), t.measured, t.bound,
                met ? "yes" : "no: ", met ? "" : t.reason.c_str());
  }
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
  QStringList cases = {"fresh", "batch", "leaflet", "large"};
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
                     std::vector<Mark>* marks, bool partsAtPeak = false) {
    const QString trace = dir.filePath(QStringLiteral("trace%1").arg(++traceNo));
    std::map<std::string, std::string> env;
    if (marks) env["ORVANTA_TRACE"] = trace.toStdString();
    Run r = RunProgram(program, args, env, noDisplay, {}, partsAtPeak);
    if (marks) *marks = ReadTrace(trace);
    return r;
  };
  // The peer: a script of bench/peer for node, given its values as arguments.
  auto runPeer = [&](const char* script, const std::vector<std::string>& args) {
    QTemporaryDir profile;
    std::vector<std::string> all = {std::string(ORVANTA_PEER_SCRIPTS "/") + script, chromium,
                                    profile.filePath(QStringLiteral("p")).toStdString()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(node, all, {{"NODE_PATH", (peerDir + "/node_modules").toStdString()}},
                      noDisplay, dir.filePath(QStringLiteral("peer.err")).toStdString());
  };
  auto report = [](const Run& r, const std::string& who) {
    if (!r.ok) std::fprintf(stderr, "  %s: %s\n", who.c_str(), r.error.c_str());
  };

  // One picture by ours, then the same by the peer (or the build before): `peerSize` is
  // the peer's viewport, WxHxSCALE.
  auto capturePair = [&](Case& c, const std::vector<std::string>& args, const QString& out,
                         const QString& peerUrl, const QString& theirOut, const QString& peerSize,
                         bool partsAtPeak = false) {
    std::vector<Mark> marks;
    Run a = runOurs(ours, args, &marks, partsAtPeak);
    if (a.ok && !WroteFile(out)) a = Failed("no picture");
    if (a.ok) AddFreshBreakdown(marks, a.startMs, a.startMs + a.seconds * 1000, c.breakdown);
    const QStringList size = peerSize.split('x');
    Run b = before.isEmpty() ? runPeer("fresh.js", {peerUrl.toStdString(), theirOut.toStdString(),
                                                    size[0].toStdString(), size[1].toStdString(),
                                                    size[2].toStdString()})
                             : runOurs(before.toStdString(), WithOutput(args, theirOut), nullptr);
    if (b.ok && !WroteFile(theirOut)) b = Failed("no picture");
    report(a, "ours");
    report(b, "peer");
    c.ours.push_back(a);
    c.PeerNamed(before.isEmpty() ? "fresh peer" : "before").runs.push_back(b);
  };
  auto countPictures = [](const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size();
  };
  // 20 places far apart, as a job file of ours and as the peer's addresses.
  auto places = [&](const QString& urlOf, QString* jobFile) {
    std::vector<std::string> urls;
    QString csv = QStringLiteral("place,output\n");
    for (int i = 0; i < 20; ++i) {
      const QString place = QStringLiteral("%1,%2").arg(-50 + 5 * i).arg(-170 + 17 * i);
      csv += QStringLiteral("\"%1\",p%2.png\n").arg(place).arg(i);
      urls.push_back(QString(urlOf).replace(QStringLiteral("PLACE"), place).toStdString());
    }
    QFile f(*jobFile);
    f.open(QIODevice::WriteOnly);
    f.write(csv.toUtf8());
    return urls;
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

  // Runs one batch of ours on `jobFile` with `extra` options into a fresh folder; checks its
  // 20 pictures.
  int batchNo = 0;
  auto runBatch = [&](const std::string& program, const QString& jobFile,
                      std::vector<std::string> extra, std::vector<Mark>* marks) {
    const QString out = dir.filePath(QStringLiteral("batch%1").arg(++batchNo));
    std::vector<std::string> args = {
        "batch", jobFile.toStdString(), "-o", out.toStdString(), "--zoom", "10", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    Run r = runOurs(program, args, marks);
    if (r.ok && countPictures(out) != 20) r = Failed("not 20 pictures");
    QDir(out).removeRecursively();
    return r;
  };
  // The same 20 pages by a peer script: `args` before the addresses.
  auto runPeerBatch = [&](const char* script, std::vector<std::string> args,
                          const std::vector<std::string>& urls) {
    const QString out = dir.filePath(QStringLiteral("batch%1-peer").arg(++batchNo));
    QDir().mkpath(out);
    args.push_back(out.toStdString());
    args.insert(args.end(), urls.begin(), urls.end());
    Run r = runPeer(script, args);
    if (r.ok && countPictures(out) != 20) r = Failed("not 20 pictures");
    QDir(out).removeRecursively();
    return r;
  };
  std::vector<std::string> ourBatchOptions;
  if (perHost > 0) ourBatchOptions = {"--pages-per-host", std::to_string(perHost)};
  // The build before may not know --jobs.
  std::vector<std::string> withJobs = ourBatchOptions;
  if (jobs > 0) withJobs.insert(withJobs.end(), {"--jobs", std::to_string(jobs)});

  double batchWall = 0, batchCpu = 0, batchEngineCpu = 0;
  std::vector<Mark> batchMarks;  // of the last batch of ours, for its timeline
  if (cases.contains("batch")) {
    Case c{"batch", {}, {}, {}};
    QString jobFile = dir.filePath(QStringLiteral("jobs.csv"));
    const std::vector<std::string> urls = places(base + "/mercator?q=PLACE&z=10", &jobFile);
    std::fprintf(stderr, "batch of 20 at 1920 x 1080 ...\n");
    std::vector<double> walls, cpus, engineCpus;
    std::vector<std::string> size = {"--size", "1920x1080", "--url-template", mercator};
    for (int rep = 0; rep < reps; ++rep) {
      std::vector<std::string> opts = size;
      opts.insert(opts.end(), withJobs.begin(), withJobs.end());
      std::vector<Mark> marks;
      const Run a = runBatch(ours, jobFile, opts, &marks);
      report(a, "ours");
      if (a.ok) {
        AddBatchBreakdown(marks, c.breakdown);
        batchMarks = marks;
        walls.push_back(a.seconds);
        cpus.push_back(a.cpuSeconds);
        engineCpus.push_back(a.engineCpuSeconds);
      }
      c.ours.push_back(a);
      if (!before.isEmpty()) {
        std::vector<std::string> old = size;
        old.insert(old.end(), ourBatchOptions.begin(), ourBatchOptions.end());
        const Run b = runBatch(before.toStdString(), jobFile, old, nullptr);
        report(b, "before");
        c.PeerNamed("before").runs.push_back(b);
        continue;
      }
      const Run loadOnly = runPeerBatch("batch.js", {}, urls);
      report(loadOnly, "load-only peer");
      c.PeerNamed("load-only peer").runs.push_back(loadOnly);
      for (const char* k : {"2", "4"}) {
        const Run careful = runPeerBatch("careful.js", {k, "1920", "1080"}, urls);
        report(careful, std::string("careful peer K=") + k);
        c.PeerNamed(std::string("careful K=") + k).runs.push_back(careful);
      }
    }
    batchWall = Median(walls);
    batchCpu = Median(cpus);
    batchEngineCpu = Median(engineCpus);
    results.push_back(c);
  }

  std::vector<double> oursFloor, peerFloor, oursTiles, meanLateness;
  if (cases.contains("leaflet")) {
    Case c{"leaflet", {}, {}, {}};
    QString jobFile = dir.filePath(QStringLiteral("leaflet.csv"));
    const QString page = base + "/web/leaflet?q=PLACE&z=10&lat=30-400";
    const std::vector<std::string> urls = places(page, &jobFile);
    std::fprintf(stderr, "20 Leaflet pages at 1280 x 720, tiles 30-400 ms late ...\n");
    const std::vector<std::string> opts = {
        "--size", "1280x720", "--url-template",
        QString(page)
            .replace(QStringLiteral("PLACE"), QStringLiteral("%s"))
            .replace(QStringLiteral("z=10"), QStringLiteral("z=%d"))
            .toStdString()};
    for (int rep = 0; rep < reps; ++rep) {
      std::vector<std::string> withOpts = opts;
      withOpts.insert(withOpts.end(), withJobs.begin(), withJobs.end());
      size_t asked = serverThread.Asked();
      std::vector<Mark> marks;
      const Run a = runBatch(ours, jobFile, withOpts, &marks);
      const Tiles ourTiles = TilesAsked(serverThread.AskedSince(asked));
      report(a, "ours");
      if (a.ok) {
        AddBatchBreakdown(marks, c.breakdown);
        oursFloor.push_back(FloorSeconds(ourTiles));
        oursTiles.push_back(ourTiles.count);
        if (ourTiles.count > 0) meanLateness.push_back(ourTiles.delayMs / ourTiles.count);
      }
      c.ours.push_back(a);
      asked = serverThread.Asked();
      const Run b = before.isEmpty() ? runPeerBatch("careful.js", {"4", "1280", "720"}, urls)
                                     : runBatch(before.toStdString(), jobFile, opts, nullptr);
      report(b, before.isEmpty() ? "careful peer K=4" : "before");
      if (b.ok) peerFloor.push_back(FloorSeconds(TilesAsked(serverThread.AskedSince(asked))));
      c.PeerNamed(before.isEmpty() ? "careful K=4" : "before").runs.push_back(b);
    }
    results.push_back(c);
  }

  if (cases.contains("large")) {
    Case c{"large", {}, {}, {}};
    std::fprintf(stderr, "16384 x 16384 ...\n");
    for (int rep = 0; rep < reps; ++rep) {
      const QString out = dir.filePath(QStringLiteral("large%1.png").arg(rep));
      const std::vector<std::string> args = {
          "capture", "--place", "18.25,109.5",     "--zoom",
          "10",      "--size",  "16384x16384",     "--url-template",
          mercator,  "-o",      out.toStdString(), "-q"};
      const QString theirOut = dir.filePath(QStringLiteral("large%1-peer.png").arg(rep));
      capturePair(c, args, out, base + "/mercator?q=18.25,109.5&z=10", theirOut, "16384x16384x1",
                  true);
      QFile::remove(theirOut);
      QFile::remove(out);
    }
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

  std::printf("\nMedians (ratio: the median of ours / the other's over the pairs):\n");
  for (const Case& c : results) PrintCase(c);
  const double floorOurs = Median(oursFloor), floorPeer = Median(peerFloor);
  if (!oursFloor.empty())
    std::printf(
        "  leaflet: the network's floor %.2f s = %.0f tiles x %.0f ms mean lateness / %d "
        "connections (the peer's tiles: %.2f s)\n",
        floorOurs, Median(oursTiles), Median(meanLateness), kConnectionsPerHost, floorPeer);
  const std::vector<Span> batchSpans = JobSpans(batchMarks);
  const std::array<double, States> batchStates = StateSeconds(batchSpans);
  if (batchWall > 0)
    std::printf(
        "  batch: wall %.2f s, CPU %.2f s (%.2f s of it in the engine's processes) on %ld cores: "
        "wall / (CPU / cores) = %.2f\n",
        batchWall, batchCpu, batchEngineCpu, cores,
        batchWall / (batchCpu / static_cast<double>(cores)));

  // The targets, each with what was measured and, where it is not met, why.
  const auto findCase = [&](const std::string& name) -> const Case* {
    for (const Case& c : results)
      if (c.name == name) return &c;
    return nullptr;
  };
  const auto ratioOf = [&](const std::string& name, const std::string& peer, Target& t) {
    const Case* c = findCase(name);
    const Peer* p = c ? c->FindPeer(before.isEmpty() ? peer : "before") : nullptr;
    if (!p) return Paired{};
    const Paired r = Pair(c->ours, p->runs);
    t.known = r.pairs > 0;
    t.measured = r.ratio;
    return r;
  };
  std::vector<Target> targets;
  {
    Target t = NewTarget("the default batch of 20 / the load-only peer", 0.6);
    ratioOf("batch", "load-only peer", t);
    char why[256];
    std::snprintf(why, sizeof why,
                  "its pages spent %.1f page-s fetching, %.1f settling, %.1f capturing, %.1f "
                  "writing, %.1f setting up; %s",
                  batchStates[Fetching], batchStates[Settling], batchStates[Capturing],
                  batchStates[Writing], batchStates[Setup],
                  findCase("batch") ? LargestSteps(findCase("batch")->breakdown).c_str() : "");
    t.reason = why;
    targets.push_back(t);
  }
  {
    Target t = NewTarget("20 Leaflet pages, late tiles / the careful peer, K = 4", 0.8);
    const Paired r = ratioOf("leaflet", "careful K=4", t);
    char why[256];
    std::snprintf(why, sizeof why,
                  "the network's floor is %.2f s: ours at %.2f of it, the peer at %.2f, so "
                  "no ratio below %.2f can be had",
                  floorOurs, r.ours / std::max(floorOurs, 1e-9),
                  r.theirs / std::max(floorOurs, 1e-9), floorOurs / std::max(r.theirs, 1e-9));
    t.reason = why;
    targets.push_back(t);
    Target f = NewTarget("20 Leaflet pages, late tiles / the network's floor", 1.15);
    f.known = t.known && floorOurs > 0;
    f.measured = floorOurs > 0 ? r.ours / floorOurs : 0;
    std::snprintf(why, sizeof why, "%.2f s over the floor; %s", r.ours - floorOurs,
                  findCase("leaflet") ? LargestSteps(findCase("leaflet")->breakdown).c_str() : "");
    f.reason = why;
    targets.push_back(f);
  }
  {
    Target t = NewTarget("the default batch's wall / (its CPU / cores), while CPU-bound", 1.5);
    t.known = batchWall > 0 && batchCpu > 0;
    t.measured = t.known ? batchWall / (batchCpu / static_cast<double>(cores)) : 0;
    char why[256];
    std::snprintf(why, sizeof why,
                  "not CPU-bound: %.1f CPU s in %.1f s keep %.1f of %ld cores busy; the pages "
                  "were settling %.1f page-s and fetching %.1f of their %.1f",
                  batchCpu, batchWall, batchCpu / std::max(batchWall, 1e-9), cores,
                  batchStates[Settling], batchStates[Fetching],
                  std::accumulate(batchStates.begin(), batchStates.end(), 0.0));
    t.reason = why;
    targets.push_back(t);
  }
  {
    Target t = NewTarget("a fresh capture / a fresh Chromium (networkidle0)", 0.7);
    ratioOf("fresh", "fresh peer", t);
    if (const Case* c = findCase("fresh")) t.reason = LargestSteps(c->breakdown);
    targets.push_back(t);
  }
  {
    Target t = NewTarget("16384 x 16384 / a fresh Chromium (networkidle0)", 0.6);
    const Paired r = ratioOf("large", "fresh peer", t);
    if (const Case* c = findCase("large")) t.reason = LargestSteps(c->breakdown);
    targets.push_back(t);
    Target m = NewTarget("16384 x 16384: peak PSS of all our processes, GiB", 1.5);
    m.known = t.known;
    m.measured = r.peakOursMiB / 1024;
    if (const Case* c = findCase("large"); c && !c->ours.empty()) {
      long shared = 0, largestPrivate = 0;
      for (const orv::bench::PssParts& p : c->ours.back().peakParts) {
        shared += p.sharedKiB;
        largestPrivate = std::max(largestPrivate, p.privateKiB);
      }
      m.reason = "the largest process holds " + std::to_string(largestPrivate / 1024) +
                 " MiB of its own (the renderer: the page's canvases), the engine's tiles " +
                 std::to_string(shared / 1024) + " MiB (see below)";
    }
    targets.push_back(m);
  }
  PrintTargets(targets);
  if (const Case* c = findCase("large"); c && !c->ours.empty() && c->ours.back().ok) {
    // Shared memory is the engine's tiles and frames, counted half in the renderer that
    // draws them and half in the program that shows them.
    std::printf(
        "\nWhere the memory of ours went at 16384 x 16384, at its peak (last run; PSS, MiB):\n"
        "    %-34s %8s %8s %8s %8s\n",
        "process", "shared", "files", "private", "all");
    long sums[4] = {};
    for (const orv::bench::PssParts& p : c->ours.back().peakParts) {
      sums[0] += p.sharedKiB;
      sums[1] += p.fileKiB;
      sums[2] += p.privateKiB;
      sums[3] += p.TotalKiB();
      if (p.TotalKiB() < 4096) continue;
      std::printf("    %-34s %8ld %8ld %8ld %8ld\n", (p.name + " " + std::to_string(p.pid)).c_str(),
                  p.sharedKiB / 1024, p.fileKiB / 1024, p.privateKiB / 1024, p.TotalKiB() / 1024);
    }
    std::printf("    %-34s %8ld %8ld %8ld %8ld\n", "together", sums[0] / 1024, sums[1] / 1024,
                sums[2] / 1024, sums[3] / 1024);
  }

  for (const Case& c : results) {
    std::printf("\nWhere our time went, %s (medians of each step):\n", c.name.c_str());
    PrintBreakdown(c.breakdown, StepOrder());
  }
  if (!batchSpans.empty()) {
    std::printf("\nThe default batch's pages over time (its last run, from the trace):\n");
    PrintTimeline(batchSpans);
  }
  serverThread.quit();
  serverThread.wait();
  return 0;
}
