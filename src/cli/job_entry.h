// One job of a command's run as the run and its messages see it: the job (none for a broken
// line of a job file), where it came from, how messages name it, why it is broken, and the
// plan told to the user. A command builds one list of these; the run and the report read
// it. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/quoted_input.h"
#include "job/job.h"

namespace orv::cli {

struct JobEntry {
  std::optional<Job> job;       // none: the line is broken
  std::optional<int32_t> line;  // the job file's line (a feature's number); none for capture
  std::string name;             // for messages: its file or line, and its place
  std::string error;            // broken: why (naming its line)
  std::string plan;             // the zoom and scale chosen from an area; empty: none
};

// How messages name a job: where it came from (its file, its line) and its place.
inline std::string JobName(const std::string& where, const Job& job) {
  return where + " (place " + QuotedInput(job.place) + ")";
}

}  // namespace orv::cli
