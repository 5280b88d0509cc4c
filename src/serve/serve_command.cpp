#include "serve/serve_command.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QHostInfo>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "capture/capture_memory.h"
#include "cli/command_line.h"
#include "cli/pages_at_once.h"
#include "common/errors.h"
#include "common/filestream.h"
#include "common/memory.h"
#include "mapview/engine_log.h"
#include "mapview/engine_setup.h"
#include "serve/bearer_token.h"
#include "serve/egress_guard.h"
#include "serve/http_listener.h"
#include "serve/render_queue.h"
#include "serve/render_service.h"
#include "serve/serve_options.h"
#include "settings/user_agent.h"

namespace orv::serve {

namespace {

// Pages at once as the batch chooses them: --jobs, else ORVANTA_BATCH_PAGES, else two a
// core as far as the free memory holds pictures of 1920 x 1080.
int ChoosePages(const cli::CommandLine& cl) {
  if (cl.jobs > 0) return cl.jobs;
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("ORVANTA_BATCH_PAGES", &ok);
  if (ok && n >= 1 && n <= cli::kMaxPagesAtOnce) return n;
  cpu_set_t allowed;
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return cli::PagesAtOnce(std::max(cores, 1), AvailableMemoryBytes(),
                          CaptureMemoryBytes(1920, 1080, 1.0));
}

// SIGTERM and SIGINT ask the service to drain, handed to the Qt thread by a queued call;
// a second one (or SIGHUP) ends the program at once, leaving no temporary file.
// The service the signals go to, once it exists.
std::atomic<TRenderService*> gService{nullptr};

void DrainOnSignals(const std::string& program) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int which : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, which);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return;
  std::thread([stopSignals, program] {
    bool draining = false;
    while (true) {
      int which = 0;
      if (::sigwait(&stopSignals, &which) != 0) continue;
      TRenderService* service = gService.load();
      if (!draining && which != SIGHUP && service) {
        draining = true;
        WriteProgramMessage(program + ": " + (which == SIGINT ? "SIGINT" : "SIGTERM") +
                            ": taking no new requests, finishing those under way\n");
        QMetaObject::invokeMethod(service, "Drain", Qt::QueuedConnection);
        continue;
      }
      DiscardOpenTemporariesForExit();
      StopPrivateDisplay();
      WriteProgramMessage(program + ": stopped at once; no picture was left half written\n");
      ::_exit(128 + which);
    }
  }).detach();
}

}  // namespace

int RunServeCommand(const cli::CommandSetting& setting) {
  const cli::CommandLine& cl = *setting.commandLine;
  const std::string& program = setting.program;
  ServeOptions options;
  std::string token;
  try {
    options = ParseServeOptions(cl.serveValues);
    if (!options.tokenFile.empty()) token = ReadTokenFile(options.tokenFile);
  } catch (const Exception& e) {
    return cli::FailWith(setting, e.Message(), kExitUsage);
  }
  // The access log goes where --log says, appended; standard error otherwise.
  std::shared_ptr<std::ofstream> logFile;
  if (!options.logFile.empty()) {
    logFile = std::make_shared<std::ofstream>(options.logFile, std::ios::app);
    if (!*logFile)
      return cli::FailWith(setting, "--log \"" + options.logFile + "\": cannot be opened",
                           kExitUsage);
  }

  ServiceSetup setup;
  setup.options = options;
  setup.token = token;
  setup.rules.allowedUrlPrefixes = options.allowedUrlPrefixes;
  setup.rules.timeoutCapSeconds = options.timeoutSeconds;
  setup.rules.jobRules.sizeList = setting.sizeList;
  // The settings file's services as the command line read them, attributions included.
  setup.rules.jobRules.services = setting.commandLine->services;
  setup.instance = QHostInfo::localHostName().toStdString() + "/" + std::to_string(::getpid());
  setup.log = [logFile](const std::string& line) {
    if (logFile) {
      *logFile << line << '\n';
      logFile->flush();
    } else {
      WriteProgramMessage(line + "\n");
    }
  };

  // The service draws at each request's own scale; the process's screen stays at 1.
  cli::PrepareEngineProcess(1.0, [&] { DrainOnSignals(program); });
  int qtArgc = 1;
  char* qtArgv[] = {setting.argv0, nullptr};
  QApplication app(qtArgc, qtArgv);
  app.setQuitOnLastWindowClosed(false);
  InstallEgressGuard(setup.rules);

  TRenderQueue queue(ChoosePages(cl), cl.pagesPerHost,
                     ChooseUserAgent(setting.settings->UserAgent, cl.userAgent));
  TRenderService theService(setup, queue);
  gService = &theService;
  THttpListener listener([&](std::shared_ptr<TExchange> ex) { theService.Handle(std::move(ex)); });
  std::string error;
  const std::optional<quint16> port =
      listener.Listen(options.host, static_cast<quint16>(options.port), error);
  if (!port)
    return cli::FailWith(
        setting, "--listen " + options.host + ":" + std::to_string(options.port) + ": " + error,
        kExitUsage);
  QObject::connect(&theService, &TRenderService::Drained, &app, [&app] {
    // The last answers leave their sockets' buffers before the loop ends.
    QTimer::singleShot(300, &app, &QCoreApplication::quit);
  });
  theService.TakeWork();
  const bool v6 = options.host.find(':') != std::string::npos;
  WriteProgramMessage("listening on http://" + (v6 ? "[" + options.host + "]" : options.host) +
                      ":" + std::to_string(*port) + "/\n");
  setting.runLoop(app);
  gService = nullptr;
  // Pages of requests that were given up on may still be at work; their files went with
  // their folders, and the program ends without waiting for them.
  if (queue.Running()) {
    DiscardOpenTemporariesForExit();
    StopPrivateDisplay();
    std::fflush(nullptr);
    ::_exit(kExitAllWritten);
  }
  return kExitAllWritten;
}

}  // namespace orv::serve
