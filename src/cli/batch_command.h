// `orvanta batch JOBS -o DIR`: one picture per line of a CSV job file, or per feature of a
// GeoJSON file (an atlas). Reads the jobs of its shard, makes the output folder, then runs
// them; a broken line fails on its own.
#pragma once

#include "cli/job_list_run.h"

namespace orv::cli {

class TBatchCommand {
 public:
  explicit TBatchCommand(CommandSetting setting) : FSetting(std::move(setting)) {}
  // The exit status.
  int Run();

 private:
  CommandSetting FSetting;
};

}  // namespace orv::cli
