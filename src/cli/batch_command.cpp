#include "cli/batch_command.h"

#include <filesystem>

#include "cli/atlas_jobs.h"
#include "cli/batch_jobs.h"
#include "cli/run_files.h"

namespace orv::cli {

namespace {

// How messages name a job of the file: "line 3", "feature 2".
std::string WhereOf(const BatchJob& b) {
  return b.where.empty() ? "line " + std::to_string(b.line) : b.where;
}

}  // namespace

int TBatchCommand::Run() {
  const CommandLine& cl = *FSetting.commandLine;
  std::vector<BatchJob> read;
  try {
    read = IsAtlasFile(cl.jobsFile) ? ReadAtlasJobsFile(cl.jobsFile, cl)
                                    : ReadBatchJobsFile(cl.jobsFile, cl, FSetting.sizeList);
  } catch (const Exception& e) {
    return FailWith(FSetting, e.Message(), kExitUsage);
  }
  // The report is none of the files the run reads or writes, also those of other shards.
  std::vector<RunFile> files;
  if (cl.jobsFile != "-") files.push_back({cl.jobsFile, "the job file"});
  for (const BatchJob& b : read)
    if (b.job)
      for (RunFile& f : FilesOfJob(*b.job, JobName(WhereOf(b), *b.job)))
        files.push_back(std::move(f));
  if (const std::string why = ReportFileProblem(cl.reportFile, files); !why.empty())
    return FailWith(FSetting, why, kExitUsage);
  std::vector<JobEntry> entries;
  for (BatchJob& b : read) {
    if (!InShard(b.line, cl.shard)) continue;
    JobEntry entry;
    entry.line = b.line;
    if (!b.job) {
      entry.error = b.error;
    } else {
      const std::string where = WhereOf(b);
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
    return FailWith(FSetting, "-o: cannot write pictures into " + problem, kExitUsage);
  return RunJobList(FSetting, entries);
}

}  // namespace orv::cli
