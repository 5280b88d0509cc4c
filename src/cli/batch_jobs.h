// The job file of `orvanta batch`: CSV with a header line naming the columns place, zoom,
// service, size, output, bbox, paper and dpi in any order. Each later record is one job; a missing
// column or an empty cell takes the command line's value. Line numbers count every line of the file
// from 1 (the header, when it is the first line, is line 1), and --shard K/N takes the
// jobs whose line number is K modulo N.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace orv::cli {

struct BatchJob {
  int32_t line = 0;
  // The settled job (output inside the output folder), or nullopt for a broken line.
  std::optional<Job> job;
  // Why the line is broken: one message naming the line and the value.
  std::string error;
  // How messages name the job ("line 3", "feature 2"); empty: "line <line>".
  std::string where;
  // The zoom and scale chosen for a job planned from an area, for the user; empty: none.
  std::string plan;
};

// An output name of a job, checked to stay inside the output folder: relative, no ".."
// part, no control characters. Raises EJobError naming `what` and the name.
void CheckJobOutputName(std::string_view what, std::string_view name);

// Opens a job file to read, or raises EJobError naming the `kind` of file and why.
std::ifstream OpenJobFile(const std::string& kind, const std::string& fileName);

// Every job of the file, in file order, with blank lines skipped. Problems of the header
// (none, an unknown or repeated column, no place anywhere) raise EJobError; a
// broken job line gives a BatchJob with its error and the others go on. Two jobs that
// would write the same file, a picture or a world file: the later one is an error naming
// the earlier (nothing is overwritten).
// `sizeList` as for ParseCommandLine.
std::vector<BatchJob> ReadBatchJobs(std::istream& in, const CommandLine& commandLine,
                                    const std::vector<std::string>& sizeList = BuiltInSizeList());
// The same for the named file ("-": standard input); a file that cannot be read raises
// EJobError naming it.
std::vector<BatchJob> ReadBatchJobsFile(
    const std::string& fileName, const CommandLine& commandLine,
    const std::vector<std::string>& sizeList = BuiltInSizeList());

// Whether the job on `line` belongs to the shard.
inline bool InShard(int32_t line, Shard shard) {
  return shard.count <= 1 || line % shard.count == shard.index;
}

}  // namespace orv::cli
