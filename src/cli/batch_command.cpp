#include "cli/batch_command.h"

#include <filesystem>

#include "cli/atlas_jobs.h"
#include "cli/batch_jobs.h"
#include "cli/run_files.h"
#include "pdf/pdf_book.h"

namespace orv::cli {

namespace {

// How messages name a job of the file: "line 3", "feature 2".
std::string WhereOf(const BatchJob& b) {
  return b.where.empty() ? "line " + std::to_string(b.line) : b.where;
}

// Whether an atlas goes into one PDF: its -o names a .pdf file rather than a folder.
bool IsAtlasBook(const CommandLine& cl) {
  const std::string& out = cl.outputDir;
  return IsAtlasFile(cl.jobsFile) && out.size() > 4 &&
         FormatOfExtension(out) == OutputFormat::Pdf && out.back() != '/';
}

// Makes each feature's job a page of one PDF. Returns why it cannot be, or nothing.
std::string MakeBook(const CommandLine& cl, std::vector<BatchJob>& jobs) {
  if (cl.formatGiven && !IsPdfFormat(*cl.formatGiven))
    return "-o " + QuotedInput(cl.outputDir) + " is a PDF, not --format " +
           FormatName(*cl.formatGiven);
  if (cl.resume)
    return "--resume cannot go on with an atlas's PDF: it is written whole, once its last page "
           "is taken";
  if (cl.shard.count > 1)
    return "--shard cannot split an atlas's PDF: it is one file; write the shards' pages into "
           "folders (-o DIR) instead";
  const OutputFormat format = cl.formatGiven.value_or(OutputFormat::Pdf);
  const auto book = std::make_shared<TPdfBook>(cl.outputDir, format);
  for (BatchJob& b : jobs) {
    // A broken feature's page is one that the book is told it lacks.
    if (!b.job) {
      book->AddPage(WhereOf(b));
      continue;
    }
    if (b.job->worldFile)
      return "--world-file with an atlas's PDF: a PDF carries its place on the map inside";
    b.job->output = cl.outputDir;
    b.job->format = format;
    b.job->sink = book->AddPage(WhereOf(b));
  }
  return {};
}

}  // namespace

int TBatchCommand::Run() {
  const CommandLine& cl = *FSetting.commandLine;
  std::vector<BatchJob> read;
  const bool book = IsAtlasBook(cl);
  try {
    read = IsAtlasFile(cl.jobsFile) ? ReadAtlasJobsFile(cl.jobsFile, cl)
                                    : ReadBatchJobsFile(cl.jobsFile, cl, FSetting.sizeList);
  } catch (const Exception& e) {
    return FailWith(FSetting, e.Message(), kExitUsage);
  }
  if (book)
    if (const std::string why = MakeBook(cl, read); !why.empty())
      return FailWith(FSetting, why, kExitUsage);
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
  const std::string folder =
      book ? std::filesystem::path(cl.outputDir).parent_path().string() : cl.outputDir;
  std::filesystem::create_directories(folder, ec);
  if (const std::string problem = FolderProblem(folder); !problem.empty())
    return FailWith(FSetting, "-o: cannot write pictures into " + problem, kExitUsage);
  return RunJobList(FSetting, entries);
}

}  // namespace orv::cli
