// The files a run touches besides its pages: the files each job writes, the report's
// place among them and the job file, and paths where a picture must not go because
// something other than a file is there (a FIFO would hang or swallow it, a device would
// be replaced). Names are compared as the kernel resolves them. No Qt.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "job/job.h"

namespace orv::cli {

// A file of the run and how a message names it ("the job file", "the world file of line 3
// (place \"A\")").
struct RunFile {
  std::string path;
  std::string role;
};

// The files `job` writes: its picture, and its world file, .prj and .aux.xml when it asks
// for them. `jobName` names the job in the roles ("line 3 (place \"A\")"); empty: the
// command line's job.
std::vector<RunFile> FilesOfJob(const Job& job, const std::string& jobName = "");

// Why the report may not be written at `report`: it is one of `files` (the same file when
// both exist, the same path with its links followed when neither does), so one would
// overwrite the other. Empty when it may; "-" (standard output) always may.
std::string ReportFileProblem(const std::string& report, const std::vector<RunFile>& files);

// Why nothing may be written over `path`: it exists (a link followed) and is not a regular
// file ("\"p\" is a FIFO, not a regular file"). Empty when it is one or is not there.
std::string NotARegularFileProblem(const std::string& path);

// The first of the job's files (FilesOfJob) that is not a regular file, as
// NotARegularFileProblem words it; empty: none.
std::string JobFilesProblem(const Job& job);

// What a file of `mode` is, for messages: "a FIFO", "a character device", "a socket",
// "a folder"...
std::string FileKindName(mode_t mode);

}  // namespace orv::cli
