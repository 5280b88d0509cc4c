/*
 * Turns a command line into a ParsedOptions, and renders the help and the manual's option section
 * from the same declarations. One table of options feeds a CLI11 parser with the commands capture,
 * batch, serve and help; the parser, the help, the man page and the list of option specs are all
 * read back from it, so a changed row changes them together. Parsing hands CLI11 the words
 * reversed, then either copies the given values out as plain text or rewrites CLI11's error into
 * an EJobError that says what to do next. No range or format of a value is checked here. Nothing
 * is shared between calls: each entry point builds a Grammar of its own, and the option pointers
 * it passes around live as long as that Grammar.
 */
#include "cli/option_parser.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "cli/pages_at_once.h"
#include "common/limits.h"
#include "job/job_error.h"

namespace orv::cli {

namespace {

// Which commands an option is declared on.
enum Commands : unsigned { kCapture = 1, kBatch = 2, kBoth = kCapture | kBatch, kServe = 4 };

// One row of the table. The same name may stand in two rows when their command masks do not
// overlap, as -o does (a FILE for capture, a DIR for batch); on one command CLI11 refuses a name
// declared twice.
struct OptionDecl {
  // A mask of Commands bits: kBoth | kServe is 3 | 4 = 7, which puts the option on all three
  // commands.
  unsigned commands;
  // A long name is required in each row: ParseOptions files the value under the first long name
  // and takes it without checking that there is one.
  const char* names;  // CLI11's form: "-o,--output"
  // A label that starts with "[" does more than change the help: Declare reads that first
  // character and lets the value be left out.
  const char* value;  // what the help calls the value; nullptr: a flag
  // Ends without a period, because ManOption adds one. A std::string rather than a literal, so
  // that a row can splice in the limits from the headers.
  std::string help;   // one paragraph, wrapped where it is shown
};

// Puts the limits' constants into the help texts, so that the numbers told there follow the
// constants when those change.
std::string N(int64_t n) { return std::to_string(n); }

// Every option of `capture` and `batch`, in the order the help lists them. The values stay
// text: the rule book reads them by the long name.
std::vector<OptionDecl> Options() {
  // The order of the rows is the order of declaration on each command, and so the order in the
  // help, in the man page and in CommandOptions.
  return {
      {kBoth, "--place", "PLACE",
       "a place name, or a \"lat,lon\" pair in decimal degrees (south and west are negative: "
       "--place -33.9,18.4)"},
      {kBoth, "--zoom", "N", "the zoom level, from 0 to 20 (default 10)"},
      {kBoth, "--service", "SERVICE",
       "china or global (default china); the URL templates come from the settings file, as "
       "in the window"},
      {kBoth, "--size", "SIZE",
       "the picture's size in pixels, WxH such as 1920x1080, or a name of the size list: QVGA, "
       "VGA, SVGA, XGA, 720P, 1080P (default 640x480). Up to " +
           N(kMaxBandedWidth) + " device pixels wide, " + N(kMaxBandedHeight) + " high and " +
           N(kMaxBandedWidth) + "x" + N(kMaxBandedWidth) +
           " in all: a large page is drawn and written in bands. A page that cannot be taken in "
           "parts at its --scale is drawn in one piece, up to " +
           N(kMaxSurfaceSide) + " device pixels a side"},
      {kCapture, "-o,--output", "FILE",
       "the picture file; its extension picks the format (see --format)"},
      {kBatch, "-o,--output", "DIR",
       "the folder the pictures go into (made when missing); a job's output name stays "
       "inside it. An atlas (a GeoJSON job file) whose -o ends in .pdf writes that one PDF "
       "instead, a page per feature, once its last page is taken; a feature that fails has "
       "no page, and is named"},
      {kBoth, "--format", "FORMAT",
       "png, jpg-high, jpg-middle, jpg-low (JPEG quality 85, 65, 45), bmp, geotiff, cog, "
       "cog-jpg, pdf or pdf-jpg-high, pdf-jpg-middle, pdf-jpg-low (a PDF whose map is a JPEG); "
       "without it the format follows the extension (.png, .jpg, .jpeg, .bmp, .tif, .tiff: "
       "geotiff, .pdf), and a name without one gets .png. A GeoTIFF carries its place on the "
       "map inside (EPSG:3857) and needs a \"lat,lon\" place; cog is a Cloud Optimized GeoTIFF "
       "(.tif: tiles of 512, deflate, overviews) that GIS programs read in ranges over HTTP, "
       "cog-jpg the same with JPEG tiles (quality 85). A PDF is one page of the picture's size "
       "at --dpi (96 when not given), its texts and overlays drawn as text and lines, and with "
       "a \"lat,lon\" place it is georeferenced (EPSG:3857); an atlas whose -o ends in .pdf "
       "writes one PDF with a page per feature"},
      {kBoth, "--url-template", "URL",
       "the map URL, with %s for the place and %d for the zoom level, instead of the service's "
       "template"},
      {kBoth, "--wait-until", "WHEN",
       "when the picture is taken: quiet (default: the page has loaded, no request has been "
       "open for a settle time, images are decoded and the drawn frame has settled), load (the "
       "load event), or a time after the load such as 1500ms"},
      {kBoth, "--wait-for", "EXPR",
       "also wait until the page's script expression EXPR is true, such as a map library's "
       "loaded state (map.loaded() of a page's map); without it, a service's own signal from "
       "the settings file ([Maps] ChinaWaitFor=, GlobalWaitFor=) is waited for, if set"},
      {kBoth, "--timeout", "SECONDS",
       "seconds each try of a job may take, its parts and bands included (default: 60 and "
       "one more for each million device pixels of the page; at most 86400); a page that does "
       "not get ready in time gives an error and no file"},
      {kBoth, "--allow-partial", nullptr,
       "on timeout, write the picture anyway, warn and exit with 1"},
      {kBoth, "--scale", "N",
       "draw N device pixels per pixel (1 to 8): the picture is N*W x N*H pixels of the same "
       "map area, with sharper lines and labels"},
      {kBoth, "--world-file", nullptr,
       "also write a world file beside the picture (.pgw, .jgw, .bpw, .tfw), a .prj with the "
       "Web Mercator (EPSG:3857) definition and the <picture>.aux.xml where GDAL and QGIS read "
       "it. Needs a \"lat,lon\" place. It assumes that the service draws a Web Mercator world "
       "of 256 x 2^zoom pixels (times --scale) with the picture centred on the place: the "
       "picture lands where the map is when the service's page does so"},
      {kBoth, "--metadata", nullptr,
       "add the place, zoom, service URL, size, scale, time and program version as text chunks "
       "to a PNG, as a comment to a JPEG or as the image description of a GeoTIFF; without it "
       "the file is exactly what the window saves"},
      {kBoth, "--title", "TEXT",
       "draw TEXT as the map's title in a band across the top of the picture, in type that "
       "keeps its size in print at --dpi (96 without it)"},
      {kBoth, "--attribution", "[TEXT]",
       "draw the map's attribution in the bottom right corner and write it into the file's "
       "metadata (a PNG's Copyright text, a JPEG comment, a GeoTIFF's description): TEXT, or "
       "without it the service's [Maps] ChinaAttribution= or GlobalAttribution= of the "
       "settings file, else the text of the page's own attribution control"},
      {kBoth, "--scale-bar", "[UNITS]",
       "draw a scale bar of a round length in the bottom left corner, true at the map's "
       "centre latitude: metric (the default: m and km) or imperial (ft and mi). Needs a "
       "\"lat,lon\" place or an area"},
      {kBoth, "--north-arrow", nullptr, "draw a north arrow in the top right corner"},
      {kBoth, "--overlay", "FILE",
       "draw the features of the GeoJSON file FILE over the map where they lie (Web "
       "Mercator): points as circles, lines, and polygons as outlines with a translucent "
       "fill, in the simplestyle properties stroke, stroke-width, stroke-opacity, fill, "
       "fill-opacity and marker-color where a feature has them; widths grow with --scale and "
       "--dpi. A file that cannot be read is refused before any page loads, naming the place "
       "in it. Needs a \"lat,lon\" place or an area"},
      {kBatch, "--outline-feature", nullptr,
       "GeoJSON batch: draw each feature over its own picture, as --overlay draws"},
      {kBatch, "--shard", "K/N",
       "take only the jobs whose line number is K modulo N (the header is line 1), such as "
       "0/4: each task of a scheduler takes its own share of a batch"},
      {kCapture, "--bbox", "W,S,E,N",
       "the area WEST,SOUTH,EAST,NORTH in degrees (WGS 84), exactly, instead of --place: the "
       "zoom and the scale are chosen (and told) so that the picture shows it at the size "
       "asked, which then counts the picture's pixels (default 640 wide); WEST > EAST crosses "
       "the antimeridian"},
      {kBoth, "--width", "N",
       "the picture's width in pixels; with an area the height follows its shape"},
      {kBoth, "--height", "N",
       "the picture's height in pixels; with an area the width follows its shape"},
      {kBoth, "--paper", "PAPER",
       "A6, A5, A4, A3, A2, A1, A0, letter, legal or WxHmm: the picture is the sheet at --dpi "
       "(portrait; --landscape turns it), laid out at its size (96 pixels an inch) and drawn at "
       "dpi/96 device pixels a pixel, so that the page prints at its size; an area shows whole "
       "on it at the sharpest zoom, centred"},
      {kBoth, "--dpi", "N",
       "write N dots per inch (1 to 10000) into the file (PNG, JPEG, BMP, GeoTIFF, COG); without "
       "it the file is what it was. A PDF's page is the picture at N dots per inch (96 without "
       "it). With --paper the page is also drawn at N/96 device pixels a pixel"},
      {kBoth, "--landscape", nullptr, "turn the --paper sheet on its side"},
      {kCapture, "--map-scale", "N",
       "with a \"lat,lon\" place, --paper (or --size) and --dpi: the zoom and scale that make "
       "1 cm on paper N cm on the ground there (a map scale of 1:N); on a sheet at the zoom "
       "nearest its true size"},
      {kBoth, "--margin", "PERCENT",
       "grow the area by PERCENT of its size on each side, such as 10%: the area asked for, or "
       "each feature of a GeoJSON batch"},
      {kBatch, "--name-field", "FIELD",
       "GeoJSON batch: name each picture by the feature's property FIELD (made safe as a file "
       "name, and unique)"},
      {kBoth, "--report", "FILE",
       "write one line of JSON per job as it ends (JSON Lines; \"-\": standard output): line, "
       "place, name, zoom, scale, area, status (written, failed, skipped), output (and "
       "output_bytes for a name that is not UTF-8), seconds, bytes, tries, error, warning; a "
       "regular file of its own, not the job file or a picture"},
      {kBoth, "--resume", nullptr,
       "skip a job whose picture exists already, whole and of the job's size (reported as "
       "skipped; its world files are written when asked for and missing; a killed run's "
       "temporary files are removed): a killed run started again takes only what is missing"},
      {kBoth, "--retries", "N",
       "try a job again up to N times (default 1, 0 to 10) on a fresh page after a pause of "
       "1 s, 2 s, 4 s...; only when it failed for a reason that may pass: the page could not "
       "be fetched, the service answered 408, 429 or 5xx, the page did not load in time, a "
       "part of the map did not load, or the renderer died"},
      {kBoth | kServe, "--user-agent", "TEXT",
       "the HTTP User-Agent of the pages (default: [Maps] UserAgent= of the settings file, "
       "else Orvanta/<version> (+org.orvanta.Orvanta; Linux))"},
      {kBoth | kServe, "--pages-per-host", "N",
       "at most N pages fetching at once from one host: pages with requests open to it "
       "(1 to 16, default 2)"},
      {kBoth | kServe, "-j,--jobs", "N",
       "N pages loading at once in all (1 to " + N(kMaxPagesAtOnce) +
           "; default: two a CPU core, at most " + N(kMostPagesAtOnce) +
           ", as far as half the free memory holds them)"},
      {kBoth, "-q,--quiet", nullptr, "no progress lines; errors are still printed"},
      {kServe, "--listen", "HOST:PORT",
       "the address to take requests on (default 127.0.0.1:8080; port 0 picks a free one, "
       "told as \"listening on http://HOST:PORT/\" on standard error once requests are taken)"},
      {kServe, "--allow-url", "PREFIXES",
       "let a request bring its own url-template when the map address it makes starts with one "
       "of these URL prefixes (separated by spaces or commas, such as https://tiles.example.org/); "
       "without it such a request is refused with 403"},
      {kServe, "--max-queue", "N",
       "requests waiting for a page at most (default 16, 0 to 10000); one more is answered 429 "
       "with Retry-After"},
      {kServe, "--timeout", "SECONDS",
       "the most seconds a request may take, its own timeout parameter capped by it (default "
       "60, at most 86400); past it the answer is 504"},
      {kServe, "--grace", "SECONDS",
       "on SIGTERM or SIGINT, take no new requests and give those under way this long to end "
       "(default 30, at most 86400); then exit 0"},
      {kServe, "--log", "FILE",
       "append the access log (one line a request: time, client, parameters, status, bytes, "
       "seconds) to FILE instead of standard error"},
      {kServe, "--token-file", "FILE",
       "answer only requests that carry \"Authorization: Bearer TOKEN\" with the token in FILE "
       "(its first line; a file that others may read is refused); /health stays open"},
      {kBoth, "--dry-run", nullptr,
       "check the options (and the job file) and tell what would be made, without loading a "
       "page or writing a file"},
  };
}

constexpr const char* kProgramAbout =
    "Turns a web map into a picture file of an exact size. With no arguments it opens its "
    "window; a command makes pictures without a window or a display.";
// Shown in the footer of the program, capture, batch and serve, and again as the opening of the
// man page's options.
constexpr const char* kConventions =
    "An option's value follows it (--zoom 12) or an equals sign (--zoom=12), and may begin "
    "with \"-\" (--place -33.9,18.4); short options go together (-qo map.png, -qj2); \"--\" "
    "ends the options.";
constexpr const char* kCaptureAbout =
    "one picture of PLACE (or of the area of --bbox), written to FILE";
constexpr const char* kBatchAbout =
    "one picture for each job of the file JOBS, written into the folder DIR; one failed job "
    "does not stop the others";
constexpr const char* kServeAbout =
    "an HTTP service that answers GET or POST /render with a picture, /plan with its plan, "
    "/health and /metrics; the request's parameters are the capture options' long names";
constexpr const char* kHelpAbout = "the help of COMMAND (capture, batch or serve), or this help";
// Used as the description of the JOBS argument, so it appears in batch's help, in the program's
// help and in the man page, and like the table's texts it ends without a period.
constexpr const char* kJobsHelp =
    "the job file: CSV, or GeoJSON when its name ends in .geojson or .json; \"-\": standard "
    "input. An option gives the value of every job whose file leaves it out";
// The paragraphs of batch's footer, which takes them by index: one added here shows up only after
// the footer in Grammar names it too.
constexpr const char* kJobFile[] = {
    "The job file is CSV with a header line naming its columns in any order: place, zoom, "
    "service, size, output, and bbox (instead of a place), paper and dpi. A missing column or "
    "an empty cell takes the value of the command line. Quote a cell that holds a comma "
    "(\"Sanya, China\"); a quote inside a quoted cell is written twice. Line numbers count "
    "every line of the file from 1, the header being line 1, so the first job is line 2; "
    "--shard and the messages use them. An output name stays inside DIR (no absolute names, "
    "no \"..\"); without an output column a job is written as job<line>.png (or the "
    "--format's extension). A broken line is an error for that job only.",
    "A job file ending in .geojson or .json is a GeoJSON FeatureCollection: one picture per "
    "feature of its bounding box (with --margin), the sharpest zoom at which it fits the "
    "--width, --paper or --size at the batch's one --scale, centred; a point is centred at "
    "--zoom. Pictures are named by --name-field (made safe and unique) or feature<N>; a "
    "feature without a geometry fails alone, naming its number N (counted from 1, --shard "
    "too).",
};
// The statuses 0, 1 and 2 are promised here as text; nothing in the parser sets them. Serve's
// footer leaves this paragraph out, since its own exit is told under --grace.
constexpr const char* kExitStatus =
    "Exit status: 0 every picture was written, 1 some job failed (or a partial picture was "
    "written with --allow-partial), 2 the command line, the job file's header or the settings "
    "file's "
    "map template or User-Agent is wrong. "
    "Messages go to standard error; on a terminal the progress line shows the count and the "
    "time left.";
// Each example after the program's name; a continued line is indented.
constexpr const char* kCaptureExamples[] = {
    "capture --place \"Sanya, China\" --zoom 12 --service global \\\n      --size 1920x1080 -o "
    "sanya.png",
    "capture --place 18.25,109.5 --zoom 14 --size 1080P --scale 2 \\\n      --world-file "
    "--format jpg-high -o sanya",
    "capture --bbox 109.4,18.2,109.6,18.3 --width 4000 \\\n      --world-file -o area.png",
    "capture --place 18.25,109.5 --paper A3 --landscape --dpi 300 \\\n      --map-scale 25000 "
    "-o sheet.png",
};
constexpr const char* kServeExamples[] = {
    "serve --listen 127.0.0.1:8080 --jobs 4",
    "serve --listen 0.0.0.0:8080 --token-file /etc/orvanta/token \\\n      --allow-url "
    "https://tiles.example.org/",
};
// The first one also appears in the program's own footer, picked by its index, so a new example
// put in front of it changes that help as well.
constexpr const char* kBatchExamples[] = {
    "batch towns.csv -o out --size 1024x768 --service global",
    "batch parcels.geojson -o atlas --width 1600 --margin 10% \\\n      --name-field name",
    "batch towns.csv -o out --resume \\\n      --shard "
    "\"$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT\"",
};

// Together with kNameColumn this leaves 80 - 26 = 54 characters for the description beside an
// option's name.
constexpr size_t kHelpWidth = 80;
constexpr size_t kNameColumn = 26;

// `text` broken into lines of at most `width` characters at its spaces.
std::string Wrap(std::string_view text, size_t width) {
  // Greedy filling: `line` collects words until the next one would not fit, then moves to `out`.
  // Only spaces separate words; a newline inside the text would count as part of a word and throw
  // the width off.
  std::string out, line;
  size_t start = 0;
  // The comparison includes text.size(), so an empty text or one that ends in a space makes one
  // last pass with an empty word, which adds nothing. After the last real word `start` is size + 1
  // and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    // Empty words come from doubled spaces; skipping them collapses a run of spaces into one.
    if (!word.empty()) {
      // The 1 is the space before the word. At width 54 a line of 50 takes a word of 3 (50 + 1 + 3
      // = 54), while a word of 4 starts a new line. The test for an empty line keeps a word longer
      // than the width from pushing out a blank line first: it stands whole on a line of its own.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out += line + "\n";
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    start = end + 1;
  }
  // The last line carries no newline, so callers put what they need after it.
  return out + line;
}

// The examples are not wrapped: a long one brings its own backslash, newline and indent, and
// breaking it elsewhere would spoil it for pasting into a shell.
std::string Examples(const std::string& program, const std::vector<const char*>& examples) {
  std::string out = "Examples:";
  for (const char* e : examples) out += "\n  " + program + " " + e;
  return out;
}

// Wraps each paragraph by itself and puts a blank line between two, none before the first or after
// the last.
std::string Paragraphs(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (const std::string& p : paragraphs) out += (out.empty() ? "" : "\n\n") + Wrap(p, kHelpWidth);
  return out;
}

// The options of the program itself and of its commands, each listed once: those that
// capture and batch declare alike, and those of one command (or declared differently).
struct Sections {
  // Pointers into the App the sections were made from, not copies: they must not outlive its
  // Grammar.
  std::vector<const CLI::Option*> program, both, capture, batch, serve;
  // Held apart because the lists take only options with a dash, and because a positional argument
  // is printed differently from them.
  const CLI::Option* jobs = nullptr;
};

// Compares what the user would read, not the objects, since capture and batch hold separate Option
// objects even for a shared row. --zoom matches on both; -o does not, its label being FILE on one
// and DIR on the other, so it is listed under each command.
bool SameOption(const CLI::Option* a, const CLI::Option* b) {
  return a->get_name(false, true) == b->get_name(false, true) &&
         a->get_option_text() == b->get_option_text() &&
         a->get_description() == b->get_description();
}

// Sorts the options by comparing capture's list with batch's, in the order they were declared. It
// relies on the commands being named "capture", "batch" and "serve" and on batch having its JOBS
// argument, as Grammar declares them; CLI11 throws when one is not found.
Sections SectionsOf(const CLI::App* top) {
  Sections s;
  const CLI::App* capture = top->get_subcommand("capture");
  const CLI::App* batch = top->get_subcommand("batch");
  // The program keeps its own -h here, unlike the commands below, so the combined help shows that
  // flag once.
  s.program = top->get_options([](const CLI::Option* o) { return o->nonpositional(); });
  const auto listed = [](const CLI::App* app) {
    return app->get_options(
        [app](const CLI::Option* o) { return o->nonpositional() && o != app->get_help_ptr(); });
  };
  // Kept in a variable because it is searched once for each option of capture and then walked for
  // batch's own.
  const std::vector<const CLI::Option*> ofBatch = listed(batch);
  const auto inBatch = [&](const CLI::Option* o) {
    return std::any_of(ofBatch.begin(), ofBatch.end(),
                       [o](const CLI::Option* b) { return SameOption(o, b); });
  };
  // --zoom finds its equal in batch and goes to `both`; --bbox and capture's form of -o find none
  // and go to `capture`.
  for (const CLI::Option* o : listed(capture)) (inBatch(o) ? s.both : s.capture).push_back(o);
  // Must follow the loop above, which fills `both`. Those entries are capture's objects, so
  // batch's options are matched by content; comparing pointers would put the shared ones into
  // `batch` a second time.
  for (const CLI::Option* o : ofBatch)
    if (std::none_of(s.both.begin(), s.both.end(),
                     [o](const CLI::Option* b) { return SameOption(o, b); }))
      s.batch.push_back(o);
  s.jobs = batch->get_option("JOBS");
  // Serve's options are taken whole, without a comparison, so one it shares with the other
  // commands, such as --jobs, stands in this section too.
  s.serve = listed(top->get_subcommand("serve"));
  return s;
}

// GNU's look ("-o, --output FILE", long-only options indented to the long names), the
// usage lines of each command, descriptions wrapped to the terminal's 80 columns, and the
// program's help listing every option once.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    column_width(kNameColumn);
    // Renames the heading that CLI11's make_positionals prints above JOBS and COMMAND.
    label("Positionals", "Arguments");
  }

  // Usage lines after the program's name, by command ("" for the program).
  std::map<std::string, std::vector<std::string>> usage;

  // Builds the page from top to bottom: usage, description, positional arguments, options, footer.
  // An App without a parent is the program, whose page also lists the commands and the options of
  // capture, batch and serve by section.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string out = make_usage(app, name);
    out += "\n" + Wrap(app->get_description(), kHelpWidth) + "\n";
    out += make_positionals(app);
    if (app->get_parent() != nullptr) {
      out += make_groups(app, mode);
    } else {
      out += make_subcommands(app, mode);
      out += make_groups(app, mode);
      const Sections s = SectionsOf(app);
      out += make_group("Options of capture and batch", false, s.both);
      out += make_group("Options of capture only", false, s.capture);
      // Written by hand instead of with make_group, which takes one positional flag for a whole
      // group, while this section starts with the positional JOBS and goes on with ordinary
      // options.
      out += "\nOptions of batch only:\n" + make_option(s.jobs, true);
      for (const CLI::Option* o : s.batch) out += make_option(o, false);
      out += make_group("Options of serve", false, s.serve);
    }
    return out + "\n" + make_footer(app);
  }

  // Prints one line per entry of `usage`, the later ones indented by the seven characters of
  // "Usage: ". The name passed in already includes the command, as in "orvanta batch", so a
  // command's entries hold only what follows it.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    const std::string key = app->get_parent() == nullptr ? "" : app->get_name();
    std::string out;
    // at() throws for a key that is not there: a new command needs an entry in the map that
    // Grammar fills, or its help fails.
    for (const std::string& tail : usage.at(key))
      out += (out.empty() ? "Usage: " : "       ") + name + " " + tail + "\n";
    return out;
  }

  // Each name is added with a trailing ", " and the last two characters are cut at the end: "-o,
  // --output, " becomes "-o, --output". CLI11 then adds the value's label.
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    if (positional) return opt->get_name(true, false);
    std::string names;
    for (const std::string& s : opt->get_snames()) names += "-" + s + ", ";
    // Four spaces are as wide as "-o, ", which lines up an option without a short name with the
    // long names above and below it.
    if (names.empty()) names = "    ";
    for (const std::string& l : opt->get_lnames()) names += "--" + l + ", ";
    return names.substr(0, names.size() - 2);
  }

  std::string make_option_desc(const CLI::Option* opt) const override {
    return Wrap(opt->get_description(), kHelpWidth - kNameColumn);
  }

  // Gives the list of commands the same columns as the options, 26 for the name and 54 for the
  // wrapped description.
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_name(),
                             Wrap(sub->get_description(), kHelpWidth - kNameColumn), kNameColumn);
    return out.str();
  }
};

// The program, its commands and their options, declared once.
struct Grammar {
  // Owns the commands and options that the pointers below refer to; they are valid for as long as
  // this object lives.
  CLI::App app;
  CLI::App* capture;
  CLI::App* batch;
  CLI::App* serve;
  CLI::App* help;
  // The word after "help". Its count tells whether one was given, and ParseOptions checks which
  // word it is.
  CLI::Option* helpTopic;

  explicit Grammar(const std::string& program) : app(kProgramAbout, program) {
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->usage = {
        {"",
         {"capture --place PLACE -o FILE [options]", "batch JOBS -o DIR [options]",
          "serve [--listen HOST:PORT] [options]", "help [COMMAND]", "-h | -V"}},
        {"capture", {"--place PLACE -o FILE [options]", "--bbox W,S,E,N -o FILE [options]"}},
        {"batch", {"JOBS -o DIR [options]"}},
        {"serve", {"[--listen HOST:PORT] [options]"}},
        {"help", {"[COMMAND]"}},
    };
    // Must come before the commands are added, because CLI11 hands the formatter down to a
    // subcommand at the moment it is made. HelpText asks the command itself for its formatter and
    // relies on getting this one, with its usage lines.
    app.formatter(formatter);
    // Declared again after the others, so that each help lists it last; the commands made
    // meanwhile inherit none.
    app.set_help_flag();
    // One command; a word after it that names another is that command's argument.
    app.require_subcommand(0, 1);
    capture = app.add_subcommand("capture", kCaptureAbout);
    batch = app.add_subcommand("batch", kBatchAbout);
    serve = app.add_subcommand("serve", kServeAbout);
    help = app.add_subcommand("help", kHelpAbout);
    // Not marked as required: a batch without a job file parses and leaves the list of positionals
    // empty, for the caller to notice. A second file is more than it takes and ends in
    // RefuseExtra.
    batch->add_option("JOBS")->description(kJobsHelp);
    helpTopic = help->add_option("COMMAND")->description("capture, batch or serve");
    // A row is declared once on each command whose bit it has. This runs before the help flags are
    // set, which puts -h after the options in a command's list.
    for (const OptionDecl& d : Options())
      for (CLI::App* command : {capture, batch, serve})
        if (d.commands & (command == capture ? kCapture : command == batch ? kBatch : kServe))
          Declare(*command, d);
    for (CLI::App* command : {capture, batch, serve, help}) {
      command->group("Commands");
      command->set_help_flag("-h,--help", "print this help and exit");
    }
    app.set_help_flag("-h,--help", "print the help and exit; after a command, that command's help");
    // Caught where the parse is called: the version is printed by the caller.
    app.set_version_flag("-V,--version", std::string(), "print the program's version and exit");

    const std::string p = program;
    // The examples are picked by index, the first and third of capture and the first of batch, so
    // reordering those arrays changes what the program's help shows.
    app.footer(
        Paragraphs({kConventions, kExitStatus, "The job file's format: " + p + " help batch."}) +
        "\n\n" + Examples(p, {kCaptureExamples[0], kCaptureExamples[2], kBatchExamples[0]}));
    capture->footer(Paragraphs({kConventions, kExitStatus}) + "\n\n" +
                    Examples(p, {std::begin(kCaptureExamples), std::end(kCaptureExamples)}));
    // The one help page that explains the job file's format; the program's footer sends the reader
    // here.
    batch->footer(Paragraphs({kJobFile[0], kJobFile[1], kConventions, kExitStatus}) + "\n\n" +
                  Examples(p, {std::begin(kBatchExamples), std::end(kBatchExamples)}));
    serve->footer(Paragraphs({kConventions}) + "\n\n" +
                  Examples(p, {std::begin(kServeExamples), std::end(kServeExamples)}));
  }

  // Puts one row on one command. No variable is bound to the option, so CLI11 keeps the words it
  // was given and ParseOptions reads them back as text.
  static void Declare(CLI::App& command, const OptionDecl& d) {
    CLI::Option* o = d.value ? command.add_option(d.names) : command.add_flag(d.names);
    o->description(d.help);
    if (d.value && d.value[0] == '[') {
      // A value that may be left out ("--scale-bar", "--scale-bar imperial"): a word that
      // follows is taken unless it is an option. Without one the value is empty.
      o->option_text(d.value)->expected(0, 1)->multi_option_policy(
          CLI::MultiOptionPolicy::TakeLast);
    } else if (d.value) {
      // Exactly one value, taken whatever it begins with (a southern latitude, "-" for
      // standard output); a repeated option counts with its last value.
      o->option_text(d.value)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      // Makes CLI11 refuse a value tied to a flag, such as --quiet=no, instead of reading it as
      // switching the flag off; RefuseMismatch then says that the option takes no value.
      o->disable_flag_override();
    }
  }
};

// Damerau-Levenshtein distance (adjacent swaps count one), for "did you mean".
size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
  // row and column stand for the empty prefix, so empty words need no special case.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Reaching an empty word from i characters takes i deletions, and the next loop is the same for
  // insertions.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of deleting a character, inserting one, or moving on diagonally, which is
      // free when the two characters are equal and costs 1 as a replacement.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours in swapped order cost one step from before the pair: "--sclae" is 1 away
      // from "--scale", not 2. The bounds on i and j keep the look two characters back inside the
      // table.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The closest of `names` to `word`, when it is close enough to be a slip of the fingers.
std::string Closest(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  // One more than the largest distance accepted, so a name three or more edits away is not
  // suggested.
  size_t bestDistance = 3;
  for (const std::string& name : names) {
    const size_t d = Distance(word, name);
    // Allows one edit for each three characters of the name, dashes included: "--zoom" (6)
    // tolerates two, "help" (4) one, so "hlpe", two edits away, gets no suggestion. The strict
    // comparison keeps the earlier of two equally close names.
    if (d < bestDistance && d * 3 <= name.size()) {
      best = name;
      bestDistance = d;
    }
  }
  // Empty when no name was close enough; the callers then leave out "did you mean".
  return best;
}

// The names are given their dashes back, so that they compare directly with the word the user
// typed. Short names are left out, being too short to guess by distance.
std::vector<std::string> LongNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app->get_options())
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  return names;
}

// "--zoom=3" and "-qx" as the user meant the option: "--zoom", "-q".
std::string OptionWord(const std::string& word) {
  // Without an "=", find gives npos and substr returns the whole word.
  if (word.starts_with("--")) return word.substr(0, word.find('='));
  return word.substr(0, 2);
}

// A lone "-" is not an option, since it stands for standard input or output. A negative number is
// one by this test, so the word "-33.9,18.4" left over without its --place is reported as an
// option.
bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Where the help of the command being parsed is, for the messages.
std::string HelpHint(const Grammar& g) {
  // The commands met so far, which CLI11 keeps even when the parse ended in an exception. The
  // grammar permits one at most, so the front one is the command.
  const std::vector<CLI::App*> parsed = g.app.get_subcommands();
  return parsed.empty() || parsed.front() == g.help
             ? "see orvanta help"
             : "see orvanta help " + parsed.front()->get_name();
}

// The message for the first word that no declaration took.
[[noreturn]] void RefuseExtra(const Grammar& g, const std::vector<std::string>& args) {
  // Works in three steps: find the first leftover word in the order typed, decide whether it
  // belongs to the program or to a command, then pick the message for a plain word or for an
  // option.
  const std::vector<CLI::App*> parsed = g.app.get_subcommands();
  const CLI::App* command = parsed.empty() ? nullptr : parsed.front();
  // Left over before the command (or past its "--"), and within it.
  const std::vector<std::string> ofProgram = g.app.remaining(false);
  // Without a command both lists are the same, which lets the search below treat the two cases
  // alike.
  const std::vector<std::string> ofCommand = command ? command->remaining(false) : ofProgram;
  // Looks for the word a second time with a NUL at its end, because ParseOptions marks words such
  // as "--foo=" that way before parsing, while `args` holds them unmarked.
  const auto in = [](const std::vector<std::string>& words, const std::string& arg) {
    return std::find(words.begin(), words.end(), arg) != words.end() ||
           std::find(words.begin(), words.end(), arg + '\0') != words.end();
  };
  // The first of them as given; "--" itself stays among them when it ended the options.
  bool afterOptions = false;
  std::string word;
  // Walks the user's own words because the two leftover lists do not tell which of their entries
  // came first on the command line.
  for (const std::string& arg : args) {
    if (arg == "--") {
      afterOptions = true;
    } else if (in(ofProgram, arg) || in(ofCommand, arg)) {
      word = arg;
      // A word the program itself could not place stood before the command, so the message must
      // not speak of the command. After "--" this does not hold: such a word can be left with the
      // program although it follows the command, and the command is kept.
      if (!afterOptions && in(ofProgram, arg)) command = nullptr;
      break;
    }
  }
  const std::string hint = command && command != g.help ? "see orvanta help " + command->get_name()
                                                        : std::string("see orvanta help");
  // The fallback when no typed word matches a leftover one, so that the function still ends in a
  // message.
  if (word.empty()) throw EJobError("Unexpected arguments (" + hint + ")");
  // A word after "--" counts as an argument even when it begins with a dash.
  if (!LooksLikeOption(word) || afterOptions) {
    if (!command) {
      // With no command before it, a plain word is taken for a mistyped command: "captur" is one
      // edit from "capture" and brings that suggestion.
      const std::string guess = Closest(word, {"capture", "batch", "serve", "help"});
      throw EJobError("Unknown command \"" + word +
                      "\": the commands are capture, batch, serve and help (" +
                      (guess.empty() ? "" : "did you mean " + guess + "? ") + hint + ")");
    }
    const std::string takes = command == g.batch  ? "takes one job file"
                              : command == g.help ? "takes one command"
                                                  : "takes options only";
    throw EJobError("Unexpected argument \"" + word + "\": \"" + command->get_name() + "\" " +
                    takes + " (" + hint + ")");
  }
  // From here on the word is an option. The checks go from the most specific explanation to the
  // least, the last being an unknown name with a guess.
  const std::string option = OptionWord(word);
  const auto declaredOn = [&](const CLI::App* c) {
    return c->get_option_no_throw(option) != nullptr;
  };
  // An option written too early, as in "--zoom 12 capture", is known but misplaced, and the
  // message asks for the command first.
  if (!command) {
    if (declaredOn(g.capture) || declaredOn(g.batch))
      throw EJobError("The command comes first: \"capture\" or \"batch\", not \"" + word + "\" (" +
                      hint + ")");
  } else if (g.app.get_option_no_throw(option) != nullptr) {
    // Reached by an option of the program itself, such as --version after "capture".
    throw EJobError("The option " + option + " comes before the command: orvanta " + option);
  } else if (command != g.help) {
    // Looks for the option on the other commands: --shard given to capture is answered with
    // "batch". The help command is left out of this check, as its user gave no command to compare
    // with.
    for (const CLI::App* other : {g.capture, g.batch, g.serve})
      if (other != command && declaredOn(other))
        throw EJobError("The option " + option + " works with \"" + other->get_name() +
                        "\" only (" + hint + ")");
  }
  // Guesses come from the command's own options, so that a suggestion can be used where the word
  // stood.
  std::vector<std::string> names = LongNames(command ? command : &g.app);
  // Before a command an option could have been meant for several of them, so their names join the
  // program's. Names that occur twice do no harm, as Closest keeps the first of equals.
  if (!command)
    for (const CLI::App* c : {g.capture, g.batch, g.serve})
      for (const std::string& n : LongNames(c)) names.push_back(n);
  // Short options get no guess, since almost any other letter would be one edit away.
  const std::string guess = option.starts_with("--") ? Closest(option, names) : std::string();
  throw EJobError("Unknown option \"" + option + "\" (" +
                  (guess.empty() ? "" : "did you mean " + guess + "? ") + hint + ")");
}

// The option an ArgumentMismatch is about: CLI11 starts its message with the option's name
// ("--zoom: 1 required ...") or, for a flag given a value, its bare name ("quiet was given
// a disallowed flag override").
[[noreturn]] void RefuseMismatch(const Grammar& g, const CLI::ArgumentMismatch& e) {
  const std::string message = e.what();
  // Stops at the first colon or space, whichever comes first, which cuts both forms of the message
  // right: "--zoom: 1 required" gives "--zoom" and "quiet was given" gives "quiet".
  std::string name = message.substr(0, message.find_first_of(": "));
  // Gives a bare name its dashes back: "q" becomes "-q" and "quiet" becomes "--quiet".
  if (!name.starts_with("-")) name = (name.size() == 1 ? "-" : "--") + name;
  const std::string hint = " (" + HelpHint(g) + ")";
  if (message.find("flag override") != std::string::npos)
    throw EJobError("The option " + name + " takes no value" + hint);
  // The other mismatch is a value that is not there, as when "capture --zoom" ends the line.
  throw EJobError("The option " + name + " needs a value" + hint);
}

// Compares pointers, so the command must come from this same Grammar. The help command, and
// whatever is none of the three, gives Help.
Command TopicOf(const CLI::App* command, const Grammar& g) {
  if (command == g.capture) return Command::Capture;
  if (command == g.batch) return Command::Batch;
  if (command == g.serve) return Command::Serve;
  return Command::Help;
}

}  // namespace

// Returns the command with its values as text, keyed by long name without dashes. An option that
// was not given has no entry, which keeps it distinct from one given an empty value. Requests for
// help or the version return early without values, and a command line that CLI11 cannot take ends
// in an EJobError.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  if (args.empty())
    throw EJobError("No command given: use \"capture\", \"batch\" or \"serve\" (see orvanta help)");
  Grammar g("orvanta");
  // CLI11 reads "--opt=" as "--opt" and takes the next word as the value; a NUL (which no
  // argument holds) marks the empty value given, and is taken out of every value again.
  std::vector<std::string> words;
  // CLI11's parse of a vector takes the words from its back, so they are handed over reversed:
  // capture --zoom 3 goes in as 3, --zoom, capture.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    words.push_back(*it);
    // Marks a word whose first "=" is its last character: "--title=" is marked, "--title=a=" is
    // not. The size test leaves "--=" alone, which has no name. A word of this shape may also be
    // the value of another option, which is why values are unmarked wherever they are read.
    if (it->size() > 3 && it->starts_with("--") && it->find('=') == it->size() - 1)
      words.back() += '\0';
  }
  const auto unmarked = [](std::string s) {
    std::erase(s, '\0');
    return s;
  };

  ParsedOptions parsed;
  try {
    // CLI11 reports help and version requests as exceptions too. All the types caught here derive
    // from CLI::Error, so the handler for that base has to stay last or it would take them first.
    g.app.parse(words);
  } catch (const CLI::CallForHelp&) {
    // A command seen before -h picks the topic: "capture -h" gives capture's help, "-h" alone the
    // program's.
    const std::vector<CLI::App*> commands = g.app.get_subcommands();
    parsed.command = Command::Help;
    parsed.helpTopic = commands.empty() ? Command::Help : TopicOf(commands.front(), g);
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.command = Command::Version;
    return parsed;
  } catch (const CLI::ExtrasError&) {
    // Gets `args`, not `words`: the message needs the words in the order typed and without the NUL
    // marks. The function does not return, so no half-filled result gets out of here.
    RefuseExtra(g, args);
  } catch (const CLI::ArgumentMismatch& e) {
    RefuseMismatch(g, e);
  } catch (const CLI::Error& e) {
    // CLI11's own text serves for the remaining errors, with the place of the help added.
    throw EJobError(std::string(e.what()) + " (" + HelpHint(g) + ")");
  }

  // The grammar accepts zero commands, so a parse that succeeds may still have found none.
  const std::vector<CLI::App*> commands = g.app.get_subcommands();
  if (commands.empty())
    throw EJobError("No command given: use \"capture\", \"batch\" or \"serve\" (see orvanta help)");
  CLI::App* command = commands.front();
  if (command == g.help) {
    parsed.command = Command::Help;
    // The last result is used, and the text stays empty when no word followed "help".
    const std::string topic = g.helpTopic->count() ? unmarked(g.helpTopic->results().back()) : "";
    if (topic == "capture") {
      parsed.helpTopic = Command::Capture;
    } else if (topic == "batch") {
      parsed.helpTopic = Command::Batch;
    } else if (topic == "serve") {
      // An absent or empty topic and the word "help" match none of these branches and leave
      // helpTopic as ParsedOptions starts it.
      parsed.helpTopic = Command::Serve;
    } else if (!topic.empty() && topic != "help") {
      throw EJobError("Unknown command \"" + topic +
                      "\": the commands are capture, batch, serve and help (see orvanta help)");
    }
    return parsed;
  }
  parsed.command = TopicOf(command, g);
  parsed.helpTopic = parsed.command;
  // Goes through the options as declared, not as typed, so the positionals and values do not
  // depend on the order of the options on the command line.
  for (const CLI::Option* o : command->get_options()) {
    if (o->count() == 0) continue;
    if (o->get_positional()) {
      for (const std::string& r : o->results()) parsed.positional.push_back(unmarked(r));
    } else if (o != command->get_help_ptr()) {
      // The key is the first long name, so "-j 4" and "--jobs=4" both fill "jobs". A flag, which
      // can take no value, is stored as "1"; an optional value left out, as in a bare --scale-bar,
      // as an empty string; otherwise the last value counts, so --zoom 3 --zoom=5 gives "5".
      parsed.values[o->get_lnames().front()] = o->get_expected_max() == 0 ? "1"
                                               : o->results().empty()
                                                   ? std::string()
                                                   : unmarked(o->results().back());
    }
  }
  return parsed;
}

// The program's name is a parameter so that usage lines and examples show it as the caller wants;
// an empty one becomes "orvanta". A topic other than the three commands gives the program's page.
std::string HelpText(std::string_view program, Command topic) {
  const std::string name(program.empty() ? "orvanta" : program);
  Grammar g(name);
  const CLI::App* app = topic == Command::Capture ? g.capture
                        : topic == Command::Batch ? g.batch
                        : topic == Command::Serve ? g.serve
                                                  : &g.app;
  // The command's name is joined to the program's here because make_usage prints the name it is
  // given in front of each usage line.
  return app->get_formatter()->make_help(app, app == &g.app ? name : name + " " + app->get_name(),
                                         CLI::AppFormatMode::Normal);
}

namespace {

// Text for a roff line: backslashes and minus signs escaped, a leading period or quote kept
// from being read as a request.
std::string Roff(std::string_view text) {
  // Expects a single line of text: only its very first character is guarded, and a newline inside
  // would start a line that roff could read as a request.
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      // \e prints a backslash; a bare one would begin a roff escape and swallow what follows.
      out += "\\e";
    } else if (c == '-') {
      // A plain hyphen may be typeset as a typographic one, which breaks an option copied from the
      // page or searched for in it; \- stays a minus sign.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // \& prints nothing but keeps the period or quote from being the line's first character: ".pgw"
  // becomes "\&.pgw".
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// Writes one .TP entry: the names as the tag line, then the description as one long line that roff
// fills itself. The output option of capture gets the tag "\fB\-o\fR, \fB\-\-output\fR
// \fIFILE\fR", with names in bold and the value in italics.
std::string ManOption(const CLI::Option* o) {
  std::string names;
  if (o->get_positional()) {
    names = "\\fI" + Roff(o->get_name(true, false)) + "\\fR";
  } else {
    for (const std::string& s : o->get_snames())
      names += (names.empty() ? "" : ", ") + std::string("\\fB\\-") + Roff(s) + "\\fR";
    for (const std::string& l : o->get_lnames())
      names += (names.empty() ? "" : ", ") + std::string("\\fB\\-\\-") + Roff(l) + "\\fR";
    // A flag has no value label, so its tag ends after the names.
    if (!o->get_option_text().empty()) names += " \\fI" + Roff(o->get_option_text()) + "\\fR";
  }
  return ".TP\n" + names + "\n" + Roff(o->get_description()) + ".\n";
}

}  // namespace

// Gives the same sections as the program's help, made by the same SectionsOf, with JOBS again at
// the head of batch's own options. The Grammar has to stay in scope until the end, since the
// sections point into it.
std::string ManPageOptions() {
  Grammar g("orvanta");
  const Sections s = SectionsOf(&g.app);
  std::string out = ".SH OPTIONS\n" + Roff(kConventions) + "\n";
  for (const CLI::Option* o : s.program) out += ManOption(o);
  out += ".SS \"Options of capture and batch\"\n";
  for (const CLI::Option* o : s.both) out += ManOption(o);
  out += ".SS \"Options of capture only\"\n";
  for (const CLI::Option* o : s.capture) out += ManOption(o);
  out += ".SS \"Options of batch only\"\n" + ManOption(s.jobs);
  for (const CLI::Option* o : s.batch) out += ManOption(o);
  out += ".SS \"Options of serve\"\n";
  for (const CLI::Option* o : s.serve) out += ManOption(o);
  return out;
}

// Describes a command's options by long name without dashes, whether it is a flag, and its value
// label. The names and the flag test are those ParseOptions uses, so they match the keys of its
// values. JOBS and the help flag are left out; a command other than capture, batch and serve gives
// the program's own options.
std::vector<OptionSpec> CommandOptions(Command command) {
  Grammar g("orvanta");
  const CLI::App* app = command == Command::Capture ? g.capture
                        : command == Command::Batch ? g.batch
                        : command == Command::Serve ? g.serve
                                                    : &g.app;
  std::vector<OptionSpec> specs;
  for (const CLI::Option* o : app->get_options())
    if (o->nonpositional() && o != app->get_help_ptr() && !o->get_lnames().empty())
      specs.push_back({o->get_lnames().front(), o->get_expected_max() == 0, o->get_option_text()});
  return specs;
}

}  // namespace orv::cli
