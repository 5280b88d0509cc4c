// One rule book for every source: the same bad value gives the same reason from an option,
// a job file's cell and a GeoJSON feature; areas planned at a zoom, past one piece at a
// fractional scale, across the antimeridian; refusals whose advice is then accepted.
#include "job/rule_book.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <sstream>

#include "cli/atlas_jobs.h"
#include "cli/batch_jobs.h"
#include "cli/command_line.h"
#include "cli/refusal.h"
#include "common/limits.h"
#include "decor/overlay_reader.h"
#include "job/job_plan.h"
#include "support/test_files.h"

using namespace orv;
using namespace orv::cli;
using orv::test::RefusalOf;

namespace {

// What a refusal says after where the value came from and the value.
std::string Reason(const std::string& message) {
  const size_t at = message.find("\": ");
  return at == std::string::npos ? message : message.substr(at + 3);
}

std::string CsvRowError(const std::string& column, const std::string& value) {
  const CommandLine cl = ParseCommandLine({"batch", "jobs.csv", "-o", "out"});
  std::istringstream csv(column == "bbox"
                             ? column + ",output\n\"" + value + "\",a.png\n"
                             : "place," + column + ",output\n\"1,2\",\"" + value + "\",a.png\n");
  const std::vector<BatchJob> jobs = ReadBatchJobs(csv, cl);
  return jobs.size() == 1 ? jobs[0].error : "(no job)";
}

std::string FeatureError(const std::string& coordinates) {
  const CommandLine cl = ParseCommandLine({"batch", "layer.geojson", "-o", "out"});
  const std::string layer =
      R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {},
          "geometry": {"type": "LineString", "coordinates": )" +
      coordinates + "}}]}";
  const std::vector<BatchJob> jobs = ReadAtlasJobs(layer, "layer.geojson", cl);
  return jobs.size() == 1 ? jobs[0].error : "(no job)";
}

// Without --timeout, a job has the more time the more device pixels its page has; a
// timeout given holds whatever the size, for a capture and a batch's jobs alike.
TEST(RuleBook, TheDefaultTimeoutGrowsWithThePagesDevicePixels) {
  struct Case {
    std::vector<std::string> extra;
    double seconds;
  } cases[] = {
      {{"--size", "640x480"}, 61},  // 0.3 megapixels, rounded up to a whole second
      {{"--size", "16000x10000"}, 220},
      {{"--size", "20000x12000"}, 300},
      {{"--size", "8000x5000", "--scale", "2"}, 220},
      {{"--size", "20000x12000", "--timeout", "45"}, 45},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"capture", "--place", "1,2", "-o", "a.png"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(ParseCommandLine(args).job.readiness.timeoutSeconds, c.seconds) << c.extra[1];
  }
  // A batch's jobs: each by its own size, unless the command line gave a timeout.
  for (const auto& [timeout, seconds] : {std::pair{"", 220.0}, {"30", 30.0}}) {
    std::vector<std::string> args = {"batch", "jobs.csv", "-o", "out"};
    if (*timeout) args.insert(args.end(), {"--timeout", timeout});
    std::istringstream csv("place,size\n\"1,2\",16000x10000\n");
    const std::vector<BatchJob> jobs = ReadBatchJobs(csv, ParseCommandLine(args));
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(jobs[0].job) << jobs[0].error;
    EXPECT_EQ(jobs[0].job->readiness.timeoutSeconds, seconds) << timeout;
  }
}

TEST(RuleBook, TheSameBadValueGivesTheSameReasonFromEverySource) {
  struct Case {
    const char* field;
    const char* value;
    const char* reason;  // a part of the reason every source gives
  } cases[] = {
      {"zoom", "25", "from 0 to 20"},
      {"service", "moon", "china or global"},
      {"size", "0x480", "at least 1 pixel"},
      {"size", "40000x40000", "too large"},
      {"size", "1x65536", "at least 4 pixels wide"},
      {"dpi", "0", "from 1 to 10000"},
      {"bbox", "10,50,11,86", "85.0511"},
      {"bbox", "10,50,11", "WEST,SOUTH,EAST,NORTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    const std::vector<std::string> args =
        std::string(c.field) == "bbox"
            ? std::vector<std::string>{"capture", "--bbox", c.value, "-o", "a.png"}
            : std::vector<std::string>{"capture", "--place", "1,2",  "--" + std::string(c.field),
                                       c.value,   "-o",      "a.png"};
    const std::string option = RefusalOf([&] { ParseCommandLine(args); });
    const std::string cell = CsvRowError(c.field, c.value);
    EXPECT_NE(option.find(c.reason), std::string::npos) << option;
    EXPECT_EQ(option.rfind("--" + std::string(c.field), 0), 0u) << option;
    EXPECT_EQ(cell.rfind("line 2, " + std::string(c.field), 0), 0u) << cell;
    EXPECT_EQ(Reason(cell), Reason(option));
  }
  // A feature's area is checked as a bbox is.
  const std::string feature = FeatureError("[[10, 50], [11, 86]]");
  EXPECT_EQ(feature.rfind("feature 1", 0), 0u) << feature;
  EXPECT_EQ(Reason(feature), Reason(RefusalOf([] {
              ParseCommandLine({"capture", "--bbox", "10,50,11,86", "-o", "a.png"});
            })));
}

// The world pixels an area spans at a zoom.
double SpanAt(double degrees, int zoom) { return degrees / 360 * 256 * std::ldexp(1.0, zoom); }

TEST(RuleBook, AreasAtAZoomOfTheirOwnAreTakenOnNativeTiles) {
  struct Case {
    const char* bbox;
    const char* zoom;
    const char* scale;
    double degreesWide;
  } cases[] = {
      {"109.4,18.2,109.6,18.3", "14", nullptr, 0.2},
      {"109.4,18.2,109.6,18.3", "12", "2", 0.2},
      {"170,-20,-170,-10", "7", nullptr, 20},  // across the antimeridian
      {"-25,50,45,60", "8", nullptr, 70},      // 12743 pixels wide, in parts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bbox);
    std::vector<std::string> args{"capture", "--bbox", c.bbox, "--zoom", c.zoom, "-o", "a.png"};
    if (c.scale) args.insert(args.end(), {"--scale", c.scale});
    const Job job = ParseCommandLine(args).job;
    const int zoom = std::atoi(c.zoom);
    EXPECT_EQ(job.zoom, zoom);
    EXPECT_DOUBLE_EQ(job.scale, c.scale ? std::atof(c.scale) : 1.0);
    // The page is the area's width at that zoom, within half a pixel.
    EXPECT_LE(std::fabs(job.width - SpanAt(c.degreesWide, zoom)), 0.5);
    ASSERT_TRUE(job.area);
  }
  // A size does not go with a zoom of the area's own: the size follows the area.
  EXPECT_NE(RefusalOf([] {
              ParseCommandLine(
                  {"capture", "--bbox", "1,2,3,4", "--zoom", "9", "--width", "900", "-o", "a.png"});
            }).find("follows the area"),
            std::string::npos);
}

TEST(RuleBook, AnAreaPastOnePieceAtAFractionalScaleIsTakenInParts) {
  const Job job =
      ParseCommandLine({"capture", "--bbox", "-25,50,45,60", "--width", "18000", "-o", "a.png"})
          .job;
  EXPECT_EQ(std::lround(job.width * job.scale), 18000);
  EXPECT_NE(job.scale, std::floor(job.scale));
  // A ratio of small numbers, whose parts start on whole device pixels; the page shows all
  // of the area (12743 pixels wide at zoom 8) and at most a few pixels more.
  EXPECT_TRUE(ScaleRatio(job.scale)) << job.scale;
  EXPECT_EQ(job.zoom, 8);
  EXPECT_GE(job.width, 12743);
  EXPECT_LE(job.width, 12743 + 8);
  EXPECT_NE(JobPlanJson(job).find("\"parts\":"), std::string::npos);
  EXPECT_EQ(JobPlanJson(job).find("\"parts\":1,"), std::string::npos) << JobPlanJson(job);
}

TEST(RuleBook, ARefusalNamesASizeThatIsThenAccepted) {
  const std::string refusal = RefusalOf([] {
    ParseCommandLine({"capture", "--bbox", "-25,34,45,72", "--width", "40000", "-o", "a.png"});
  });
  std::smatch m;
  ASSERT_TRUE(std::regex_search(refusal, m, std::regex("--width ([0-9]+)"))) << refusal;
  const std::string width = m[1];
  const Job job =
      ParseCommandLine({"capture", "--bbox", "-25,34,45,72", "--width", width, "-o", "a.png"}).job;
  EXPECT_EQ(std::lround(job.width * job.scale), std::stol(width));
  // And one pixel more is refused: it is the largest.
  EXPECT_NE(RefusalOf([&] {
              ParseCommandLine({"capture", "--bbox", "-25,34,45,72", "--width",
                                std::to_string(std::stol(width) + 1), "-o", "a.png"});
            }),
            "(accepted)");
}

TEST(RuleBook, AnAtlasWithOneSideGivesPicturesOfThatSideAndPointsTheBatchsShape) {
  const CommandLine cl = ParseCommandLine(
      {"batch", "layer.geojson", "-o", "out", "--width", "1600", "--name-field", "name"});
  const char* layer = R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"name": "spot"},
     "geometry": {"type": "Point", "coordinates": [11, 51]}},
    {"type": "Feature", "properties": {"name": "wide"},
     "geometry": {"type": "LineString", "coordinates": [[10, 50], [10.4, 50.1]]}},
    {"type": "Feature", "properties": {"name": "tall"},
     "geometry": {"type": "LineString", "coordinates": [[10, 50], [10.1, 50.4]]}}]})";
  const std::vector<BatchJob> jobs = ReadAtlasJobs(layer, "layer.geojson", cl);
  ASSERT_EQ(jobs.size(), 3u);
  for (const BatchJob& b : jobs) {
    ASSERT_TRUE(b.job) << b.error;
    EXPECT_EQ(b.job->width, 1600) << b.where;
  }
  // The point takes the shape of the batch's size (640 x 480).
  EXPECT_EQ(jobs[0].job->height, 1200);
  EXPECT_EQ(jobs[1].job->name, "wide");
  EXPECT_LT(jobs[1].job->height, jobs[2].job->height);
}

TEST(RuleBook, AJobFilesQuotedLineBreakStaysInItsCell) {
  const CommandLine cl = ParseCommandLine({"batch", "jobs.csv", "-o", "out"});
  std::istringstream csv(
      "place,zoom,output\n"
      "\"Old Town\nSanya\",12,a.png\n"
      "\"18.25,109.5\",13,b.png\n");
  const std::vector<BatchJob> jobs = ReadBatchJobs(csv, cl);
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(jobs[0].job && jobs[1].job) << jobs[0].error << jobs[1].error;
  EXPECT_EQ(jobs[0].job->place, "Old Town\nSanya");
  // The next job starts on the file's fourth line, and messages say so.
  EXPECT_EQ(jobs[1].line, 4);
  EXPECT_EQ(jobs[1].job->zoom, 13);
}

// Input of any length in a message: at most 80 characters of it, its start and its end
// around "…", from every source that quotes what it was given.
TEST(RuleBook, MessagesQuoteAtMostTheEndsOfALongInput) {
  const std::string start = "START", end = "END";
  // No place, zoom or size, and within a job file's longest record.
  const std::string junk = start + std::string(50000, 'j') + end;
  const auto jobFile = [](const std::string& csv) {
    std::istringstream in(csv);
    const std::vector<BatchJob> jobs =
        ReadBatchJobs(in, ParseCommandLine({"batch", "jobs.csv", "-o", "out"}));
    return jobs.empty() ? std::string("(no job)") : jobs[0].error;
  };
  const std::vector<std::string> sizes = {"Wide(1920*1080)", junk + "(800*600)"};
  const MapServices services{"http://h/" + junk, "http://h/?q=%s&z=%d", "", "", "orvanta.ini"};
  const struct {
    const char* source;
    std::function<void()> make;
  } cases[] = {
      {"option",
       [&] {
         ParseCommandLine({"capture", "--place", "x", "--zoom", junk, "-o", "a"});
       }},
      {"job file cell", [&] { throw EJobError(jobFile("place,zoom\nx," + junk + "\n")); }},
      {"job file column", [&] { throw EJobError(jobFile("place," + junk + "\nx,1\n")); }},
      {"job file output", [&] { throw EJobError(jobFile("place,output\nx,../" + junk + "\n")); }},
      {"world file's place",
       [&] {
         ParseCommandLine({"capture", "--place", junk, "--world-file", "-o", "a"});
       }},
      {"settings file's template",
       [&] {
         ParseCommandLine({"capture", "--place", "x", "-o", "a"}, sizes, services);
       }},
      {"settings file's size name",
       [&] {
         ParseCommandLine({"capture", "--place", "x", "--size", "huge", "-o", "a"}, sizes);
       }},
      {"output name",
       [&] {
         ParseCommandLine({"capture", "--place", "x", "-o", junk + ".png", "--format", "bmp"});
       }},
      {"GeoJSON file name",
       [&] {
         ReadAtlasJobs("[", junk, ParseCommandLine({"batch", "x.geojson", "-o", "out"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string message = RefusalOf(c.make);
    EXPECT_LT(message.size(), 600u) << message.substr(0, 600);
    EXPECT_NE(message.find(start + "jjjj"), std::string::npos) << message.substr(0, 600);
    EXPECT_NE(message.find("j\xE2\x80\xA6j"), std::string::npos) << message.substr(0, 600);
    EXPECT_NE(message.find("jjjj" + end), std::string::npos) << message.substr(0, 600);
    // (The world file's refusal names the place twice.)
    EXPECT_LE(std::count(message.begin(), message.end(), 'j'), 2 * 80) << message.substr(0, 600);
  }
}

// A place that a world file cannot be made for says what is wrong with it: which coordinate
// lies off the globe, or beyond the Web Mercator world, or that it is no pair at all.
TEST(RuleBook, AWorldFilesPlaceSaysWhichCoordinateIsOff) {
  struct Case {
    const char* place;
    const char* reason;
  } cases[] = {
      {"91,200",
       "has its latitude 91 out of range (-90 to 90) and its longitude 200 out of range (-180 to "
       "180)"},
      {"10,200", "has its longitude 200 out of range (-180 to 180)"},
      {"-95.5,3", "has its latitude -95.5 out of range (-90 to 90), so"},
      {"86,5", "lies beyond 85.0511 degrees of latitude"},
      {"Sanya, China", "is not a \"lat,lon\" pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    const std::string refusal = RefusalOf([&] {
      ParseCommandLine({"capture", "--place", c.place, "--world-file", "-o", "a.png"});
    });
    EXPECT_EQ(refusal.rfind(std::string("--world-file with --place \"") + c.place + "\": ", 0), 0u)
        << refusal;
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
  }
}

// The decorations from the options: each value read, each refusal naming the option, and
// the attribution a job names none of taken from its service (or left to its page).
TEST(RuleBook, DecorationsAreReadAndRefusedByTheirOptions) {
  orv::test::TempDir dir;
  const std::string overlay = (dir.path / "route.geojson").string();
  orv::test::WriteAll(overlay,
                      R"({"type":"LineString","coordinates":[[109.4,18.2],[109.6,18.3]]})");
  MapServices services{"http://h/?q=%s&z=%d", "http://g/?q=%s&z=%d", "", "", "orvanta.ini"};
  services.globalAttribution = "© Global maps";
  const auto job = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"capture", "--place", "18.25,109.5", "-o", "a.png"};
    args.insert(args.end(), more.begin(), more.end());
    return ParseCommandLine(args, BuiltInSizeList(), services, ReadOverlayFiles()).job;
  };
  const Decorations d = job({"--title", " Harbour ", "--scale-bar", "--north-arrow", "--overlay",
                             overlay, "--service", "global", "--attribution"})
                            .decorations;
  EXPECT_EQ(d.title, "Harbour");
  EXPECT_EQ(d.scaleBar, ScaleBarUnits::Metric);
  EXPECT_TRUE(d.northArrow);
  ASSERT_EQ(d.overlays.size(), 1u);
  EXPECT_EQ(d.overlays[0]->features.size(), 1u);
  EXPECT_TRUE(d.attribution);
  EXPECT_EQ(d.attributionText, "© Global maps");
  EXPECT_EQ(job({"--scale-bar", "Imperial"}).decorations.scaleBar, ScaleBarUnits::Imperial);
  EXPECT_EQ(job({"--attribution", "© Mine", "--service", "global"}).decorations.attributionText,
            "© Mine");
  // Another page than the service's tells its own attribution.
  const Job own = job({"--attribution", "--url-template", "http://o/?q=%s&z=%d"});
  EXPECT_TRUE(own.decorations.attribution);
  EXPECT_EQ(own.decorations.attributionText, "");
  EXPECT_FALSE(job({}).decorations.Any());

  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"--scale-bar", "furlongs"},
       "--scale-bar \"furlongs\": the scale bar's units are metric (m, km) or imperial (ft, mi)"},
      {{"--title", "  "}, "--title \"  \": give the title's text"},
      {{"--title", std::string(1001, 'x')}, "the title is longer than 1000 bytes"},
      {{"--overlay", overlay + ".missing"}, "cannot be read: No such file or directory"},
      {{"--place", "Sanya, China", "--scale-bar"}, "--scale-bar with --place \"Sanya, China\": "},
      {{"--place", "Sanya, China", "--overlay", overlay},
       "--overlay with --place \"Sanya, China\""},
  };
  for (const auto& r : refused) {
    const std::string message = RefusalOf([&] { job(r.args); });
    EXPECT_NE(message.find(r.says), std::string::npos) << message;
  }
  // Without a reader (a source that has none) an overlay is refused, not dropped.
  EXPECT_NE(RefusalOf([&] {
              ParseCommandLine({"capture", "--place", "1,2", "-o", "a.png", "--overlay", overlay});
            }).find("overlays are not read here"),
            std::string::npos);
}

TEST(RuleBook, AnAtlasOutlinesEachFeatureOnItsOwnPicture) {
  const std::string layer = R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"stroke": "#00f"},
     "geometry": {"type": "Polygon", "coordinates": [[[10, 50], [10.2, 50], [10.2, 50.1], [10, 50]]]}},
    {"type": "Feature", "properties": {"stroke": "blue"},
     "geometry": {"type": "Point", "coordinates": [11, 51]}}]})";
  const CommandLine cl =
      ParseCommandLine({"batch", "layer.geojson", "-o", "out", "--outline-feature"},
                       BuiltInSizeList(), std::nullopt, ReadOverlayFiles());
  const std::vector<BatchJob> jobs = ReadAtlasJobs(layer, "layer.geojson", cl);
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(jobs[0].job) << jobs[0].error;
  const auto& overlays = jobs[0].job->decorations.overlays;
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_TRUE(overlays[0]->outline);
  ASSERT_EQ(overlays[0]->features.size(), 1u);
  EXPECT_EQ(overlays[0]->features[0].kind, TOverlayFeature::Kind::Polygons);
  EXPECT_EQ(overlays[0]->features[0].style.stroke, (TRgb{0, 0, 255}));
  // A style that cannot be drawn fails its feature alone, naming it.
  EXPECT_FALSE(jobs[1].job);
  EXPECT_EQ(jobs[1].error.rfind("feature 2, properties.stroke: a colour is written", 0), 0u)
      << jobs[1].error;
  // A CSV job file has no features to outline.
  std::istringstream csv("place,output\n\"1,2\",a.png\n");
  EXPECT_NE(RefusalOf([&] { ReadBatchJobs(csv, cl); }).find("--outline-feature draws the features"),
            std::string::npos);
}

}  // namespace
