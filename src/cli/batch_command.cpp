#include "cli/batch_command.h"

#include <filesystem>

#include "cli/atlas_jobs.h"
#include "cli/batch_jobs.h"

namespace orv::cli {

int TBatchCommand::Run() {
  const CommandLine& cl = *FSetting.commandLine;
  std::vector<BatchJob> read;
  try {
    read = IsAtlasFile(cl.jobsFile) ? ReadAtlasJobsFile(cl.jobsFile, cl)
                                    : ReadBatchJobsFile(cl.jobsFile, cl, FSetting.sizeList);
  } catch (const Exception& e) {
    return FailWith(FSetting, e.Message(), kExitUsage);
  }
  std::vector<JobEntry> entries;
  for (BatchJob& b : read) {
    if (!InShard(b.line, cl.shard)) continue;
    JobEntry entry;
    entry.line = b.line;
    if (!b.job) {
      entry.error = b.error;
    } else {
      const std::string where = b.where.empty() ? "line " + std::to_string(b.line) : b.where;
      entry.name = JobName(where, *b.job);
      if (!b.plan.empty()) entry.plan = where + ": " + b.plan;
      entry.job = std::move(b.job);
    }
    entries.push_back(std::move(entry));
  }
  if (cl.dryRun) return PrintJobPlans(FSetting, entries);
  std::error_code ec;
  std::filesystem::create_directories(cl.outputDir, ec);
  if (const std::string problem = FolderProblem(cl.outputDir); !problem.empty())
    return FailWith(FSetting, "-o: cannot write pictures into " + problem, kExitSomeFailed);
  return RunJobList(FSetting, entries);
}

}  // namespace orv::cli
