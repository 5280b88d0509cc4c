// The command line's options for pictures planned from an area, a sheet or a map scale
// (--bbox, --width, --height, --paper, --dpi, --landscape, --map-scale, --margin,
// --name-field), and how a batch job with an area gets its zoom, page and place. No Qt.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/area_plan.h"

namespace orv::cli {

struct CommandLine;
struct JobOptions;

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
// long name) and, for a capture, plans the job: its place, zoom, scale and page size.
// Raises ECommandLineError naming the option and the value.
void ApplyAreaOptions(const std::map<std::string, std::string>& values, CommandLine& cl);

// A batch job's picture from an area (a feature's or a bbox cell's): the margin is added,
// the zoom chosen at the batch's one scale, the page sized by `sheet`, else `size` (the
// picture's pixels), else the command line's --width/--height, else the job's width, and
// the place set to the area's centre. An area without width or height (a point) is
// centred at the job's zoom. Returns the plan's text for the user.
std::string PlanBatchArea(std::string_view what, JobOptions& job, const GeoBox& box,
                          const AreaOptions& area, std::optional<Pixels> sheet,
                          std::optional<Pixels> size);

// Parses a --dpi value or a dpi cell: a whole number from 1 to 10000.
int32_t ParseDpi(std::string_view what, std::string_view text);

}  // namespace orv::cli
