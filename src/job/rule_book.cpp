/*
 * Turns the text values of one picture job, from the command line or a job file, into a checked
 * Job with its page size, zoom, scale, output, timeouts and map address settled. BuildJob runs a
 * reader whose steps share one half-built Job: the scale and area are read first, then the sizes,
 * then a plan from the planner overwrites the page, zoom and scale, and the later steps rely on
 * those planned numbers. Values carry the level they were given at, so two options that exclude
 * each other can be refused when they stand side by side and let pass when one is just a default.
 * Batch jobs follow other branches than single ones, because their pages share one device scale.
 * When only a batch's defaults are read, the final step that demands a place and an output is left
 * out.
 */
#include "job/rule_book.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "capture/world_file.h"
#include "common/limits.h"
#include "common/quoted_input.h"
#include "common/work_bound.h"
#include "job/planner.h"
#include "job/value_text.h"
#include "mapview/url_format.h"

namespace orv {

namespace {

// Both ends are allowed, and the refusal in ReadWhat builds its text from these two, so the
// message follows a change here.
constexpr double kMinScale = 1.0;
constexpr double kMaxScale = 8.0;
// 86400 seconds. The timeout's message spells that number out, so change both together; the same
// limit in milliseconds caps a fixed wait.
constexpr double kMaxTimeoutSeconds = 24 * 3600.0;
constexpr int64_t kMaxRetries = 10;
// The size check and its message in PlanPicture take the same value, so that the limit told is the
// limit applied.
constexpr TCaptureRoad kRoad = TCaptureRoad::CommandLine;
// A title or attribution that long no longer fits a picture's line.
constexpr size_t kMaxDecorationText = 1000;

// Picture pixels back to page pixels, the rough inverse of DeviceSide. Rounding can shift the
// picture by a little: 1001 pixels at scale 2 give a page of 501. A side never falls to 0: 1 pixel
// at scale 8 rounds to 0 and is raised to 1.
int32_t PageSide(int32_t pictureSide, double scale) {
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(pictureSide / scale)));
}

// Copies a plan into the job, replacing any zoom, scale and size read before. Pass `placed` as
// false when the plan has no centre of its own, else the job's place is overwritten with the
// plan's empty centre.
void ApplyPlan(Job& job, const AreaPlan& plan, bool placed = true) {
  if (placed) job.place = PlaceText(plan.centre);
  job.zoom = plan.zoom;
  job.scale = plan.scale;
  job.width = plan.pageWidth;
  job.height = plan.pageHeight;
  // A sheet keeps its pixels where its page of whole CSS pixels reaches beyond them.
  job.pictureWidth = plan.width != DeviceSide(plan.pageWidth, plan.scale) ? plan.width : 0;
  // 0 means that the page times the scale already gives the picture's side.
  job.pictureHeight = plan.height != DeviceSide(plan.pageHeight, plan.scale) ? plan.height : 0;
  job.planText = PlanText(plan);
}

// Reads one job's values; each message starts with the `what` of the value at fault.
class TJobReader {
 public:
  // Keeps references, so the values and rules must outlive the reader; BuildJob uses it within a
  // single expression.
  TJobReader(const JobValues& values, const JobRules& rules) : FValues(values), FRules(rules) {}

  // The order matters: ReadSize needs the scale from ReadWhat, PlanPicture needs both,
  // ReadReadiness takes its default timeout from the planned page, and Settle checks the finished
  // job against its output format.
  Job Build() {
    ReadWhat();
    ReadSize();
    PlanPicture();
    ReadFiles();
    ReadDecorations();
    ReadReadiness();
    if (!FRules.defaultsOnly) Settle();
    return FJob;
  }

 private:
  const JobValue* Get(std::string_view field) const { return FValues.Find(field); }
  std::string What(std::string_view field) const {
    // A field not given is named as its source names it, else as the command line's option.
    if (const JobValue* v = Get(field)) return v->what;
    if (const auto it = FRules.labels.find(field); it != FRules.labels.end()) return it->second;
    return "--" + std::string(field);
  }
  // Whether `a` stands in the way of `b`: both given at the same level (a job's own value
  // overrides a default of the command line, silently).
  bool Clash(std::string_view a, std::string_view b) const {
    // False as well when either value is absent.
    const JobValue* va = Get(a);
    const JobValue* vb = Get(b);
    return va && vb && va->inherited == vb->inherited;
  }
  // The job as a whole: "line 3: ..." in a job file, plain on the command line.
  std::string Whole(const std::string& message) const {
    return FRules.where.empty() ? message : FRules.where + ": " + message;
  }
  // Quotes the text of `b`, the value that `a` cannot work with. It never returns, so callers may
  // go on after a catch block as if the value were good.
  [[noreturn]] void Refuse(std::string_view a, std::string_view b, const std::string& why) const {
    const JobValue* vb = Get(b);
    throw EJobError(What(a) + " with " + What(b) + (vb ? " " + QuotedInput(vb->text) : "") + ": " +
                    why);
  }

  void ReadWhat() {
    // Read before everything else because ParsePictureSize and the planning use FJob.scale.
    if (const JobValue* v = Get("scale")) {
      const std::optional<double> scale = ParseNumber(v->text);
      if (!scale || *scale < kMinScale || *scale > kMaxScale)
        Bad(v->what, v->text,
            "the scale must be a number from " + NumberText(kMinScale) + " to " +
                NumberText(kMaxScale));
      FJob.scale = *scale;
    }
    if (const JobValue* v = Get("place")) FJob.place = v->text;
    if (const JobValue* v = Get("zoom")) FJob.zoom = ParseZoom(v->what, v->text);
    if (const JobValue* v = Get("service")) FJob.service = ParseService(v->what, v->text);
    if (const JobValue* v = Get("url-template")) {
      CheckUrlTemplate(v->what, v->text);
      FJob.urlTemplate = v->text;
    }
    if (const JobValue* v = Get("name")) FJob.name = v->text;
    if (const JobValue* v = Get("bbox")) {
      if (Clash("bbox", "place")) Refuse("bbox", "place", "give a place or an area, not both");
      // In a batch a point or a line is a valid area; PlanBatchArea gives it a shape.
      FBox = ParseBbox(v->what, v->text, FRules.batch);
    }
    if (const JobValue* v = Get("margin")) {
      std::string_view m = Trim(v->text);
      // "10%" and "0.1" both give 0.1, while a bare "10" is refused, being above 1. The most,
      // 100%, adds the area's full width on each side, which makes it three times as wide.
      const bool percent = m.ends_with('%');
      if (percent) m.remove_suffix(1);
      const std::optional<double> margin = ParseNumber(m);
      if (!margin || *margin < 0 || *margin > (percent ? 100 : 1))
        Bad(v->what, v->text,
            "give the margin around the area as a percentage of its size, such as 10%");
      FMargin = percent ? *margin / 100 : *margin;
    }
  }

  void ReadSize() {
    if (const JobValue* v = Get("size")) {
      const PictureSize size = ParsePictureSize(v->what, v->text, FRules.sizeList, FJob.scale);
      FJob.width = size.width;
      FJob.height = size.height;
    }
    // Has to come before the paper, whose pixels depend on it. A DPI of 0 counts as not given in
    // the checks below.
    if (const JobValue* v = Get("dpi")) FJob.dpi = ParseDpi(v->what, v->text);
    FLandscape = FValues.Has("landscape");
    if (const JobValue* v = Get("paper")) {
      const Paper paper = ParsePaper(v->what, v->text);
      if (!FJob.dpi)
        Bad(v->what, v->text,
            "give the printer's resolution too (" + What("dpi") + ", such as 300)");
      FSheet = SheetPixels(paper, FJob.dpi, FLandscape);
      // Only sizes given at the same level as the paper are refused. A size from the other level
      // is let through and then loses, since the sheet is looked at first wherever the picture's
      // size is chosen.
      for (const char* side : {"size", "width", "height"})
        if (Clash("paper", side))
          throw EJobError(What("paper") +
                          " sets the picture's size: give no --size, --width or --height");
    } else if (FLandscape && !FRules.batch) {
      // In a batch the flag may stand without a paper.
      throw EJobError(What("landscape") + " turns the paper: it needs " + What("paper"));
    }
    if (const JobValue* v = Get("width")) FSideWidth = ParsePictureSide(v->what, v->text);
    if (const JobValue* v = Get("height")) FSideHeight = ParsePictureSide(v->what, v->text);
    if ((FSideWidth && Clash("size", "width")) || (FSideHeight && Clash("size", "height")))
      throw EJobError("Give " + What("size") + " or --width/--height, not both");
    if (const JobValue* v = Get("map-scale")) {
      const std::optional<double> s = ParseNumber(v->text);
      if (!s || *s < 1 || *s > 1e9)
        Bad(v->what, v->text, "give the map scale's denominator, such as 25000 for 1:25000");
      // The map scale works by choosing the device scale, which a batch job cannot change.
      if (FRules.batch)
        throw EJobError(v->what +
                        " works with \"capture\": a batch draws every page at one device scale");
      if (!FJob.dpi)
        Bad(v->what, v->text,
            "give the printer's resolution too (" + What("dpi") + ", such as 300)");
      // Get and not Clash: here even an inherited zoom, scale or area is refused.
      for (const char* other : {"zoom", "scale", "bbox"})
        if (Get(other))
          throw EJobError(v->what + " sets the zoom and scale itself: give no " + What(other));
      // At least 1 by the check above, so PlanPicture can read 0 as "no map scale given".
      FMapScale = *s;
    }
  }

  // The device scale a sheet is drawn at: its DPI's, true to size (SheetScale). A batch draws
  // every page at the one scale of its process: its defaults' sheet sets it, and its jobs
  // inherit it as their scale (a job's own DPI changes its pixels, not the scale).
  double SheetDrawScale() const {
    // Outside a batch 300 dpi gives 300/96 = 3.125. Defaults that name a scale keep that scale,
    // whatever their DPI.
    if (!FRules.batch || (FRules.defaultsOnly && !Get("scale"))) return SheetScale(FJob.dpi);
    return FJob.scale;
  }

  // The picture's pixels asked for: the sheet, the size, or the sides given.
  std::optional<int32_t> AskedWidth() const {
    if (FSheet) return FSheet->width;
    if (FSideWidth) return FSideWidth;
    // Once one side is given by itself, the size counts for neither side. The other side then
    // stays empty, and an area's shape decides it.
    if (Get("size") && !FSideHeight) return FJob.width;
    return std::nullopt;
  }
  std::optional<int32_t> AskedHeight() const {
    if (FSheet) return FSheet->height;
    if (FSideHeight) return FSideHeight;
    if (Get("size") && !FSideWidth) return FJob.height;
    return std::nullopt;
  }

  // The first branch that applies wins: area, map scale, sheet, single sides. With none of them
  // the page size read before stands. Whatever the branch, FJob.width and FJob.height are page
  // pixels at the end, which the size check, the timeout and the bands build on.
  void PlanPicture() {
    if (FMargin > 0 && !FBox && !FRules.batch)
      throw EJobError(What("margin") + " grows an area: give --bbox (or a batch of areas)");
    if (FBox) {
      // FBox keeps the area as given; the job and the planner get the grown one. PlanBatchArea
      // still asks the ungrown box whether it is a point or a line.
      const GeoBox box = GrowBox(*FBox, FMargin);
      FJob.area = box;
      if (FRules.batch)
        PlanBatchArea(box);
      else
        PlanSingleArea(box);
    } else if (FMapScale > 0) {
      const std::optional<int32_t> width = AskedWidth(), height = AskedHeight();
      // AskedWidth and AskedHeight leave a side empty when only the other was given, and a map
      // scale has no area whose shape could fill it in.
      if (!width || !height)
        throw EJobError(What("map-scale") + " needs the picture's size: --paper or --size");
      LatLon centre{};
      try {
        // The map scale holds at one latitude, so the place must yield coordinates; a place that
        // does not is reported against both options.
        centre = PlaceForWorldFile(FJob.place, "map scale");
      } catch (const Exception& e) {
        Refuse("map-scale", "place", e.Message());
      }
      ApplyPlan(FJob, FSheet ? PlanMapScaleOnSheet(What("map-scale"), centre, FMapScale, FJob.dpi,
                                                   *width, *height)
                             : PlanMapScale(What("map-scale"), centre, FMapScale, FJob.dpi, *width,
                                            *height));
    } else if (FSheet) {
      if (Get("scale") && !FRules.batch)
        throw EJobError(What("paper") +
                        " draws the sheet at its DPI (dpi/96 device pixels per pixel): give no " +
                        What("scale"));
      // A sheet too large for one piece may move to a nearby scale, except for a job of a batch:
      // its scale is shared with the other pages, so such a sheet is refused instead.
      const AreaPlan plan = PlanSheet(What("paper"), FSheet->width, FSheet->height,
                                      SheetDrawScale(), !FRules.batch || FRules.defaultsOnly);
      // The plan's centre is empty and its zoom is the job's own, so the place and zoom stay as
      // they were read.
      ApplyPlan(
          FJob,
          AreaPlan{
              FJob.zoom, plan.scale, plan.pageWidth, plan.pageHeight, plan.width, plan.height, {}},
          false);
    } else if (FSideWidth || FSideHeight) {
      // The sides count the picture's pixels; the page has them at the scale.
      if (FSideWidth) FJob.width = FRules.batch ? PageSide(*FSideWidth, FJob.scale) : *FSideWidth;
      if (FSideHeight)
        FJob.height = FRules.batch ? PageSide(*FSideHeight, FJob.scale) : *FSideHeight;
    }
    // Checks the final page and scale, after planning may have changed both.
    if (!PictureSizeFits(FJob.width, FJob.height, FJob.scale, kRoad)) {
      const char* field = FSheet ? "paper" : FSideWidth || FSideHeight ? "width" : "scale";
      throw EJobError((Get(field) ? What(field) : std::string("--size")) + ": " +
                      PictureTooLargeMessage(FJob.width, FJob.height, FJob.scale, kRoad));
    }
  }

  // What is given decides what is left to plan: a sheet fixes the pixels, a zoom leaves the size
  // to follow, a scale leaves zoom and size, and with neither zoom nor scale the planner picks
  // both. The refusals use Get, so inherited values count too.
  void PlanSingleArea(const GeoBox& box) {
    const std::string what = What("bbox");
    if (FSheet) {
      for (const char* other : {"zoom", "scale"})
        if (Get(other))
          throw EJobError(what + " with " + What("paper") +
                          " chooses the zoom and scale that fill the sheet: give no " +
                          What(other));
      ApplyPlan(FJob, PlanAreaOnSheet(what + " with " + What("paper"), box, FSheet->width,
                                      FSheet->height, SheetScale(FJob.dpi)));
    } else if (Get("zoom")) {
      for (const char* side : {"size", "width", "height"})
        if (Get(side))
          throw EJobError(what + " with " + What("zoom") +
                          ": the picture's size follows the area at that zoom; give no " +
                          What(side));
      ApplyPlan(FJob, PlanAreaAtZoom(what, box, FJob.zoom, FJob.scale));
    } else if (Get("scale")) {
      ApplyPlan(FJob, PlanAreaWithin(what, box, AskedWidth(), AskedHeight(), FJob.scale));
    } else {
      ApplyPlan(FJob, PlanArea(what, box, AskedWidth(), AskedHeight()));
    }
  }

  // A batch draws every page at its one scale: the area is fitted there, centred.
  void PlanBatchArea(const GeoBox& box) {
    const std::string what = What("bbox");
    // Only a zoom of the job itself fixes the area's zoom. An inherited one is passed over here
    // and serves for points at the end.
    if (FValues.Own("zoom")) {
      ApplyPlan(FJob, PlanAreaAtZoom(what, box, FJob.zoom, FJob.scale));
      return;
    }
    std::optional<int32_t> width, height;
    // Lines and points on a sheet go on below, where the sheet merely supplies the two sides.
    if (FSheet && BoxSpanX(*FBox) > 0 && BoxSpanY(*FBox) > 0) {
      ApplyPlan(FJob, PlanAreaOnSheet(what, box, FSheet->width, FSheet->height, SheetDrawScale(),
                                      FRules.defaultsOnly));
      return;
    }
    if (FSheet) {
      width = FSheet->width;
      height = FSheet->height;
    } else if (FValues.Own("size")) {
      // The size was stored in page pixels, while the planner wants the picture's.
      width = DeviceSide(FJob.width, FJob.scale);
      height = DeviceSide(FJob.height, FJob.scale);
    } else if (FSideWidth || FSideHeight) {
      width = FSideWidth;
      height = FSideHeight;
    } else {
      // Only the width is set, so the height follows the area's shape. A page 640 wide at scale 2
      // asks for 1280 pixels.
      width = DeviceSide(FJob.width, FJob.scale);
    }
    const bool point = BoxSpanX(*FBox) == 0 && BoxSpanY(*FBox) == 0;
    // A line along a parallel or a meridian, and a point, have no side of their own: they
    // take the shape of the batch's size around the side given.
    const double shape = static_cast<double>(FJob.height) / FJob.width;
    // Every branch above sets at least one side, so the other can be read here. With a batch size
    // of 800 x 600 the shape is 0.75: a line along a parallel asked for at width 1000 gets height
    // 750. A line along a meridian keeps its height open, since its own length decides it.
    if (!height && (point || BoxSpanY(*FBox) == 0))
      height = std::max<int32_t>(1, static_cast<int32_t>(std::lround(*width * shape)));
    if (!width && (point || BoxSpanX(*FBox) == 0))
      width = std::max<int32_t>(1, static_cast<int32_t>(std::lround(*height / shape)));
    // Lines are planned like areas; only a point has no extent from which a zoom could follow.
    if (!point) {
      ApplyPlan(FJob, PlanAreaAtScale(what, box, width, height, FJob.scale));
      return;
    }
    // A point: centred at the batch's zoom.
    FJob.place = PlaceText(BoxCentre(*FBox));
    // Both sides are set by now, as the two steps above fill a missing one for a point.
    FJob.width = PageSide(*width, FJob.scale);
    FJob.height = PageSide(*height, FJob.scale);
    AreaPlan plan;
    plan.zoom = FJob.zoom;
    plan.scale = FJob.scale;
    plan.pageWidth = FJob.width;
    plan.pageHeight = FJob.height;
    // Counted back from the rounded page, so the text tells the pixels that the page gives: 1001
    // asked at scale 2 reads 1002.
    plan.width = DeviceSide(FJob.width, FJob.scale);
    plan.height = DeviceSide(FJob.height, FJob.scale);
    FJob.planText = PlanText(plan);
  }

  void ReadFiles() {
    // Kept apart from FJob.format so that ChooseOutput can tell a format that was asked for from
    // the job's default.
    if (const JobValue* v = Get("format")) FFormat = ParseFormat(v->what, v->text);
    FJob.worldFile = FValues.Has("world-file");
    FJob.metadata = FValues.Has("metadata");
    if (FFormat) FJob.format = *FFormat;
  }

  void ReadDecorations() {
    Decorations& d = FJob.decorations;
    if (const JobValue* v = Get("title")) {
      d.title = Trim(v->text);
      if (d.title.empty()) Bad(v->what, v->text, "give the title's text");
      // Bytes, not letters, so text with multi-byte letters reaches the limit sooner.
      if (d.title.size() > kMaxDecorationText)
        Bad(v->what, v->text,
            "the title is longer than " + std::to_string(kMaxDecorationText) + " bytes");
    }
    if (const JobValue* v = Get("attribution")) {
      // Without a text, the service's from the settings file or the page's own.
      d.attribution = true;
      // May be empty, unlike the title; SettlePage then fills in the service's text where the job
      // uses the service's own page.
      d.attributionText = Trim(v->text);
      if (d.attributionText.size() > kMaxDecorationText)
        Bad(v->what, v->text,
            "the attribution is longer than " + std::to_string(kMaxDecorationText) + " bytes");
    }
    if (const JobValue* v = Get("scale-bar")) {
      const std::string units = Lower(Trim(v->text));
      // The option without a unit means metric.
      if (units.empty() || units == "metric")
        d.scaleBar = ScaleBarUnits::Metric;
      else if (units == "imperial")
        d.scaleBar = ScaleBarUnits::Imperial;
      else
        Bad(v->what, v->text, "the scale bar's units are metric (m, km) or imperial (ft, mi)");
    }
    d.northArrow = FValues.Has("north-arrow");
    if (const JobValue* v = Get("overlay")) {
      // The reader of overlays comes from the caller; where the rules bring none, an overlay is
      // refused.
      if (!FRules.readOverlay) throw EJobError(v->what + ": overlays are not read here");
      d.overlays.push_back(FRules.readOverlay(v->what, v->text));
    }
  }

  void ReadReadiness() {
    Readiness& r = FJob.readiness;
    // Without a timeout of its own, a job has the more time the larger its page.
    const double devicePixels = FJob.width * FJob.scale * FJob.height * FJob.scale;
    // Milliseconds rounded up to whole seconds: 61200 ms become 62 s. The pixels are those of the
    // planned page, so this must run after PlanPicture; they are multiplied as doubles, which
    // spares large pages an integer overflow.
    r.timeoutSeconds = std::ceil(static_cast<double>(BoundMs(kJobBound, devicePixels)) / 1000);
    if (const JobValue* v = Get("timeout")) {
      const std::optional<double> t = ParseNumber(v->text);
      if (!t || *t <= 0 || *t > kMaxTimeoutSeconds)
        Bad(v->what, v->text, "the timeout must be a number of seconds above 0, at most 86400");
      r.timeoutSeconds = *t;
    }
    if (const JobValue* v = Get("wait-until")) {
      const std::string w = Lower(Trim(v->text));
      if (w == "quiet") {
        r.mode = WaitMode::Quiet;
      } else if (w == "load") {
        r.mode = WaitMode::Load;
      } else {
        // The unit is required, and "ms" without digits is no number: "1500ms" is taken, "1500" is
        // refused.
        const bool ms = w.size() > 2 && w.ends_with("ms");
        const std::optional<int64_t> n =
            ms ? ParseInteger(w.substr(0, w.size() - 2)) : std::nullopt;
        if (!n || *n < 0 || *n > static_cast<int64_t>(kMaxTimeoutSeconds * 1000))
          Bad(v->what, v->text,
              "wait until quiet (the network has gone quiet), load (the load event) or a time "
              "after the load such as 1500ms");
        r.mode = WaitMode::Fixed;
        // The cast cannot overflow: the limit above is 86,400,000, well within 32 bits.
        r.waitMs = static_cast<int32_t>(*n);
        // Needs the timeout settled before it. A wait equal to the timeout passes; 90000ms against
        // 60 seconds is refused.
        if (r.waitMs > r.timeoutSeconds * 1000)
          Bad(v->what, v->text,
              "the wait is longer than the timeout of " + NumberText(r.timeoutSeconds) +
                  " seconds (" + What("timeout") + ")");
      }
    }
    // Independent of the wait mode, so a job can have both.
    if (const JobValue* v = Get("wait-for")) {
      r.waitFor = Trim(v->text);
      if (r.waitFor.empty())
        Bad(v->what, v->text,
            "give a script expression of the page that becomes true when the map is drawn, "
            "such as window.mapLoaded === true");
    }
    r.allowPartial = FValues.Has("allow-partial");
    if (const JobValue* v = Get("retries")) {
      const std::optional<int64_t> n = ParseInteger(v->text);
      if (!n || *n < 0 || *n > kMaxRetries)
        Bad(v->what, v->text,
            "the retries must be a whole number from 0 to " + std::to_string(kMaxRetries));
      FJob.retries = static_cast<int32_t>(*n);
    }
  }

  // What a job to run needs besides its values: a place and an output, and files that can
  // hold the picture.
  void Settle() {
    if (Trim(FJob.place).empty())
      throw EJobError(
          FRules.batch ? Whole("no place (an empty place cell and no --place)")
                       : std::string("The option --place is needed: a place name or \"lat,lon\""));
    if (FJob.worldFile) {
      try {
        // Called only for its exception: a world file needs a place with coordinates, and the
        // result is dropped.
        PlaceForWorldFile(FJob.place);
      } catch (const Exception& e) {
        Refuse("world-file", "place", e.Message());
      }
    }
    const JobValue* out = Get("output");
    if (!out) throw EJobError("The option -o FILE is needed: where to write the picture");
    // The format is final from here on, so the checks that depend on it must stay below.
    const OutputChoice choice = ChooseOutput(out->what, out->text, FFormat);
    FJob.output = choice.name;
    FJob.format = choice.format;
    const std::string where = out->what + " " + QuotedInput(FJob.output);
    if (FJob.metadata && FJob.format == OutputFormat::Bmp)
      throw EJobError(where + " with " + What("metadata") + ": " + kBmpHasNoText);
    CheckGeoTiffPlace(where, FJob);
    if (FJob.worldFile && IsPdfFormat(FJob.format))
      throw EJobError(where + " with " + What("world-file") +
                      ": a PDF carries its place on the map inside; no world file goes beside it");
    if (FJob.decorations.NeedsPlace()) {
      try {
        PlaceForWorldFile(FJob.place, "scale bar or overlay");
      } catch (const Exception& e) {
        // With both an overlay and a scale bar the message names the overlay.
        Refuse(Get("overlay") ? "overlay" : "scale-bar", "place", e.Message());
      }
    }
    CheckFormatLimits(where, FJob);
    // Needs the final page, scale and format, as BMP output is planned differently.
    FJob.parts = PlanBands(FJob.width, FJob.height, FJob.scale, FJob.format == OutputFormat::Bmp);
    if (FJob.parts) {
      // PlanBands is given just the page and the scale, so the picture's own pixels are written
      // over its figures; a sheet can have fewer than its page.
      FJob.parts->DeviceWidth = PictureWidth(FJob);
      FJob.parts->DeviceHeight = PictureHeight(FJob);
    }
    // Without services the job gets no map address here, and no ready signal or attribution from
    // the settings.
    if (FRules.services) SettlePage(*FRules.services);
  }

  // The map page's address and its ready signal: the job's own template and --wait-for,
  // else the service's from the settings file.
  void SettlePage(const MapServices& services) {
    Readiness& r = FJob.readiness;
    // Remembers where the expression came from, so that it can be named later.
    if (!r.waitFor.empty()) r.waitForSource = What("wait-for") + " expression";
    std::string tmpl;
    if (FJob.urlTemplate) {
      tmpl = *FJob.urlTemplate;  // checked as it was read
    } else {
      // Any service other than China takes the Global entries.
      const bool china = FJob.service == Service::China;
      tmpl = china ? services.china : services.global;
      const std::string key = china ? "China" : "Global";
      CheckUrlTemplate(
          "the " + key + " map template ([Maps] " + key + "= in " + services.source + ")", tmpl);
      // The settings' ready signal goes with the settings' template only; a job with its own
      // template waits for no expression unless it gives one. The job's own expression comes first
      // in either case.
      if (r.waitFor.empty()) {
        r.waitFor = china ? services.chinaWaitFor : services.globalWaitFor;
        r.waitForSource = "ready signal ([Maps] " + key + "WaitFor= in " + services.source + ")";
      }
    }
    // Needs the planned place and zoom, not those typed in: an area has replaced both by now.
    FJob.mapUrl = FormatMapUrl(tmpl, FJob.place, FJob.zoom);
    // The service's own attribution; a page of another template tells its own.
    Decorations& d = FJob.decorations;
    if (d.attribution && d.attributionText.empty() && !FJob.urlTemplate) {
      const bool china = FJob.service == Service::China;
      d.attributionText = Trim(china ? services.chinaAttribution : services.globalAttribution);
      // The same limit as for a typed text, checked here because this one comes from the settings;
      // the message names the entry to shorten.
      if (d.attributionText.size() > kMaxDecorationText)
        throw EJobError("The attribution of [Maps] " +
                        std::string(china ? "ChinaAttribution=" : "GlobalAttribution=") + " in " +
                        services.source + " is longer than " + std::to_string(kMaxDecorationText) +
                        " bytes");
    }
  }

  const JobValues& FValues;
  const JobRules& FRules;
  Job FJob;
  // The area as given, without the margin.
  std::optional<GeoBox> FBox;
  double FMargin = 0;
  bool FLandscape = false;
  // Set only when a paper is given, so it also tells whether the job is a sheet.
  std::optional<Pixels> FSheet;
  std::optional<int32_t> FSideWidth, FSideHeight;
  // 0 when no map scale is given.
  double FMapScale = 0;
  std::optional<OutputFormat> FFormat;
};

}  // namespace

Job BuildJob(const JobValues& values, const JobRules& rules) {
  try {
    // Other exceptions than EJobError pass through without the job's name.
    return TJobReader(values, rules).Build();
  } catch (const EJobError& e) {
    // A job of a file is named first, also where a default of the command line is at fault.
    if (rules.where.empty() || e.Message().starts_with(rules.where)) throw;
    throw EJobError(rules.where + ": " + e.Message());
  }
}

}  // namespace orv
