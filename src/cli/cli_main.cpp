#include "cli/cli_main.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_memory.h"
#include "cli/atlas_jobs.h"
#include "cli/batch_jobs.h"
#include "cli/capture_runner.h"
#include "cli/command_line.h"
#include "cli/job_report.h"
#include "cli/pages_at_once.h"
#include "cli/progress.h"
#include "cli/resume.h"
#include "common/filestream.h"
#include "common/memory.h"
#include "common/trace.h"
#include "mapview/engine_log.h"
#include "mapview/engine_setup.h"
#include "mapview/web_browser.h"
#include "settings/app_settings.h"
#include "settings/settings_location.h"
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

std::string ProgramName(const char* argv0) {
  const std::string name = argv0 ? fs::path(argv0).filename().string() : std::string();
  return name.empty() ? std::string("orvanta") : name;
}

// The settings file the window would use, found without creating anything: the command
// line only reads it. A user file not made yet would start as a copy of the file beside
// the program, so that file stands in for it.
std::string SettingsFileToRead(const std::string& executable) {
  const std::string beside = SettingsFileBesideProgram(executable);
  if (FolderIsWritable(fs::path(beside).parent_path().string())) return beside;
  const std::string user = UserSettingsFileName();
  std::error_code ec;
  if (!user.empty() && fs::exists(user, ec)) return user;
  return beside;
}

std::string ExecutablePath(const char* argv0) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.string();
  return fs::absolute(argv0 ? argv0 : "orvanta", ec).string();
}

// Before the QApplication: no display needed, the device scale of --scale, and the
// engine's switches.
void PrepareEnvironment(double scale) {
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
  TWebBrowser::PrepareEnvironment();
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

  // --resume: the picture is there already.
  void JobSkipped(const std::string& output) {
    ++FState.done;
    ++FState.skipped;
    if (FTerminal && FShown) Send(TerminalClear());
    FShown = false;
    if (FBatch && !FQuiet && !FTerminal)
      Send(JobDoneLine(FState.done, FState.total, true, output) + " (it was there)\n");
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

// How a job is named in messages: its line and place (batch) or its file and place.
std::string JobName(const std::string& where, const Job& job) {
  return where + " (place \"" + job.place + "\")";
}

// The folder a picture goes into must take files; checked before any page is loaded.
std::string FolderProblem(const fs::path& folder) {
  const fs::path f = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  if (!fs::is_directory(f, ec)) return "\"" + f.string() + "\" is not a folder";
  if (::access(f.c_str(), W_OK | X_OK) != 0)
    return "\"" + f.string() + "\": " + std::strerror(errno);
  return {};
}

}  // namespace

// The window takes no arguments: any argument is the command line's, which answers a word
// it does not know (a typo, a stray "-V") without touching a display.
bool WantsCommandLine(int argc, char** /*argv*/) { return argc >= 2; }

namespace {
// SIGINT and SIGTERM (a Ctrl+C, a scheduler's cancel) end the program at once, leaving no
// half-written picture and no private display or its access cookie behind; the exit
// status says which signal (130, 143). The signals are taken by a thread of their own,
// blocked in every other thread: nothing is run inside a wait of another.
void EndOnSignals(const std::string& program) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return;
  std::thread([stopSignals, program] {
    int which = 0;
    while (::sigwait(&stopSignals, &which) != 0) {
    }
    DiscardOpenTemporariesForExit();
    StopPrivateDisplay();
    WriteProgramMessage(program + ": stopped by " + (which == SIGINT ? "SIGINT" : "SIGTERM") +
                        "; no picture was left half written\n");
    ::_exit(128 + which);
  }).detach();
}
}  // namespace

int RunCommandLine(int argc, char** argv) {
  Trace("start");
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto fail = [&](const std::string& message, int code) {
    WriteProgramMessage(program + ": " + message + "\n");
    return code;
  };

  // The settings file supplies the templates and the size names, as in the window.
  const std::string settingsFile = SettingsFileToRead(ExecutablePath(argc > 0 ? argv[0] : nullptr));
  TAppSettings settings;
  CommandLine cl;
  std::vector<std::string> sizeList = BuiltInSizeList();
  try {
    const bool needsSettings = !args.empty() && (args[0] == "capture" || args[0] == "batch");
    if (needsSettings) {
      settings = TAppSettings::Load(settingsFile);
      sizeList.insert(sizeList.end(), settings.ImageSizes.begin(), settings.ImageSizes.end());
    }
    cl = ParseCommandLine(args, sizeList);
  } catch (const Exception& e) {
    return fail(e.Message(), kExitUsage);
  }
  // A User-Agent from the settings file that cannot be sent is an error, as the option's
  // would be, unless the option replaces it.
  if (cl.userAgent.empty() && !settings.UserAgent.empty())
    if (const std::string why = UserAgentProblem(settings.UserAgent); !why.empty())
      return fail("[Maps] UserAgent= in " + settingsFile + ": " + why, kExitUsage);
  if (cl.command == Command::Help) {
    std::fputs(HelpText(program, cl.helpTopic).c_str(), stdout);
    return kExitAllWritten;
  }
  if (cl.command == Command::Version) {
    std::printf("%s\n", VersionText().c_str());
    return kExitAllWritten;
  }

  // The jobs, with the names that messages give them.
  std::vector<Job> jobs;
  std::vector<std::string> names;
  std::vector<std::string> broken;  // why each broken line fails
  std::vector<std::string> plans;   // the zoom and scale chosen for each job with an area
  std::vector<int32_t> jobLines;    // batch: each job's line in the job file
  std::vector<int32_t> brokenLines;
  if (cl.command == Command::Capture) {
    if (const std::string problem = FolderProblem(fs::path(cl.job.output).parent_path());
        !problem.empty())
      return fail("-o \"" + cl.job.output + "\": cannot write the picture into " + problem,
                  kExitSomeFailed);
    jobs.push_back(cl.job);
    names.push_back(JobName(cl.job.output, cl.job));
    if (!cl.job.planText.empty() && !cl.quiet) plans.push_back(cl.job.planText);
  } else {
    std::vector<BatchJob> read;
    try {
      read = IsAtlasFile(cl.jobsFile) ? ReadAtlasJobsFile(cl.jobsFile, cl)
                                      : ReadBatchJobsFile(cl.jobsFile, cl, sizeList);
    } catch (const Exception& e) {
      return fail(e.Message(), kExitUsage);
    }
    std::error_code ec;
    fs::create_directories(cl.outputDir, ec);
    if (const std::string problem = FolderProblem(cl.outputDir); !problem.empty())
      return fail("-o: cannot write pictures into " + problem, kExitSomeFailed);
    for (const BatchJob& b : read) {
      if (!InShard(b.line, cl.shard)) continue;
      if (!b.job) {
        broken.push_back(b.error);
        brokenLines.push_back(b.line);
        continue;
      }
      jobs.push_back(*b.job);
      const std::string where = b.where.empty() ? "line " + std::to_string(b.line) : b.where;
      jobLines.push_back(b.line);
      names.push_back(JobName(where, *b.job));
      if (!b.plan.empty() && !cl.quiet) plans.push_back(where + ": " + b.plan);
    }
  }

  for (const std::string& plan : plans) WriteProgramMessage(program + ": " + plan + "\n");

  // The report is opened before anything is loaded: a report that cannot be written stops
  // the run before it has cost anything.
  std::unique_ptr<TJobReport> report;
  if (!cl.reportFile.empty()) {
    try {
      report = std::make_unique<TJobReport>(cl.reportFile);
    } catch (const Exception& e) {
      return fail(e.Message(), kExitSomeFailed);
    }
  }
  bool reportFailed = false;
  auto writeReport = [&](const JobReportEntry& entry) {
    if (!report || reportFailed) return;
    try {
      report->Write(entry);
    } catch (const Exception& e) {
      // Said once; the pictures go on, and the exit status tells the report is not whole.
      reportFailed = true;
      WriteProgramMessage(program + ": " + e.Message() + "\n");
    }
  };
  auto lineOf = [&](size_t index) -> std::optional<int32_t> {
    if (index < jobLines.size()) return jobLines[index];
    return std::nullopt;
  };

  // Asked before the engine-log watch puts a pipe (which relays to it) in stderr's place.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  KeepLargeBlocksForReuse();
  // WebGL needs OpenGL, and OpenGL a display connection: without a display of the user's,
  // one of our own that shows nothing. Without any, WebGL pages fail with their reason.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const PrivateDisplay display = StartPrivateDisplayIfNone();
    if (display.display.empty()) SetGraphicsUnavailableReason(display.error);
    Trace("display");
  }
  // Before any other thread starts, so that each inherits the blocked signals.
  EndOnSignals(program);
  // Before the engine starts: its processes inherit the watched standard error.
  WatchEngineLog();
  PrepareEnvironment(cl.job.scale);
  QuietQtMessages();
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  // Pages come and go as jobs end; the loop ends when the last job has, not with a page.
  app.setQuitOnLastWindowClosed(false);
  Trace("app");

  Reporter reporter(program, cl.quiet, cl.command == Command::Batch,
                    static_cast<int>(jobs.size() + broken.size()), terminal);
  // The message of a broken line names its line already.
  for (size_t i = 0; i < broken.size(); ++i) {
    reporter.JobDone("", JobStatus::Failed, broken[i]);
    JobReportEntry entry;
    entry.line = brokenLines[i];
    entry.status = ReportStatus::Failed;
    entry.error = broken[i];
    writeReport(entry);
  }
  // A job writing into a folder of its own (an output name with a "/") gets that folder.
  for (const Job& job : jobs) {
    std::error_code ec;
    if (cl.command == Command::Batch)
      fs::create_directories(fs::path(job.output).parent_path(), ec);
  }

  MapTemplates templates{settings.ChinaMapUrl, settings.GlobalMapUrl, settingsFile,
                         settings.ChinaWaitFor, settings.GlobalWaitFor};
  // --resume: jobs whose picture exists are done; the others go to the runner.
  std::vector<size_t> toRun;  // indexes into jobs
  for (size_t i = 0; i < jobs.size(); ++i) {
    JobReportEntry entry;
    entry.line = lineOf(i);
    entry.place = jobs[i].place;
    entry.output = jobs[i].output;
    try {
      if (!cl.resume || !PictureAlreadyWritten(jobs[i])) {
        toRun.push_back(i);
        continue;
      }
    } catch (const Exception& e) {
      reporter.JobDone(names[i], JobStatus::Failed, e.Message());
      entry.status = ReportStatus::Failed;
      entry.error = e.Message();
      writeReport(entry);
      continue;
    }
    reporter.JobSkipped(jobs[i].output);
    entry.status = ReportStatus::Skipped;
    std::error_code ec;
    entry.bytes = fs::file_size(jobs[i].output, ec);
    if (ec) entry.bytes = 0;
    writeReport(entry);
  }
  std::vector<Job> running;
  for (const size_t i : toRun) running.push_back(jobs[i]);

  {
    TCaptureRunner runner(templates, ChoosePagesAtOnce(cl, running), cl.pagesPerHost);
    runner.SetUserAgent(ChooseUserAgent(settings.UserAgent, cl.userAgent));
    if (cl.command == Command::Capture && !running.empty()) reporter.CaptureStarted(cl.job.output);
    QObject::connect(&runner, &TCaptureRunner::Finished, &app, &QCoreApplication::quit);
    runner.Start(running, [&](size_t runIndex, const JobOutcome& outcome) {
      const size_t index = toRun[runIndex];
      reporter.JobDone(outcome.status == JobStatus::Written ? jobs[index].output : names[index],
                       outcome.status, outcome.message);
      JobReportEntry entry;
      entry.line = lineOf(index);
      entry.place = jobs[index].place;
      entry.output = jobs[index].output;
      entry.seconds = outcome.seconds;
      entry.tries = outcome.tries;
      if (outcome.status == JobStatus::Failed) {
        entry.status = ReportStatus::Failed;
        entry.error = outcome.message;
      } else {
        entry.status = ReportStatus::Written;
        entry.warning = outcome.message;
        std::error_code ec;
        entry.bytes = fs::file_size(jobs[index].output, ec);
        if (ec) entry.bytes = 0;
      }
      writeReport(entry);
    });
    // The one loop of the command line: the jobs run in it until the last has ended.
    if (runner.Running()) app.exec();
  }
  reporter.Summary();
  Trace("exit");
  return reporter.State().failed > 0 || reportFailed ? kExitSomeFailed : kExitAllWritten;
}

}  // namespace orv::cli
