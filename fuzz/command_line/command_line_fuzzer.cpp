// The command line on arbitrary arguments: the bytes split at NUL bytes (which no argument
// can hold) are the arguments after the program name. A command line is either refused
// with an EJobError that says why, or accepted with a job the runner can carry
// out as it is: every value within its limits and the output a picture file's name.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "capture/jpeg_writer.h"
#include "capture/world_file.h"
#include "cli/command_line.h"
#include "common/errors.h"
#include "common/limits.h"
#include "mapview/url_format.h"

namespace {

using namespace orv;
using namespace orv::cli;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Size lists such as a settings file may hold: an empty size, one past the limits, a
// name that stands for two sizes.
const std::vector<std::string> kOddSizeList = {
    "Tiny(1*1)",    "Zero(0*0)",         "Huge(40000*10)", "Twice(10*10)",
    "twice(20*20)", "Banner(32768*100)", "(320*200)",      "Negative(-5*10)"};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EndsWith(const std::string& name, std::string_view ext) { return Lower(name).ends_with(ext); }

bool HasExtensionOf(const std::string& name, OutputFormat format) {
  switch (format) {
    case OutputFormat::Png:
      return EndsWith(name, ".png");
    case OutputFormat::Bmp:
      return EndsWith(name, ".bmp");
    case OutputFormat::GeoTiff:
      return EndsWith(name, ".tif") || EndsWith(name, ".tiff");
    default:
      return EndsWith(name, ".jpg") || EndsWith(name, ".jpeg");
  }
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

void CheckAccepted(const CommandLine& cl) {
  if (cl.command == Command::Help || cl.command == Command::Version) return;
  const Job& job = cl.job;
  Check(job.zoom >= 0 && job.zoom <= 20);
  Check(std::isfinite(job.scale) && job.scale >= 1 && job.scale <= 8);
  Check(job.width >= 1 && job.height >= 1);
  Check(PictureSizeFits(job.width, job.height, job.scale, TCaptureRoad::CommandLine));
  Check(cl.job.readiness.timeoutSeconds > 0 && cl.job.readiness.timeoutSeconds <= 86400);
  if (cl.job.readiness.mode == WaitMode::Fixed)
    Check(cl.job.readiness.waitMs >= 0 && cl.job.readiness.waitMs <= cl.job.readiness.timeoutSeconds * 1000);
  if (cl.formatGiven && cl.command == Command::Capture) Check(job.format == *cl.formatGiven);

  if (cl.command == Command::Batch) {
    Check(!cl.outputDir.empty());
    Check(cl.shard.count >= 1 && cl.shard.index >= 0 && cl.shard.index < cl.shard.count);
    return;
  }
  Check(!Blank(job.place));
  Check(!job.output.empty() && job.output.back() != '/');
  Check(HasExtensionOf(job.output, job.format));
  Check(!(job.metadata && job.format == OutputFormat::Bmp));
  // A picture its format cannot hold is refused with the options, not after the load.
  const bool jpeg = job.format == OutputFormat::JpegHigh ||
                    job.format == OutputFormat::JpegMiddle || job.format == OutputFormat::JpegLow;
  if (jpeg)
    Check(std::max(std::lround(job.width * job.scale), std::lround(job.height * job.scale)) <=
          kMaxJpegSide);
  try {
    // Whatever needs the place on the map has one.
    if (job.worldFile || job.format == OutputFormat::GeoTiff) (void)PlaceForWorldFile(job.place);
    // The URL the page is loaded from can be made.
    if (job.urlTemplate) (void)FormatMapUrl(*job.urlTemplate, job.place, job.zoom);
  } catch (const Exception&) {
    Check(false);
  }
}

void Parse(const std::vector<std::string>& args, const std::vector<std::string>& sizeList) {
  CommandLine cl;
  try {
    cl = ParseCommandLine(args, sizeList);
  } catch (const EJobError& e) {
    Check(!e.Message().empty());
    return;
  }
  CheckAccepted(cl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(arg);
  Parse(args, BuiltInSizeList());
  Parse(args, kOddSizeList);
  return 0;
}
