// `orvanta capture`: one picture from the command line's job. Checks that its folder
// takes files before anything is loaded, then runs it as the batch runs its jobs.
#pragma once

#include <vector>

#include "cli/job_entry.h"
#include "cli/job_list_run.h"

namespace orv::cli {

class TCaptureCommand {
 public:
  explicit TCaptureCommand(CommandSetting setting) : FSetting(std::move(setting)) {}
  // The exit status.
  int Run();

 private:
  CommandSetting FSetting;
};

}  // namespace orv::cli
