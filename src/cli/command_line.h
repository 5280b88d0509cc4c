// The command line: `orvanta capture ...` for one picture and `orvanta batch JOBS -o DIR`
// for many. Parsing and checking only; the capture itself runs over the same road as the
// window. Every problem is reported as one EJobError whose message names the
// option and the value, so the caller can print it and exit with kExitUsage.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_parser.h"
#include "job/exit_codes.h"
#include "job/rule_book.h"

namespace orv::cli {

// Jobs whose line number is `index` modulo `count`.
struct Shard {
  int32_t index = 0;
  int32_t count = 1;
};

struct CommandLine {
  Command command = Command::Help;
  // Command::Help: whose help (Capture, Batch, or Help for the program's).
  Command helpTopic = Command::Help;
  // For capture: the job, settled. For batch: the defaults checked alone (output and
  // format are settled per job).
  Job job;
  bool placeGiven = false;
  std::optional<OutputFormat> formatGiven;
  std::string jobsFile;   // batch: the CSV file ("-" is standard input)
  std::string outputDir;  // batch: where the pictures go
  Shard shard;
  bool quiet = false;
  // batch: the command line's values of the job fields, the defaults under each job's own.
  JobValues jobValues;
  // The size names --size and a size cell accept.
  std::vector<std::string> sizeList;
  // The settings file's map services, for the jobs of a batch.
  std::optional<MapServices> services;
  // GeoJSON batch: the property that names each picture (--name-field).
  std::string nameField;
  // GeoJSON batch: each feature drawn over its own picture (--outline-feature).
  bool outlineFeature = false;
  // Reads an overlay file, for the jobs of a batch too.
  OverlayReader readOverlay;
  // Print each job's plan and load no page (--dry-run).
  bool dryRun = false;
  // Where each job's outcome goes as a line of JSON ("-": standard output); empty: nowhere.
  std::string reportFile;
  // A job whose picture already exists is skipped (pictures are only renamed into place,
  // so an existing one is whole).
  bool resume = false;
  // The HTTP User-Agent; empty: the settings file's, else the program's own.
  std::string userAgent;
  // Pages loading at once against one host (within the pages loading at once in all).
  int32_t pagesPerHost = 2;
  // Pages loading at once in all (--jobs); 0: chosen from the cores and the free memory.
  int32_t jobs = 0;
  // serve: its own options by long name, checked by the service (serve/serve_options.h).
  std::map<std::string, std::string> serveValues;
};

// Whether the option `name` describes a job (a field of the rule book), as against one of
// the run (--jobs, --report).
bool IsJobField(std::string_view name);

// Parses the arguments after the program name. `sizeList` holds "Name(W*H)" entries whose
// names --size accepts; `services` are the settings file's map services, from which each
// job's map address is settled (none: no address). Raises EJobError.
// `readOverlay` reads --overlay's file (none: an overlay is refused).
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<std::string>& sizeList = BuiltInSizeList(),
                             const std::optional<MapServices>& services = std::nullopt,
                             OverlayReader readOverlay = {});

// "orvanta <version>"
std::string VersionText();

}  // namespace orv::cli
