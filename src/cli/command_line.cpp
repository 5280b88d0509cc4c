/*
 * Turns the argument words into one checked CommandLine. ParseOptions sorts the words first; then
 * the values that describe a job are gathered in JobValues for BuildJob, while the run's own
 * options are checked here one by one. Help and version return before any value is checked, and
 * serve returns before a job is built. Capture builds its whole job; batch builds only the
 * defaults and keeps their values for the jobs to come. Checking ends at the first problem, so the
 * order of the checks decides which message the user sees.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "cli/pages_at_once.h"
#include "job/value_text.h"
#include "settings/user_agent.h"

#ifndef ORV_VERSION
// Stands in when the build defines no version: VersionText then gives "orvanta 0.0.0".
#define ORV_VERSION "0.0.0"
#endif

namespace orv::cli {

namespace {

constexpr int64_t kMaxPagesPerHost = 16;

}  // namespace

bool IsJobField(std::string_view name) {
  // Long option names without their dashes. ParseCommandLine hands only these to JobValues, so a
  // job option missing here would never reach BuildJob.
  static constexpr const char* kJobFields[] = {
      "place",       "zoom",          "service",     "size",         "width",      "height",
      "bbox",        "paper",         "dpi",         "landscape",    "scale",      "map-scale",
      "margin",      "format",        "output",      "url-template", "wait-until", "wait-for",
      "timeout",     "allow-partial", "world-file",  "metadata",     "retries",    "title",
      "attribution", "scale-bar",     "north-arrow", "overlay"};
  // Comparing with a string_view compares the characters, not the pointers.
  return std::find(std::begin(kJobFields), std::end(kJobFields), name) != std::end(kJobFields);
}

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<std::string>& sizeList,
                             const std::optional<MapServices>& services,
                             OverlayReader readOverlay) {
  CommandLine cl;
  // The words sorted by the options' declarations (option_parser); their values are
  // checked below.
  ParsedOptions parsed = ParseOptions(args);
  cl.command = parsed.command;
  cl.helpTopic = parsed.helpTopic;
  if (cl.command == Command::Help || cl.command == Command::Version) return cl;
  std::map<std::string, std::string> values = std::move(parsed.values);
  std::vector<std::string> positional = std::move(parsed.positional);

  auto has = [&](const char* name) { return values.count(name) != 0; };
  // Call it only after `has`: `at` throws std::out_of_range for an absent name. The view points
  // into `values`, so it is good only while that map keeps its strings.
  auto opt = [&](const char* name) -> std::string_view { return values.at(name); };
  // A whole number from `low` to `high`, or the option refused with `why`.
  auto count = [&](const char* name, int64_t low, int64_t high, const std::string& why) {
    // The range is checked in 64 bits before the value is narrowed, so `high` must fit an int32_t.
    // Zero is refused for --jobs, although an absent --jobs leaves the field at 0.
    const std::optional<int64_t> n = ParseInteger(opt(name));
    if (!n || *n < low || *n > high) Bad(std::string("--") + name, opt(name), why);
    return static_cast<int32_t>(*n);
  };

  if (cl.command == Command::Capture && !positional.empty())
    throw EJobError("Unexpected argument \"" + positional[0] +
                    "\": \"capture\" takes options only (see --help)");
  if (cl.command == Command::Serve && !positional.empty())
    throw EJobError("Unexpected argument \"" + positional[0] +
                    "\": \"serve\" takes options only (see orvanta help serve)");
  if (cl.command == Command::Batch && positional.size() != 1)
    throw EJobError(positional.empty() ? "\"batch\" needs the job file: orvanta batch JOBS -o DIR"
                                       : "Unexpected argument \"" + positional[1] +
                                             "\": \"batch\" takes one job file");

  // The job's own values go to the rule book, each named as the user wrote it.
  JobValues jobValues;
  for (const auto& [name, text] : values)
    if (IsJobField(name)) jobValues.Set(name, text, name == "output" ? "-o" : "--" + name);
  cl.placeGiven = has("place") || has("bbox");
  if (has("format")) cl.formatGiven = ParseFormat("--format", opt("format"));

  cl.quiet = has("quiet");
  cl.dryRun = has("dry-run");
  if (has("shard")) {
    const std::string_view s = opt("shard");
    // "1/4" splits at index 1 into k = 1 and n = 4. Without a slash, as in "3", both stay empty
    // and the test below refuses the value.
    const size_t slash = s.find('/');
    const std::optional<int64_t> k =
        slash == std::string_view::npos ? std::nullopt : ParseInteger(s.substr(0, slash));
    const std::optional<int64_t> n =
        slash == std::string_view::npos ? std::nullopt : ParseInteger(s.substr(slash + 1));
    // "4/4" is refused because k must stay below n. With n at most INT32_MAX, both casts below
    // keep their values.
    if (!k || !n || *n < 1 || *n > INT32_MAX || *k < 0 || *k >= *n)
      Bad("--shard", s, "give K/N with N at least 1 and K from 0 to N-1, such as 0/4");
    cl.shard = {static_cast<int32_t>(*k), static_cast<int32_t>(*n)};
  }
  if (has("name-field")) {
    cl.nameField = std::string(Trim(opt("name-field")));
    if (cl.nameField.empty())
      Bad("--name-field", opt("name-field"),
          "names the property that names each picture of a GeoJSON batch");
  }
  if (has("report")) {
    cl.reportFile = std::string(opt("report"));
    if (cl.reportFile.empty())
      Bad("--report", cl.reportFile, "give a file name, or - for standard output");
  }
  cl.resume = has("resume");
  cl.outlineFeature = has("outline-feature");
  if (has("user-agent")) {
    cl.userAgent = std::string(opt("user-agent"));
    if (const std::string why = UserAgentProblem(cl.userAgent); !why.empty())
      Bad("--user-agent", cl.userAgent, why);
  }
  if (has("pages-per-host"))
    cl.pagesPerHost = count("pages-per-host", 1, kMaxPagesPerHost,
                            "give a whole number from 1 to " + std::to_string(kMaxPagesPerHost));
  if (has("jobs"))
    cl.jobs = count("jobs", 1, kMaxPagesAtOnce,
                    "give a whole number from 1 to " + std::to_string(kMaxPagesAtOnce));

  JobRules rules;
  rules.sizeList = cl.sizeList = sizeList;
  rules.services = cl.services = services;
  // The assignment on the right runs first: `cl` takes the reader over and `rules` gets a copy, so
  // both can use it.
  rules.readOverlay = cl.readOverlay = std::move(readOverlay);
  if (cl.command == Command::Serve) {
    // Each request brings its job; the service's own options are the service's to check.
    cl.serveValues = std::move(values);
    // `values` has been moved out by now, so `has` and `opt` must not be used on this path any
    // more.
    return cl;
  }
  if (cl.command == Command::Capture) {
    if (!has("output")) throw EJobError("The option -o FILE is needed: where to write the picture");
    cl.job = BuildJob(jobValues, rules);
    return cl;
  }
  if (!has("output")) throw EJobError("The option -o DIR is needed: the folder for the pictures");
  cl.jobsFile = positional[0];
  cl.outputDir = std::string(opt("output"));
  if (cl.outputDir.empty()) Bad("-o", cl.outputDir, "the output folder is empty");
  // The batch's defaults are checked now, before any job: each job's values go on top.
  jobValues.Erase("output");
  // The output was erased because for a batch it names a folder, not one picture's file.
  rules.batch = true;
  rules.defaultsOnly = true;
  cl.job = BuildJob(jobValues, rules);
  // Every page of the batch is drawn at the one scale of its process, which a sheet of the
  // defaults sets (its DPI's): the jobs inherit it.
  if (!jobValues.Has("scale") && cl.job.scale != 1.0) {
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // such as "1.5"; 32 characters are enough for any. The value is filed under --dpi, since the
    // user typed no --scale.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, cl.job.scale);
    jobValues.Set("scale", std::string(text, ec == std::errc() ? end : text), "--dpi");
  }
  // Moved only now, so that the scale added above goes along to the jobs.
  cl.jobValues = std::move(jobValues);
  return cl;
}

std::string VersionText() { return std::string("orvanta ") + ORV_VERSION; }

}  // namespace orv::cli
