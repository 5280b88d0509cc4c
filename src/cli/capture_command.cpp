#include "cli/capture_command.h"

#include <filesystem>

#include "cli/run_files.h"

namespace orv::cli {

int TCaptureCommand::Run() {
  const CommandLine& cl = *FSetting.commandLine;
  JobEntry entry;
  entry.job = cl.job;
  entry.name = JobName(cl.job.output, cl.job);
  entry.plan = cl.job.planText;
  if (const std::string why = ReportFileProblem(cl.reportFile, FilesOfJob(cl.job)); !why.empty())
    return FailWith(FSetting, why, kExitUsage);
  if (cl.dryRun) return PrintJobPlans(FSetting, {entry});
  // The folder must take the picture: checked before any page is loaded.
  if (const std::string problem =
          FolderProblem(std::filesystem::path(cl.job.output).parent_path().string());
      !problem.empty())
    return FailWith(FSetting,
                    "-o \"" + cl.job.output + "\": cannot write the picture into " + problem,
                    kExitUsage);
  // A FIFO or a device in the picture's place is not replaced by the picture.
  if (const std::string why = JobFilesProblem(cl.job); !why.empty())
    return FailWith(FSetting, "-o \"" + cl.job.output + "\": cannot write the picture: " + why,
                    kExitUsage);
  return RunJobList(FSetting, {entry});
}

}  // namespace orv::cli
