// What every command does once it has built its list of jobs: --dry-run's plans, or the
// report opened, the engine started without a display of its own, the jobs run (skipped
// with --resume where their picture is there), each job's outcome told and reported, and
// the exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/job_entry.h"
#include "mapview/engine_setup.h"
#include "settings/app_settings.h"

class QCoreApplication;

namespace orv::cli {

// What a command runs with, besides its jobs.
struct CommandSetting {
  std::string program;  // the name it was started as, for messages
  char* argv0 = nullptr;
  const CommandLine* commandLine = nullptr;
  const TAppSettings* settings = nullptr;
  std::string settingsFile;
  std::vector<std::string> sizeList;  // the size names --size and a size cell accept
  // The command line's one event loop, which the entry owns: runs until the application
  // quits.
  std::function<void(QCoreApplication&)> runLoop;
};

// Why pictures cannot be written into `folder` ("" is the working folder), or empty when
// they can.
std::string FolderProblem(const std::string& folder);

// Writes "<program>: <message>" to standard error and returns `code`.
int FailWith(const CommandSetting& setting, const std::string& message, int code);

// --dry-run: each job's plan (JobPlanJson) as one line on standard output; a broken job's
// message on standard error. Touches no display and no engine. kExitAllWritten, or
// kExitSomeFailed when a job is broken.
int PrintJobPlans(const CommandSetting& setting, const std::vector<JobEntry>& entries);

// What a command that runs pages does before its QApplication: a display of its own when
// there is none, `installSignals` (before any other thread starts, so that every thread
// inherits the signals it blocks), the watch of the engine's log, the environment of the
// device `scale` and the engine's switches (its tile memory `tileMemoryMiB`, see
// TileMemoryMiB), and Qt's messages kept quiet.
void PrepareEngineProcess(double scale, const std::function<void()>& installSignals,
                          int tileMemoryMiB = kWholePageTileMemoryMiB);

// Runs the jobs and returns the exit status (kExitAllWritten, kExitSomeFailed). Creates the
// QApplication; call once, before any other Qt object exists.
int RunJobList(const CommandSetting& setting, const std::vector<JobEntry>& entries);

}  // namespace orv::cli
