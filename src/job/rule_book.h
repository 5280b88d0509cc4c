// The rules that build and check a job, whatever its source: each value's parser, the
// limits of the engine and of the file formats, and how a picture planned from an area, a
// sheet or a map scale gets its zoom, page and place. Every refusal is one EJobError
// whose message starts with where the value came from. No Qt.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.h"
#include "job/job_error.h"
#include "job/planner.h"

namespace orv {

struct AreaOptions {
  std::optional<GeoBox> bbox;
  std::optional<int32_t> width, height;  // --width, --height: the picture's pixels
  std::optional<Paper> paper;            // --paper
  std::optional<Pixels> sheet;           // --paper at --dpi (turned by --landscape)
  bool landscape = false;
  double mapScale = 0;  // --map-scale; 0: none
  double margin = 0;    // --margin as a fraction of the area's width and height
  std::string nameField;
  // What was chosen for a capture, for the user: empty when nothing was planned.
  std::string planText;
};

// Reads these options from the command line's values (each option's last value by its
// long name) and, for a single picture (`single`), plans the job: its place, zoom, scale
// and page size. Raises EJobError naming the option and the value.
void ApplyAreaOptions(const std::map<std::string, std::string>& values, bool single, Job& job,
                      AreaOptions& area);

// A batch job's picture from an area (a feature's or a bbox cell's): the margin is added,
// the zoom chosen at the batch's one scale, the page sized by `sheet`, else `size` (the
// picture's pixels), else the command line's --width/--height, else the job's width, and
// the place set to the area's centre. An area without width or height (a point) is
// centred at the job's zoom. Returns the plan's text for the user.
std::string PlanBatchArea(std::string_view what, Job& job, const GeoBox& box,
                          const AreaOptions& area, std::optional<Pixels> sheet,
                          std::optional<Pixels> size);

// Parses a --dpi value or a dpi cell: a whole number from 1 to 10000.
int32_t ParseDpi(std::string_view what, std::string_view text);

// The size names that --size and the job file's size column accept, in the size box's
// "Name(W*H)" form: the window's built-in list. The settings file may add its own.
const std::vector<std::string>& BuiltInSizeList();

// The single pieces, also used for the job file's columns. Each raises EJobError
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

// Why --metadata does not go with a BMP picture.
inline constexpr const char* kBmpHasNoText =
    "a BMP file has no place for the provenance text; write PNG or JPEG";

// Refuses a GeoTIFF job whose place is not a "lat,lon" pair that Web Mercator can draw:
// the file carries where it lies on the map. Raises EJobError starting with `what`.
void CheckGeoTiffPlace(std::string_view what, const Job& job);

// Refuses a picture (of the page's device pixels at the job's scale) that its file format
// cannot hold: JPEG takes at most kMaxJpegSide pixels on a side, BMP at most 4 GiB of pixels.
// Raises EJobError starting with `what`.
void CheckFormatLimits(std::string_view what, const Job& job);

}  // namespace orv
