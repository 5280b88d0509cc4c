#include "cli/capture_command.h"

#include <filesystem>

namespace orv::cli {

int TCaptureCommand::Run() {
  const CommandLine& cl = *FSetting.commandLine;
  JobEntry entry;
  entry.job = cl.job;
  entry.name = JobName(cl.job.output, cl.job);
  entry.plan = cl.job.planText;
  if (cl.dryRun) return PrintJobPlans(FSetting, {entry});
  // The folder must take the picture: checked before any page is loaded.
  if (const std::string problem =
          FolderProblem(std::filesystem::path(cl.job.output).parent_path().string());
      !problem.empty())
    return FailWith(FSetting,
                    "-o \"" + cl.job.output + "\": cannot write the picture into " + problem,
                    kExitSomeFailed);
  return RunJobList(FSetting, {entry});
}

}  // namespace orv::cli
