// The rules for single values of a job, whatever their source: each value's parser and
// the limits of the engine and of the file formats. Every refusal is one EJobError whose
// message starts with where the value came from (`what`) and names the value. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.h"
#include "job/job_error.h"
#include "job/planner.h"

namespace orv {

// A picture's side (--width, --height): a whole number of pixels from 1 to 65536.
int32_t ParsePictureSide(std::string_view what, std::string_view text);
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
