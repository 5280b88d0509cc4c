// A render request's parameters made into a job: the parameters are the capture command's
// long option names (so each new option of the command line is a parameter too), read
// from a query or a JSON object, checked by the rule book with the command line's messages
// (each value named "parameter zoom"). Refuses what a client may not ask of a shared
// service: its own map address (unless the operator allowed its prefix) and its own page
// script. Qt Core only (JSON).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job/job.h"
#include "job/rule_book.h"

namespace orv::serve {

using Params = std::vector<std::pair<std::string, std::string>>;

// An answer other than the picture: its HTTP status and the message for {"error": ...}.
struct Refusal {
  int status = 400;
  std::string message;
};

// The members of a JSON object as parameters: strings as they are, numbers as written,
// true and false for flags, an array of numbers (bbox) joined with commas; null is left
// out. Anything else is refused with 400.
std::optional<Refusal> ParamsFromJson(std::string_view body, Params& params);

struct RequestRules {
  // The size names and the settings file's map services, as the command line has them.
  JobRules jobRules;
  // URL prefixes a request's own url-template may lead to (--allow-url); none: refused.
  std::vector<std::string> allowedUrlPrefixes;
  // The most seconds a request may take (--timeout): its own timeout is capped by it.
  double timeoutCapSeconds = 60;
  // Where the picture goes, without its extension (the format adds it).
  std::string outputBase;
};

struct RequestJob {
  std::optional<Job> job;
  Refusal refusal;  // when there is no job
};

RequestJob BuildRequestJob(const Params& params, const RequestRules& rules);

// The prefixes of --allow-url ("a b,c"): each must be an http or https URL with a host
// and a path ("https://tiles.example.org/"), so that a prefix cannot be completed into
// another host ("https://tiles.example.org.evil.net"). Raises EJobError naming the option.
std::vector<std::string> ParseAllowedUrls(std::string_view text);

}  // namespace orv::serve
