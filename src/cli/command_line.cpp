#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "cli/pages_at_once.h"
#include "job/value_text.h"
#include "settings/user_agent.h"

#ifndef ORV_VERSION
#define ORV_VERSION "0.0.0"
#endif

namespace orv::cli {

namespace {

constexpr int64_t kMaxPagesPerHost = 16;

// The options that describe a job (the rule book's fields), as against those of the run.
bool IsJobField(std::string_view name) {
  static constexpr const char* kJobFields[] = {
      "place",   "zoom",          "service",    "size",         "width",      "height",
      "bbox",    "paper",         "dpi",        "landscape",    "scale",      "map-scale",
      "margin",  "format",        "output",     "url-template", "wait-until", "wait-for",
      "timeout", "allow-partial", "world-file", "metadata",     "retries"};
  return std::find(std::begin(kJobFields), std::end(kJobFields), name) != std::end(kJobFields);
}

struct OptionSpec {
  const char* longName;
  char shortName;  // 0 when none
  bool takesValue;
};

constexpr OptionSpec kOptions[] = {
    {"place", 0, true},        {"zoom", 0, true},           {"service", 0, true},
    {"size", 0, true},         {"output", 'o', true},       {"format", 0, true},
    {"url-template", 0, true}, {"wait-until", 0, true},     {"wait-for", 0, true},
    {"timeout", 0, true},      {"allow-partial", 0, false}, {"scale", 0, true},
    {"world-file", 0, false},  {"metadata", 0, false},      {"shard", 0, true},
    {"quiet", 'q', false},     {"help", 'h', false},        {"version", 0, false},
    {"report", 0, true},       {"resume", 0, false},        {"retries", 0, true},
    {"user-agent", 0, true},   {"pages-per-host", 0, true}, {"jobs", 'j', true},
};

// Pictures planned from an area, a sheet or a map scale (job/rule_book.h).
constexpr OptionSpec kAreaOptions[] = {
    {"bbox", 0, true},      {"width", 0, true},  {"height", 0, true},
    {"paper", 0, true},     {"dpi", 0, true},    {"landscape", 0, false},
    {"map-scale", 0, true}, {"margin", 0, true}, {"name-field", 0, true},
};

const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& o : kOptions)
    if (name == o.longName) return &o;
  for (const OptionSpec& o : kAreaOptions)
    if (name == o.longName) return &o;
  return nullptr;
}

const OptionSpec* FindShort(char c) {
  for (const OptionSpec& o : kOptions)
    if (o.shortName != 0 && o.shortName == c) return &o;
  return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<std::string>& sizeList) {
  CommandLine cl;
  if (args.empty()) throw EJobError("No command given: use \"capture\" or \"batch\" (see --help)");
  size_t i = 0;
  const std::string& first = args[0];
  if (first == "capture") {
    cl.command = Command::Capture;
    ++i;
  } else if (first == "batch") {
    cl.command = Command::Batch;
    ++i;
  } else if (first == "--help" || first == "-h") {
    cl.command = Command::Help;
    return cl;
  } else if (first == "--version") {
    cl.command = Command::Version;
    return cl;
  } else if (!first.empty() && first[0] == '-') {
    throw EJobError("The command comes first: \"capture\" or \"batch\", not \"" + first +
                    "\" (see --help)");
  } else {
    throw EJobError("Unknown command \"" + first + "\": use \"capture\" or \"batch\" (see --help)");
  }

  // Last value of each option, in the order given, and the positional arguments.
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown;  // the option as the user wrote it
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      shown = "--" + name;
      option = FindLong(name);
      if (eq != std::string::npos) inlineValue = arg.substr(eq + 1);
    } else {
      shown = arg.substr(0, 2);
      option = FindShort(arg[1]);
      if (arg.size() > 2) inlineValue = arg.substr(2);
    }
    if (!option) throw EJobError("Unknown option \"" + shown + "\" (see --help)");
    const std::string name = option->longName;
    if (name == "help") {
      cl.command = Command::Help;
      return cl;
    }
    if (name == "version") {
      cl.command = Command::Version;
      return cl;
    }
    if (!option->takesValue) {
      if (inlineValue) throw EJobError("The option " + shown + " takes no value");
      values[name] = "1";
      continue;
    }
    if (!inlineValue) {
      // The next argument is the value, even when it begins with "-" (a southern latitude).
      if (i + 1 >= args.size())
        throw EJobError("The option " + shown + " needs a value (see --help)");
      inlineValue = args[++i];
    }
    values[name] = *inlineValue;
  }

  auto has = [&](const char* name) { return values.count(name) != 0; };
  auto opt = [&](const char* name) -> std::string_view { return values.at(name); };
  // A whole number from `low` to `high`, or the option refused with `why`.
  auto count = [&](const char* name, int64_t low, int64_t high, const std::string& why) {
    const std::optional<int64_t> n = ParseInteger(opt(name));
    if (!n || *n < low || *n > high) Bad(std::string("--") + name, opt(name), why);
    return static_cast<int32_t>(*n);
  };

  if (has("shard") && cl.command != Command::Batch)
    throw EJobError("The option --shard works with \"batch\" only");
  if (cl.command == Command::Capture && !positional.empty())
    throw EJobError("Unexpected argument \"" + positional[0] +
                    "\": \"capture\" takes options only (see --help)");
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
    const size_t slash = s.find('/');
    const std::optional<int64_t> k =
        slash == std::string_view::npos ? std::nullopt : ParseInteger(s.substr(0, slash));
    const std::optional<int64_t> n =
        slash == std::string_view::npos ? std::nullopt : ParseInteger(s.substr(slash + 1));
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
  if (cl.command == Command::Capture) {
    if (!has("output")) throw EJobError("The option -o FILE is needed: where to write the picture");
    cl.job = BuildJob(jobValues, rules);
    return cl;
  }
  if (has("bbox"))
    throw EJobError("--bbox works with \"capture\"; a batch's job file takes a bbox column");
  if (!has("output")) throw EJobError("The option -o DIR is needed: the folder for the pictures");
  cl.jobsFile = positional[0];
  cl.outputDir = std::string(opt("output"));
  if (cl.outputDir.empty()) Bad("-o", cl.outputDir, "the output folder is empty");
  // The batch's defaults are checked now, before any job: each job's values go on top.
  jobValues.Erase("output");
  rules.batch = true;
  rules.defaultsOnly = true;
  cl.job = BuildJob(jobValues, rules);
  cl.jobValues = std::move(jobValues);
  return cl;
}

std::string VersionText() { return std::string("orvanta ") + ORV_VERSION; }

std::string HelpText(std::string_view program) {
  const std::string p(program.empty() ? "orvanta" : program);
  return "Usage: " + p + R"( capture --place PLACE -o FILE [options]
       )" +
         p + R"( batch JOBS -o DIR [options]
       )" +
         p + R"(                       (no arguments: the window)

Turns a web map into a picture file of an exact size, without a window or a display.

capture        one picture of PLACE, written to FILE
batch JOBS     one picture for each line of the CSV file JOBS ("-": standard input),
               written into the folder DIR; one failed job does not stop the others

Options (--opt=value and --opt value both work; -- ends the options):
  --place TEXT        a place name or a "lat,lon" pair in decimal degrees
  --zoom N            zoom level from 0 to 20 (default 10)
  --service S         china or global (default china); the URL templates come from
                      the settings file beside the program, as in the window
  --size WxH|NAME     picture size in pixels, such as 1920x1080, or a name of the size
                      list: QVGA, VGA, SVGA, XGA, 720P, 1080P (default 640x480); up to
                      32768 device pixels wide and 65536 high, 32768x32768 in all (a
                      large page is drawn and written in bands)
  -o, --output PATH   capture: the picture file; batch: the output folder
  --format F          png, jpg-high, jpg-middle, jpg-low, bmp (JPEG quality 85, 65,
                      45) or geotiff; without it the format follows the extension
                      (.png, .jpg, .jpeg, .bmp, .tif, .tiff), and a name without one
                      gets .png. A GeoTIFF carries its place on the map inside
                      (EPSG:3857) and needs a "lat,lon" place
  --url-template T    the map URL with %s for the place and %d for the zoom level,
                      instead of the service's template
  --wait-until W      when the picture is taken: quiet (default: the page has loaded,
                      no request has been open for a settle time, images are decoded
                      and the drawn frame has settled), load (the load event), or a
                      time after the load such as 1500ms
  --wait-for EXPR     also wait until the page's script expression EXPR is true, such as
                      a map library's loaded state (map.loaded() of a page's map);
                      without it, a service's own signal from the settings file
                      ([Maps] ChinaWaitFor=, GlobalWaitFor=) is waited for, if set
  --timeout S         seconds to wait for the page (default 60); a page that does not
                      get ready in time gives an error and no file
  --allow-partial     on timeout, write the picture anyway, warn and exit with 1
  --scale N           draw N device pixels per pixel (1 to 8): the picture is N*W x N*H
                      pixels of the same map area, with sharper lines and labels
  --world-file        also write a world file beside the picture (.pgw, .jgw, .bpw,
                      .tfw), a .prj with the Web Mercator (EPSG:3857) definition and
                      the <picture>.aux.xml where GDAL and QGIS read it. Needs
                      a "lat,lon" place. It assumes that the service draws a Web
                      Mercator world of 256 x 2^zoom pixels (times --scale) with
                      the picture centred on the place: the picture lands where
                      the map is when the service's page does so
  --metadata          add the place, zoom, service URL, size, scale, time and program
                      version as text chunks to a PNG, as a comment to a JPEG or as
                      the image description of a GeoTIFF;
                      without it the file is exactly what the window saves
  --shard K/N         batch: take only the jobs whose line number is K modulo N
  --bbox W,S,E,N      capture: the area WEST,SOUTH,EAST,NORTH in degrees (WGS 84),
                      exactly: the zoom and the scale are chosen (and told) so that
                      the picture shows it at the size asked, which then counts the
                      picture's pixels (default 640 wide); WEST > EAST crosses the
                      antimeridian
  --width N           the picture's width; with an area the height follows its shape
  --height N          the picture's height; with an area the width follows its shape
  --paper P           A5, A4, A3, A2, A1, A0, letter, legal or WxHmm: the picture is
                      the sheet at --dpi (portrait; --landscape turns it); with --bbox
                      the area fills the sheet
  --dpi N             write N dots per inch into the file (PNG, JPEG, BMP, GeoTIFF);
                      without it the file is what it was
  --map-scale N       with a "lat,lon" place, --paper (or --size) and --dpi: the zoom
                      and scale that make 1 cm on paper N cm on the ground there
  --margin P          the area grown by P percent of its size on each side (10%)
  --name-field F      GeoJSON batch: name each picture by the feature's property F
  --report FILE       write one line of JSON per job as it ends (JSON Lines; "-":
                      standard output): line, place, status (written, failed,
                      skipped), output, seconds, bytes, tries, error, warning
  --resume            skip a job whose picture exists already (reported as skipped;
                      its world files are written when asked for and missing): a
                      killed run started again takes only what is missing
  --retries N         try a job again up to N times (default 1, 0 to 10) on a fresh
                      page after a pause of 1 s, 2 s, 4 s...; only when it failed for a
                      reason that may pass: the page could not be fetched, the service
                      answered 408, 429 or 5xx, the page did not load in time, a part
                      of the map did not load, or the renderer died
  --user-agent TEXT   the HTTP User-Agent of the pages (default: [Maps] UserAgent= of
                      the settings file, else Orvanta/<version> (+org.orvanta.Orvanta;
                      Linux))
  --pages-per-host N  at most N pages loading at once from one host (default 2)
  -j, --jobs N        N pages loading at once in all (1 to 16; default: two a CPU
                      core, at most 8, as far as half the free memory holds them)
  -q, --quiet         no progress lines; errors are still printed
  -h, --help          this text
  --version           the program's version

The job file (batch) is CSV with a header line naming its columns in any order: place,
zoom, service, size, output, and bbox (instead of a place), paper and dpi. A missing
column or an empty cell takes the value of the command line. Quote a cell that holds a
comma ("Sanya, China"); a quote inside a quoted cell is written twice. Line numbers count every line of the file from 1, the header
being line 1, so the first job is line 2; --shard and the messages use them. An output
name stays inside DIR (no absolute names, no ".."); without an output column a job is
written as job<line>.png (or the --format's extension). A broken line is an error for
that job only.
A job file ending in .geojson or .json is a GeoJSON FeatureCollection: one picture per
feature of its bounding box (with --margin), the sharpest zoom at which it fits the
--width, --paper or --size at the batch's one --scale, centred; a point is centred at
--zoom. Pictures are named by --name-field (made safe and unique) or feature<N>; a
feature without a geometry fails alone, naming its number N (counted from 1, --shard too).

Exit status: 0 every picture was written, 1 some job failed (or a partial picture was
written with --allow-partial), 2 the command line or the job file's header is wrong.
Messages go to standard error; on a terminal the progress line shows the count and
the time left.

Examples:
  )" + p +
         R"( capture --place "Sanya, China" --zoom 12 --service global \
      --size 1920x1080 -o sanya.png
  )" + p +
         R"( capture --place 18.25,109.5 --zoom 14 --size 1080P --scale 2 \
      --world-file --format jpg-high -o sanya
  )" + p +
         R"( batch towns.csv -o out --size 1024x768 --service global
  )" + p +
         R"( capture --bbox 109.4,18.2,109.6,18.3 --width 4000 --world-file -o area.png
  )" + p +
         R"( capture --place 18.25,109.5 --paper A3 --landscape --dpi 300 \
      --map-scale 25000 -o sheet.png
  )" + p +
         R"( batch parcels.geojson -o atlas --width 1600 --margin 10% --name-field name
  )" + p +
         R"( batch towns.csv -o out --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT"
)";
}

}  // namespace orv::cli
