#include "cli/cli_main.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cli/batch_command.h"
#include "cli/capture_command.h"
#include "cli/command_line.h"
#include "cli/job_list_run.h"
#include "cli/option_parser.h"
#include "common/allocation_room.h"
#include "common/errors.h"
#include "common/trace.h"
#include "decor/overlay_reader.h"
#include "mapview/engine_log.h"
#include "serve/serve_command.h"
#include "settings/app_settings.h"
#include "settings/settings_location.h"
#include "settings/user_agent.h"

namespace orv::cli {

namespace {

namespace fs = std::filesystem;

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

int RunCommandLineOrRaise(int argc, char** argv);

}  // namespace

// The window takes no arguments: any argument is the command line's, which answers a word
// it does not know (a typo, a stray "-V") without touching a display.
bool WantsCommandLine(int argc, char** /*argv*/) { return argc >= 2; }

int RunCommandLine(int argc, char** argv) {
  try {
    return RunCommandLineOrRaise(argc, argv);
  } catch (const std::bad_alloc& e) {
    // Out of memory on the way (reading a job file, parsing it, planning its jobs): told as
    // a failure, never an abort; should the message find no memory either, it is written
    // without any.
    constexpr const char* kOutOfMemory =
        "out of memory; the run was ended before its jobs were done";
    const auto* refused = dynamic_cast<const EOutOfMemory*>(&e);
    try {
      WriteProgramMessage(ProgramName(argc > 0 ? argv[0] : nullptr) + ": " +
                          (refused ? refused->what() : kOutOfMemory) + "\n");
    } catch (...) {
      std::fputs("orvanta: ", stderr);
      std::fputs(kOutOfMemory, stderr);
      std::fputs("\n", stderr);
    }
    return kExitSomeFailed;
  }
}

namespace {

int RunCommandLineOrRaise(int argc, char** argv) {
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
    const bool needsSettings =
        !args.empty() && (args[0] == "capture" || args[0] == "batch" || args[0] == "serve");
    if (needsSettings) {
      settings = TAppSettings::Load(settingsFile);
      sizeList.insert(sizeList.end(), settings.ImageSizes.begin(), settings.ImageSizes.end());
    }
    cl = ParseCommandLine(args, sizeList,
                          MapServices{settings.ChinaMapUrl, settings.GlobalMapUrl,
                                      settings.ChinaWaitFor, settings.GlobalWaitFor, settingsFile,
                                      settings.ChinaAttribution, settings.GlobalAttribution},
                          ReadOverlayFiles());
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
    // The engine that renders the pages, and how far its security fixes reach: the plain
    // functions of the library the program is linked with, so no display is needed.
    std::printf("%s\nQt WebEngine %s (Chromium %s, security fixes to %s)\n", VersionText().c_str(),
                qWebEngineVersion(), qWebEngineChromiumVersion(),
                qWebEngineChromiumSecurityPatchVersion());
    return kExitAllWritten;
  }

  CommandSetting setting;
  setting.program = program;
  setting.argv0 = argc > 0 ? argv[0] : nullptr;
  setting.commandLine = &cl;
  setting.settings = &settings;
  setting.settingsFile = settingsFile;
  setting.sizeList = sizeList;
  setting.runLoop = [](QCoreApplication& app) { app.exec(); };
  if (cl.command == Command::Capture) return TCaptureCommand(std::move(setting)).Run();
  if (cl.command == Command::Serve) return serve::RunServeCommand(setting);
  return TBatchCommand(std::move(setting)).Run();
}

}  // namespace

}  // namespace orv::cli
