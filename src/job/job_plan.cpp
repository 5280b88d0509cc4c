/*
 * Builds the JSON report of a job by appending each key to one string in a fixed order. It reads
 * the job as already planned and decides nothing itself, so the zoom, scale and parts must be
 * settled before the call. Name, area, dpi and url are left out when unset, so a reader must allow
 * for missing keys.
 */
#include "job/job_plan.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "capture/part_plan.h"
#include "capture/world_file.h"
#include "common/json_text.h"

namespace orv {

namespace {

// Without a precision, to_chars writes the shortest text that reads back as the same double, with
// a point whatever the locale: 1.5 gives "1.5".
std::string Number(double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string Flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string JobPlanJson(const Job& job) {
  const int64_t deviceWidth = PictureWidth(job), deviceHeight = PictureHeight(job);
  // The parts the command line takes the page in: columns x bands, 1 when it is one frame.
  int64_t columns = 1, bands = 1;
  // Columns and bands multiply into "parts": 2 columns of 3 bands give 6.
  if (job.parts) {
    columns = static_cast<int64_t>(ColumnLefts(*job.parts).size());
    bands = static_cast<int64_t>(BandTops(*job.parts).size());
  }
  std::string s = "{\"place\":" + JsonString(job.place);
  if (!job.name.empty()) s += ",\"name\":" + JsonString(job.name);
  s += ",\"zoom\":" + std::to_string(job.zoom);
  s += ",\"scale\":" + Number(job.scale);
  s += ",\"width\":" + std::to_string(job.width);
  s += ",\"height\":" + std::to_string(job.height);
  s += ",\"device_width\":" + std::to_string(deviceWidth);
  s += ",\"device_height\":" + std::to_string(deviceHeight);
  s += ",\"parts\":" + std::to_string(columns * bands);
  s += ",\"columns\":" + std::to_string(columns);
  s += ",\"bands\":" + std::to_string(bands);
  // West may exceed east where the box crosses the 180th meridian: 170 to -170 spans 20 degrees.
  if (job.area)
    s += ",\"area\":[" + Number(job.area->west) + "," + Number(job.area->south) + "," +
         Number(job.area->east) + "," + Number(job.area->north) + "]";
  if (job.dpi > 0) s += ",\"dpi\":" + std::to_string(job.dpi);
  if (!job.mapUrl.empty()) s += ",\"url\":" + JsonString(job.mapUrl);
  s += ",\"output\":" + JsonString(job.output);
  s += ",\"format\":" + JsonString(FormatName(job.format));
  std::vector<std::string> sideFiles;
  if (job.worldFile)
    sideFiles = {WorldFileName(job.output), PrjFileName(job.output), AuxXmlFileName(job.output)};
  // Written even without a world file, then as an empty array.
  s += ",\"side_files\":[";
  for (size_t i = 0; i < sideFiles.size(); ++i) s += (i ? "," : "") + JsonString(sideFiles[i]);
  s += "]";
  s += ",\"metadata\":" + Flag(job.metadata);
  s += ",\"timeout_seconds\":" + Number(job.readiness.timeoutSeconds);
  s += ",\"retries\":" + std::to_string(job.retries);
  s += "}";
  return s;
}

}  // namespace orv
