// The command line: `orvanta capture ...` for one picture and `orvanta batch JOBS -o DIR`
// for many. Parsing and checking only; the capture itself runs over the same road as the
// window. Every problem is reported as one ECommandLineError whose message names the
// option and the value, so the caller can print it and exit with kExitUsage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/area_options.h"
#include "common/errors.h"

namespace orv::cli {

// Exit codes.
inline constexpr int kExitAllWritten = 0;  // every picture asked for was written
inline constexpr int kExitSomeFailed = 1;  // at least one job failed (or was written partial)
inline constexpr int kExitUsage = 2;       // the command line or the job file header is wrong

class ECommandLineError : public Exception {
  using Exception::Exception;
};

enum class Command { Capture, Batch, Help, Version };
enum class Service { China, Global };
// GeoTiff is the command line's own: the window saves the first five.
enum class OutputFormat { Png, JpegHigh, JpegMiddle, JpegLow, Bmp, GeoTiff };
enum class WaitMode { Quiet, Load, Fixed };

// One picture to make.
struct JobOptions {
  std::string place;
  int32_t zoom = 10;
  Service service = Service::China;
  int32_t width = 640;
  int32_t height = 480;
  // The file to write; for a batch job the output folder joined with the job's name.
  std::string output;
  OutputFormat format = OutputFormat::Png;
  // Replaces the service's template from the settings file when set.
  std::optional<std::string> urlTemplate;
  double scale = 1.0;
  bool worldFile = false;
  bool metadata = false;
  // Dots per inch written into the file (--dpi); 0: none, and the file is what it was.
  int32_t dpi = 0;
};

// Jobs whose line number is `index` modulo `count`.
struct Shard {
  int32_t index = 0;
  int32_t count = 1;
};

struct CommandLine {
  Command command = Command::Help;
  // For capture: the job, with its output name and format settled. For batch: the values
  // that columns missing from the job file take (output and format are settled per job).
  JobOptions job;
  bool placeGiven = false;
  std::optional<OutputFormat> formatGiven;
  std::string jobsFile;   // batch: the CSV file ("-" is standard input)
  std::string outputDir;  // batch: where the pictures go
  Shard shard;
  WaitMode waitMode = WaitMode::Quiet;
  int32_t waitMs = 0;  // for WaitMode::Fixed
  double timeoutSeconds = 60.0;
  bool allowPartial = false;
  // A script expression of the page that must become true (such as a map library's
  // loaded state) before the picture is taken; empty: none.
  std::string waitFor;
  bool quiet = false;
  // --bbox, --paper, --dpi and the other options of pictures planned from an area.
  AreaOptions area;
  // Where each job's outcome goes as a line of JSON ("-": standard output); empty: nowhere.
  std::string reportFile;
  // A job whose picture already exists is skipped (pictures are only renamed into place,
  // so an existing one is whole).
  bool resume = false;
  // Further tries of a job that failed for a reason that may pass.
  int32_t retries = 1;
  // The HTTP User-Agent; empty: the settings file's, else the program's own.
  std::string userAgent;
  // Pages loading at once against one host (within the pages loading at once in all).
  int32_t pagesPerHost = 2;
  // Pages loading at once in all (--jobs); 0: chosen from the cores and the free memory.
  int32_t jobs = 0;
};

// The size names that --size and the job file's size column accept, in the size box's
// "Name(W*H)" form: the window's built-in list. The settings file may add its own.
const std::vector<std::string>& BuiltInSizeList();

// Parses the arguments after the program name. `sizeList` holds "Name(W*H)" entries whose
// names --size accepts. Raises ECommandLineError.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<std::string>& sizeList = BuiltInSizeList());

// The single pieces, also used for the job file's columns. Each raises ECommandLineError
// with a message that starts with `what` (the option or column) and names the value.
int32_t ParseZoom(std::string_view what, std::string_view text);
Service ParseService(std::string_view what, std::string_view text);
struct PictureSize {
  int32_t width;
  int32_t height;
};
// "WxH" (also "W*H") or a name of the size list (case ignored). Checks the limit of the
// engine at `scale` device pixels per pixel.
PictureSize ParsePictureSize(std::string_view what, std::string_view text,
                             const std::vector<std::string>& sizeList, double scale);
OutputFormat ParseFormat(std::string_view what, std::string_view text);
// Refuses a template whose result does not depend on the place (no %s) or whose
// directives do not fit a place and a zoom level.
void CheckUrlTemplate(std::string_view what, std::string_view text);

// ".png", ".jpg", ".bmp" or ".tif".
std::string FormatExtension(OutputFormat format);
// JPEG quality (85, 65, 45), 0 for PNG and BMP.
int FormatJpegQuality(OutputFormat format);
// Settles the file name and format of a picture: the format follows the name's extension
// (.png, .jpg, .jpeg, .bmp, .tif, .tiff, case ignored) unless `format` is given; a name without a
// picture extension gets the format's extension appended (PNG when neither says). An
// extension that names another format than `format` is refused.
struct OutputChoice {
  std::string name;
  OutputFormat format;
};
OutputChoice ChooseOutput(std::string_view what, const std::string& name,
                          std::optional<OutputFormat> format);

std::string ServiceName(Service service);  // "china", "global"

// Why --metadata does not go with a BMP picture.
inline constexpr const char* kBmpHasNoText =
    "a BMP file has no place for the provenance text; write PNG or JPEG";

// Refuses a GeoTIFF job whose place is not a "lat,lon" pair that Web Mercator can draw:
// the file carries where it lies on the map. Raises ECommandLineError starting with `what`.
void CheckGeoTiffPlace(std::string_view what, const JobOptions& job);

// Refuses a picture (of the page's device pixels at the job's scale) that its file format
// cannot hold: JPEG takes at most kMaxJpegSide pixels on a side, BMP at most 4 GiB of pixels. Raises ECommandLineError starting with `what`.
void CheckFormatLimits(std::string_view what, const JobOptions& job);

// The --help text; `program` is the name it was started as.
std::string HelpText(std::string_view program);
// "orvanta <version>"
std::string VersionText();

}  // namespace orv::cli
