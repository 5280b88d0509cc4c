#include "cli/job_list_run.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "capture/capture_memory.h"
#include "cli/capture_runner.h"
#include "cli/job_report.h"
#include "cli/pages_at_once.h"
#include "cli/progress.h"
#include "cli/resume.h"
#include "cli/run_files.h"
#include "common/filestream.h"
#include "common/memory.h"
#include "common/quoted_input.h"
#include "common/trace.h"
#include "job/job_plan.h"
#include "mapview/engine_log.h"
#include "mapview/engine_setup.h"
#include "mapview/web_browser.h"
#include "settings/user_agent.h"

namespace orv::cli {

namespace {

namespace fs = std::filesystem;

// Pages loading at the same time: --jobs, else ORVANTA_BATCH_PAGES (as a scheduler's job
// script sets it), else two a core as far as the free memory holds them.
int ChoosePagesAtOnce(const CommandLine& cl, const std::vector<Job>& jobs) {
  if (cl.jobs > 0) return cl.jobs;
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("ORVANTA_BATCH_PAGES", &ok);
  if (ok && n >= 1 && n <= kMaxPagesAtOnce) return n;
  uint64_t largest = 0;
  for (const Job& job : jobs)
    largest = std::max(largest, CaptureMemoryBytes(job.width, job.height, job.scale));
  cpu_set_t allowed;
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return PagesAtOnce(std::max(cores, 1), AvailableMemoryBytes(), largest);
}

// The engine's tile memory for the run: what its largest frame needs (a band's, for a page
// drawn in bands).
int RunTileMemoryMiB(const std::vector<JobEntry>& entries) {
  int mib = 0;
  for (const JobEntry& entry : entries) {
    if (!entry.job) continue;
    const Job& job = *entry.job;
    if (const std::optional<TBandPlan>& bands = job.parts) {
      const int column = bands->ColumnWidth > 0 ? bands->ColumnWidth : bands->PageWidth;
      // At a fractional scale the engine keeps its whole budget (see BandDevicePixels).
      mib = std::max(mib, bands->Scale.Den == 1
                              ? TileMemoryMiB(bands->ToDevice(column),
                                              bands->ToDevice(bands->BandHeight), true)
                              : kWholePageTileMemoryMiB);
    } else {
      mib = std::max(mib, TileMemoryMiB(std::llround(job.width * job.scale),
                                        std::llround(job.height * job.scale), false));
    }
  }
  return mib > 0 ? mib : kWholePageTileMemoryMiB;
}

// Before the QApplication: no display needed, the device scale of --scale, and the
// engine's switches.
void PrepareEnvironment(double scale, int tileMemoryMiB) {
  // A user's explicit platform (such as xcb to watch it) is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The picture's device pixels come from the scale alone, not from the screen's settings.
  qputenv("QT_SCALE_FACTOR", QByteArray::number(scale, 'g', 17));
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  qunsetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
  if (::geteuid() == 0) {
    // Chromium refuses to start sandboxed as root.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox")) flags += " --no-sandbox";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  TWebBrowser::PrepareEnvironment(tileMemoryMiB);
}

// Messages of Qt and the page (console output of the map's scripts) are not ours to show
// to a user of the command line; ORVANTA_DEBUG=1 lets them through.
void QuietQtMessages() {
  if (qEnvironmentVariableIsSet("ORVANTA_DEBUG")) return;
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
      WriteProgramMessage(text.toLocal8Bit().toStdString() + "\n");
      std::abort();
    }
  });
}

// SIGINT, SIGTERM and SIGHUP (a Ctrl+C, a scheduler's cancel, a closed terminal or ssh
// session) end the program at once, leaving no half-written picture and no private display
// or its access cookie behind; the exit status says which signal (130, 143, 129). A SIGINT
// or SIGHUP that the program was started with ignored stays ignored, as the shell and
// nohup mean it: a run under nohup goes on when its terminal closes. The signals are taken
// by a thread of their own, blocked in every other thread: nothing is run inside a wait of
// another.
void EndOnSignals(const std::string& program) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int which : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (which != SIGTERM && ::sigaction(which, nullptr, &inherited) == 0 &&
        inherited.sa_handler == SIG_IGN)
      continue;
    sigaddset(&stopSignals, which);
  }
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return;
  std::thread([stopSignals, program] {
    int which = 0;
    while (::sigwait(&stopSignals, &which) != 0) {
    }
    DiscardOpenTemporariesForExit();
    StopPrivateDisplay();
    const char* name = which == SIGINT ? "SIGINT" : which == SIGHUP ? "SIGHUP" : "SIGTERM";
    WriteProgramMessage(program + ": stopped by " + name + "; no picture was left half written\n");
    ::_exit(128 + which);
  }).detach();
}

// How often a single capture's progress is shown: on a terminal, and in a log.
constexpr int kTerminalProgressMs = 500;
constexpr int kLogProgressMs = 10000;

// What the user sees on stderr: errors always, progress unless --quiet; on a terminal one
// progress line rewritten in place, elsewhere one line per finished job.
class Reporter {
 public:
  Reporter(std::string program, bool quiet, bool batch, int total, bool terminal)
      : FProgram(std::move(program)), FQuiet(quiet), FBatch(batch), FTerminal(terminal) {
    FState.total = total;
    FClock.start();
    if (FTerminal && FBatch && !FQuiet) {
      QObject::connect(&FTimer, &QTimer::timeout, [this] { ShowProgress(); });
      FTimer.start(1000);
    }
  }

  // A single capture shows on a terminal what it is waiting for, until it ends.
  void CaptureStarted(const std::string& output) {
    if (!FTerminal || FBatch || FQuiet) return;
    Send(TerminalRewrite("Capturing " + output + "..."));
    FShown = true;
  }

  // Where a single capture is: on a terminal in its line, elsewhere a line of its own.
  void CaptureProgressed(const std::string& output, const CaptureProgress& progress) {
    if (FBatch || FQuiet) return;
    const std::string text = CaptureProgressText(output, progress);
    if (FTerminal) {
      Send(TerminalRewrite(text));
      FShown = true;
    } else {
      Send(FProgram + ": " + text + "\n");
    }
  }

  // A try failed for a reason that may pass: the job is tried again, and the user is told.
  void Retrying(const std::string& name, const std::string& why, int32_t nextTry, int32_t tries,
                int pauseMs) {
    if (FQuiet) return;
    if (FTerminal && FShown) Send(TerminalClear());
    FShown = false;
    Send(FProgram + ": " + (name.empty() ? "" : name + ": ") + why + "; trying again in " +
         FormatDuration(pauseMs / 1000.0) + " (try " + std::to_string(nextTry) + " of " +
         std::to_string(tries) + ")\n");
    ShowProgress();
  }

  void JobDone(const std::string& name, JobStatus status, const std::string& message) {
    ++FState.done;
    if (status != JobStatus::Written) ++FState.failed;
    FState.elapsedSeconds = FClock.elapsed() / 1000.0;
    const bool ok = status == JobStatus::Written;
    if (FTerminal && FShown) Send(TerminalClear());
    if (!ok || !message.empty()) {
      const std::string kind = status == JobStatus::Failed ? "" : "warning: ";
      Send(FProgram + ": " + kind + (name.empty() ? "" : name + ": ") + message + "\n");
    } else if (FBatch && !FQuiet && !FTerminal) {
      Send(JobDoneLine(FState.done, FState.total, true, name) + "\n");
    }
    FShown = false;
    ShowProgress();
  }

  // --resume: the picture is there whole, and kept.
  void JobSkipped(const std::string& output) {
    ++FState.done;
    ++FState.skipped;
    if (FTerminal && FShown) Send(TerminalClear());
    FShown = false;
    if (FBatch && !FQuiet && !FTerminal) Send(KeptLine(FState.done, FState.total, output) + "\n");
    ShowProgress();
  }

  void Summary() {
    FTimer.stop();
    FState.elapsedSeconds = FClock.elapsed() / 1000.0;
    if (FTerminal && FShown) Send(TerminalClear());
    FShown = false;
    if (FBatch && !FQuiet) Send(SummaryLine(FState) + "\n");
  }

  const ProgressState& State() const { return FState; }

 private:
  void ShowProgress() {
    if (!FTerminal || !FBatch || FQuiet) return;
    FState.elapsedSeconds = FClock.elapsed() / 1000.0;
    Send(TerminalRewrite(ProgressText(FState)));
    FShown = true;
  }
  static void Send(const std::string& text) { WriteProgramMessage(text); }

  std::string FProgram;
  bool FQuiet, FBatch, FTerminal;
  bool FShown = false;
  ProgressState FState;
  QElapsedTimer FClock;
  QTimer FTimer;
};

// The report, when asked for; a line that cannot be written is said once, and the exit
// status then tells that the report is not whole while the pictures go on.
class ReportWriter {
 public:
  explicit ReportWriter(std::string program) : FProgram(std::move(program)) {}
  void Open(const std::string& fileName) { FReport = std::make_unique<TJobReport>(fileName); }
  void Write(const JobEntry& entry, const JobResult& result) {
    if (!FReport || FFailed) return;
    try {
      FReport->Write(ReportEntryFor(entry, result));
    } catch (const Exception& e) {
      FFailed = true;
      WriteProgramMessage(FProgram + ": " + e.Message() + "\n");
    }
  }
  bool Failed() const { return FFailed; }

 private:
  std::string FProgram;
  std::unique_ptr<TJobReport> FReport;
  bool FFailed = false;
};

}  // namespace

std::string FolderProblem(const std::string& folder) {
  const fs::path f = folder.empty() ? fs::path(".") : fs::path(folder);
  const auto quoted = [](const fs::path& p) { return QuotedInput(p.string()); };
  std::error_code ec;
  const fs::file_status status = fs::status(f, ec);
  const bool missing =
      ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  if (ec && !missing) return quoted(f) + ": " + ec.message();
  if (missing) {
    // Why it is not there: the nearest part of the path that is there says (a file in the
    // way, or a folder this user cannot write, where making it failed).
    fs::path up = f.parent_path();
    fs::file_status upStatus;
    while (true) {
      if (up.empty()) up = ".";
      upStatus = fs::status(up, ec);
      if (!ec || up == "." || up == up.root_path()) break;
      up = up.parent_path();
    }
    if (ec) return quoted(f) + ": " + ec.message();
    if (!fs::is_directory(upStatus)) return quoted(f) + ": " + quoted(up) + " is not a folder";
    if (::access(up.c_str(), W_OK | X_OK) != 0)
      return quoted(f) + ": it does not exist, and it cannot be made in " + quoted(up) + ": " +
             std::strerror(errno);
    return quoted(f) + ": it does not exist";
  }
  if (!fs::is_directory(status)) return quoted(f) + ": it is not a folder";
  if (::access(f.c_str(), W_OK | X_OK) != 0) return quoted(f) + ": " + std::strerror(errno);
  return {};
}

int FailWith(const CommandSetting& setting, const std::string& message, int code) {
  WriteProgramMessage(setting.program + ": " + message + "\n");
  return code;
}

int PrintJobPlans(const CommandSetting& setting, const std::vector<JobEntry>& entries) {
  bool broken = false;
  for (const JobEntry& entry : entries) {
    if (!entry.job) {
      broken = true;
      WriteProgramMessage(setting.program + ": " + entry.error + "\n");
      continue;
    }
    const std::string line = JobPlanJson(*entry.job) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  return broken ? kExitSomeFailed : kExitAllWritten;
}

void PrepareEngineProcess(double scale, const std::function<void()>& installSignals,
                          int tileMemoryMiB) {
  KeepLargeBlocksForReuse();
  // WebGL needs OpenGL, and OpenGL a display connection: without a display of the user's,
  // one of our own that shows nothing. Without any, WebGL pages fail with their reason.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const PrivateDisplay display = StartPrivateDisplayIfNone();
    if (display.display.empty()) SetGraphicsUnavailableReason(display.error);
    Trace("display");
  }
  if (installSignals) installSignals();
  // Before the engine starts: its processes inherit the watched standard error.
  WatchEngineLog();
  PrepareEnvironment(scale, tileMemoryMiB);
  QuietQtMessages();
}

int RunJobList(const CommandSetting& setting, const std::vector<JobEntry>& entries) {
  const CommandLine& cl = *setting.commandLine;
  const std::string& program = setting.program;
  const bool batch = cl.command == Command::Batch;
  for (const JobEntry& entry : entries)
    if (entry.job && !entry.plan.empty() && !cl.quiet)
      WriteProgramMessage(program + ": " + entry.plan + "\n");

  // The report is opened before anything is loaded: a report that cannot be written stops
  // the run before it has cost anything, as a wrong option does.
  ReportWriter report(program);
  if (!cl.reportFile.empty()) {
    try {
      report.Open(cl.reportFile);
    } catch (const Exception& e) {
      return FailWith(setting, e.Message(), kExitUsage);
    }
  }

  // Asked before the engine-log watch puts a pipe (which relays to it) in stderr's place.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  PrepareEngineProcess(
      cl.job.scale, [&] { EndOnSignals(program); }, RunTileMemoryMiB(entries));
  int qtArgc = 1;
  char* qtArgv[] = {setting.argv0, nullptr};
  QApplication app(qtArgc, qtArgv);
  // Pages come and go as jobs end; the loop ends when the last job has, not with a page.
  app.setQuitOnLastWindowClosed(false);
  Trace("app");

  Reporter reporter(program, cl.quiet, batch, static_cast<int>(entries.size()), terminal);
  // --resume: jobs whose picture exists are done; the others go to the runner. The message
  // of a broken line names its line already.
  std::vector<const JobEntry*> toRun;
  std::vector<Job> running;
  for (const JobEntry& entry : entries) {
    if (!entry.job) {
      reporter.JobDone("", JobStatus::Failed, entry.error);
      report.Write(entry, {ReportStatus::Failed, entry.error});
      continue;
    }
    const Job& job = *entry.job;
    // A job writing into a folder of its own (an output name with a "/") gets that folder.
    std::error_code ec;
    if (batch) fs::create_directories(fs::path(job.output).parent_path(), ec);
    // A FIFO or a device in the place of one of its files: the job fails, the others go on.
    if (const std::string why = JobFilesProblem(job); !why.empty()) {
      const std::string message = "cannot write the picture: " + why;
      reporter.JobDone(entry.name, JobStatus::Failed, message);
      report.Write(entry, {ReportStatus::Failed, message});
      continue;
    }
    try {
      if (!cl.resume || !PictureAlreadyWritten(job)) {
        toRun.push_back(&entry);
        running.push_back(job);
        continue;
      }
    } catch (const Exception& e) {
      reporter.JobDone(entry.name, JobStatus::Failed, e.Message());
      report.Write(entry, {ReportStatus::Failed, e.Message()});
      continue;
    }
    reporter.JobSkipped(job.output);
    report.Write(entry, {ReportStatus::Skipped, ""});
  }

  const TAppSettings& settings = *setting.settings;
  std::vector<std::pair<const JobEntry*, JobResult>> sunk;
  {
    TCaptureRunner runner(ChoosePagesAtOnce(cl, running), cl.pagesPerHost);
    runner.SetUserAgent(ChooseUserAgent(settings.UserAgent, cl.userAgent));
    if (!batch && !running.empty()) reporter.CaptureStarted(running.front().output);
    QObject::connect(&runner, &TCaptureRunner::Finished, &app, &QCoreApplication::quit);
    const TCaptureRunner::JobId first = runner.Start(
        running,
        [&](size_t index, const JobOutcome& outcome) {
          const JobEntry& entry = *toRun[index];
          const bool written = outcome.status != JobStatus::Failed;
          reporter.JobDone(outcome.status == JobStatus::Written ? entry.job->output : entry.name,
                           outcome.status, outcome.message);
          const JobResult result{written ? ReportStatus::Written : ReportStatus::Failed,
                                 outcome.message, outcome.seconds, outcome.tries};
          // A page of a file written at the end is reported once that file is.
          if (entry.job->sink)
            sunk.emplace_back(&entry, result);
          else
            report.Write(entry, result);
        },
        [&](size_t index, const JobOutcome& why, int32_t nextTry, int pauseMs) {
          const JobEntry& entry = *toRun[index];
          reporter.Retrying(entry.name, why.message, nextTry, std::max(0, entry.job->retries) + 1,
                            pauseMs);
        });
    // A single capture tells where it is: on a terminal its line changes as it goes, else
    // a line every 10 s.
    QTimer captureProgress;
    if (!batch && !cl.quiet && !running.empty()) {
      captureProgress.setInterval(terminal ? kTerminalProgressMs : kLogProgressMs);
      QObject::connect(&captureProgress, &QTimer::timeout, [&] {
        if (const std::optional<CaptureProgress> p = runner.Progress(first))
          reporter.CaptureProgressed(running.front().output, *p);
      });
      captureProgress.start();
    }
    // The one loop of the command line: the jobs run in it until the last has ended.
    if (runner.Running()) setting.runLoop(app);
  }
  reporter.Summary();
  // What the pictures went into instead of files of their own (an atlas's PDF), written
  // now that every job has ended.
  bool sinkFailed = false;
  std::set<TPictureSink*> completed;
  std::map<TPictureSink*, std::string> notWritten;
  for (const JobEntry& entry : entries) {
    if (!entry.job || !entry.job->sink || !completed.insert(entry.job->sink.get()).second) continue;
    try {
      const std::string note = entry.job->sink->Complete();
      if (!note.empty()) WriteProgramMessage(program + ": " + note + "\n");
    } catch (const Exception& e) {
      WriteProgramMessage(program + ": " + e.Message() + "\n");
      notWritten[entry.job->sink.get()] = e.Message();
      sinkFailed = true;
    }
  }
  for (auto& [entry, result] : sunk) {
    if (const auto failed = notWritten.find(entry->job->sink.get());
        failed != notWritten.end() && result.status == ReportStatus::Written)
      result = {ReportStatus::Failed, failed->second, result.seconds, result.tries};
    report.Write(*entry, result);
  }
  Trace("exit");
  return reporter.State().failed > 0 || report.Failed() || sinkFailed ? kExitSomeFailed
                                                                      : kExitAllWritten;
}

}  // namespace orv::cli
