// The atlas's GeoJSON reader: one job per feature, named safely and uniquely, broken
// features as failed jobs naming their number, a broken file as one usage error.
#include "cli/atlas_jobs.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::cli;

namespace {

// Goes through the real parser, so the reader sees options as a user would give them. The layer's
// text is handed to ReadAtlasJobs separately.
CommandLine Batch(std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"batch", "layer.geojson", "-o", "out", "--width", "800"};
  args.insert(args.end(), extra.begin(), extra.end());
  return ParseCommandLine(args);
}

// The tests find features by position, so a new one belongs at the end, with the job count raised.
// Features 1 and 3 differ only until their names are made safe and case is ignored; 5 lies too far
// north for the map, and 6 has a string as a coordinate.
const char* kLayer = R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "properties": {"name": "Old Town/North"},
   "geometry": {"type": "Polygon", "coordinates": [[[10, 50], [10.2, 50], [10.2, 50.1], [10, 50]]]}},
  {"type": "Feature", "properties": {"name": "Old Town/North"}, "geometry": null},
  {"type": "Feature", "properties": {"name": "old town_north"},
   "geometry": {"type": "Point", "coordinates": [11, 51]}},
  {"type": "Feature", "properties": {"name": 42},
   "geometry": {"type": "MultiLineString", "coordinates": [[[179, 0], [179.5, 1]], [[-179.5, 0], [-179, 2]]]}},
  {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [0, 89]}},
  {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": ["a", 1]}}
]})";

TEST(Atlas, OneJobPerFeatureNamedSafelyAndUniquely) {
  const std::vector<BatchJob> jobs =
      ReadAtlasJobs(kLayer, "layer.geojson", Batch({"--name-field", "name", "--zoom", "13"}));
  // Broken features keep their place in the list, so index i is feature i + 1.
  ASSERT_EQ(jobs.size(), 6u);
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].line, static_cast<int32_t>(i + 1));
    EXPECT_EQ(jobs[i].where, "feature " + std::to_string(i + 1));
  }
  ASSERT_TRUE(jobs[0].job);
  EXPECT_EQ(jobs[0].job->output, "out/Old Town_North.png");
  EXPECT_EQ(DeviceSide(jobs[0].job->width, jobs[0].job->scale), 800);
  EXPECT_FALSE(jobs[0].plan.empty());
  // No geometry: a failed job naming the feature.
  EXPECT_FALSE(jobs[1].job);
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(jobs[1].error.rfind("feature 2: ", 0), 0u) << jobs[1].error;
  EXPECT_NE(jobs[1].error.find("no geometry"), std::string::npos);
  // The same safe name again (case aside) gets a number; a point gets the --zoom.
  ASSERT_TRUE(jobs[2].job);
  // The suffix is 2, not 3: feature 2 has the same name as feature 1, but having failed it takes
  // none.
  EXPECT_EQ(jobs[2].job->output, "out/old town_north-2.png");
  EXPECT_EQ(jobs[2].job->zoom, 13);
  // GeoJSON puts longitude first, a place latitude first: [11, 51] becomes 51,11.
  EXPECT_EQ(jobs[2].job->place, "51.0000000000,11.0000000000");
  // A number names the picture too; the lines cross the antimeridian and stay narrow.
  ASSERT_TRUE(jobs[3].job);
  EXPECT_EQ(jobs[3].job->output, "out/42.png");
  // Across the antimeridian the lines span 2 degrees, which fits 800 pixels at about zoom 9; the
  // long way round, 358 degrees, would force zoom 2 or less.
  EXPECT_GE(jobs[3].job->zoom, 6);
  EXPECT_NE(jobs[4].error.find("85.0511"), std::string::npos) << jobs[4].error;
  EXPECT_NE(jobs[5].error.find("feature 6: "), std::string::npos) << jobs[5].error;
}

TEST(Atlas, WithoutANameFieldPicturesAreNumbered) {
  const std::vector<BatchJob> jobs =
      ReadAtlasJobs(kLayer, "layer.geojson", Batch({"--format", "jpg-high"}));
  ASSERT_TRUE(jobs[0].job && jobs[3].job);
  EXPECT_EQ(jobs[0].job->output, "out/feature1.jpg");
  // The number is the feature's position in the file, not a count of the pictures made: feature 2
  // fails, yet this one stays 4.
  EXPECT_EQ(jobs[3].job->output, "out/feature4.jpg");
}

TEST(Atlas, ABrokenFileIsOneClearError) {
  struct Case {
    const char* json;
    const char* says;
  } cases[] = {
      {"{\"type\": \"FeatureCollection\", \"features\": [", "not valid JSON"},
      {"[1, 2]", "not a GeoJSON FeatureCollection"},
      {R"({"type": "Feature", "geometry": null})", "not a GeoJSON FeatureCollection"},
      {R"({"type": "FeatureCollection", "features": []})", "no features"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      ReadAtlasJobs(c.json, "bad.geojson", Batch());
      // Reached only if nothing was thrown; an exception of another type escapes the catch and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const EJobError& e) {
      EXPECT_NE(e.Message().find("bad.geojson"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.says), std::string::npos) << e.Message();
    }
  }
}

TEST(Atlas, SafeNamesAndBoxes) {
  EXPECT_EQ(SafeFileName("../etc/passwd"), "_etc_passwd");
  EXPECT_EQ(SafeFileName("a\nb:c*?"), "a_b_c__");
  EXPECT_EQ(SafeFileName(" . "), "");
  // The limit counts bytes: 98 + 2 + 2 is 102, so the last two-byte letter goes whole, leaving
  // 100. Counted in characters, the name would have fitted.
  EXPECT_EQ(SafeFileName(std::string(98, 'x') + "\xC3\xA9\xC3\xA9"),
            std::string(98, 'x') + "\xC3\xA9");
  const GeoBox across = PositionsBox({{179, 0}, {-179, 1}, {178, 2}});
  // West greater than east marks a box over the antimeridian: 178 to -179 is 3 degrees wide.
  EXPECT_EQ(across.west, 178);
  EXPECT_EQ(across.east, -179);
  const GeoBox plain = PositionsBox({{-10, 0}, {20, 1}});
  EXPECT_EQ(plain.west, -10);
  EXPECT_EQ(plain.east, 20);
  EXPECT_TRUE(IsAtlasFile("Layer.GeoJSON") && IsAtlasFile("a.json") && !IsAtlasFile("a.csv"));
}

}  // namespace
