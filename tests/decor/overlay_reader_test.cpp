// The overlay reader over real files: what it draws from good GeoJSON, and for bad files a
// message that names the file and the place in it.
#include "decor/overlay_reader.h"

#include <gtest/gtest.h>

#include "cli/refusal.h"
#include "support/test_files.h"

using namespace orv;
using namespace orv::test;

namespace {

using Kind = TOverlayFeature::Kind;

// Features in the file and features in the overlay are not one to one. The Point, the
// MultiLineString and the Polygon give one each, the GeometryCollection gives one for each of its
// two parts, and the null geometry gives none: 1 + 1 + 1 + 2 + 0 = 5.
TEST(OverlayReader, DrawsEveryGeometryWithItsStyle) {
  TempDir dir;
  const fs::path file = dir.path / "mixed.geojson";
  WriteAll(file, R"({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"marker-color":"#abc"},
     "geometry":{"type":"Point","coordinates":[109.5,18.25]}},
    {"type":"Feature","properties":{"stroke":"#0000FF","stroke-width":"4","stroke-opacity":0.5},
     "geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3],[4,4]]]}},
    {"type":"Feature","properties":null,
     "geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]}},
    {"type":"Feature","properties":{"fill":"#ff0000","fill-opacity":0.1},
     "geometry":{"type":"GeometryCollection","geometries":[
       {"type":"MultiPoint","coordinates":[[1,2],[3,4]]},
       {"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6,5],[6,6],[5,5]]]]}]}},
    {"type":"Feature","properties":{},"geometry":null}]})");
  const auto overlay = ReadOverlayFile("--overlay", file.string());
  // Stops the test on a wrong count, since the checks below index up to f[4].
  ASSERT_EQ(overlay->features.size(), 5u);
  const auto& f = overlay->features;
  EXPECT_EQ(f[0].kind, Kind::Points);
  // A single point is one path holding one position. GeoJSON writes longitude first, so 109.5 is
  // lon and 18.25 is lat.
  EXPECT_DOUBLE_EQ(f[0].paths[0][0].lon, 109.5);
  EXPECT_DOUBLE_EQ(f[0].paths[0][0].lat, 18.25);
  // The short form doubles each digit: #abc is read as #aabbcc.
  EXPECT_EQ(f[0].style.markerColor, (TRgb{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(f[1].kind, Kind::Lines);
  EXPECT_EQ(f[1].paths.size(), 2u);
  EXPECT_EQ(f[1].paths[1].size(), 3u);
  EXPECT_EQ(f[1].style.stroke, (TRgb{0, 0, 255}));
  EXPECT_EQ(f[1].style.strokeWidth, 4.0);  // as text, as some writers give it
  EXPECT_EQ(f[1].style.strokeOpacity, 0.5);
  EXPECT_EQ(f[2].kind, Kind::Polygons);
  EXPECT_EQ(f[2].paths.size(), 2u);  // the outer ring and its hole
  // With "properties":null the stroke stays unset, which is distinct from being set to black.
  EXPECT_FALSE(f[2].style.stroke);
  // A collection's parts keep their feature's style; the two polygons are filled together.
  EXPECT_EQ(f[3].kind, Kind::Points);
  // Each point of a MultiPoint becomes a path of its own, rather than one path of two positions.
  EXPECT_EQ(f[3].paths.size(), 2u);
  EXPECT_EQ(f[4].kind, Kind::Polygons);
  // Two polygons of one ring each. The paths are a flat list of rings, so this count is the same
  // as for the single polygon with a hole in f[2].
  EXPECT_EQ(f[4].paths.size(), 2u);
  EXPECT_EQ(f[4].style.fill, (TRgb{255, 0, 0}));
  EXPECT_EQ(f[4].style.fillOpacity, 0.1);
}

TEST(OverlayReader, ABareGeometryOrFeatureIsAnOverlayToo) {
  // at(0) throws on an empty overlay, so a geometry that was dropped fails the test instead of
  // reading past the end.
  EXPECT_EQ(ParseOverlay(R"({"type":"LineString","coordinates":[[0,0],[1,1]]})", "g")
                ->features.at(0)
                .kind,
            Kind::Lines);
  // This Feature has no properties member at all, and that is accepted just as null is.
  EXPECT_EQ(
      ParseOverlay(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})", "f")
          ->features.size(),
      1u);
}

// Each bad file is refused with its name and the place of the fault.
TEST(OverlayReader, ABadFileIsRefusedNamingThePlaceInIt) {
  // Leaves the features list and the outer object open. Cases that are to be whole JSON close them
  // with "]}"; the cut-off case leaves that out.
  const std::string head = R"({"type":"FeatureCollection","features":[)";
  // Pastes both arguments in as raw JSON, so a case can supply positions or properties of the
  // wrong type or range.
  const auto line = [](const std::string& coordinates, const std::string& properties = "{}") {
    return R"({"type":"Feature","properties":)" + properties +
           R"(,"geometry":{"type":"LineString","coordinates":)" + coordinates + "}}";
  };
  // A valid feature placed before a bad one moves the fault to a later index, which shows that the
  // place counts from 0: two good ones put it at features[2].
  const std::string good = line("[[0,0],[1,1]]");
  // `says` is only a part of the message. The option and file name in front of it are checked
  // separately in the loop.
  const struct {
    const char* name;
    std::string text;
    std::string says;
  } cases[] = {
      // Cut off: the fault is at its end.
      {"cut-off.geojson", head + good,
       "line 1, column " + std::to_string(head.size() + good.size() + 1) + ": not valid JSON"},
      {"bad-line-3.geojson", "{\n  \"type\": \"FeatureCollection\",\n  \"features\": [}\n",
       ", line 3, column "},
      {"array.geojson", "[1,2]", ": not a GeoJSON object"},
      {"features-not-list.geojson", R"({"type":"FeatureCollection","features":{}})",
       "features: the features is not a list"},
      {"not-a-feature.geojson", head + good + "," + good + ",{\"type\":\"Point\"}]}",
       "features[2]: not a GeoJSON Feature"},
      {"no-geometry.geojson", head + R"({"type":"Feature","properties":{}}]})",
       "features[0]: the feature has no geometry member"},
      {"circle.geojson",
       head + R"({"type":"Feature","geometry":{"type":"Circle","coordinates":[0,0]}}]})",
       "features[0].geometry.type: not a GeoJSON geometry type"},
      {"text-position.geojson", head + good + "," + line(R"([[0,0],["1",1]])") + "]}",
       "features[1].geometry.coordinates[1]: a position is a list of two numbers"},
      {"one-position-line.geojson", head + line("[[0,0]]") + "]}",
       "features[0].geometry.coordinates: a line has at least 2 positions, not 1"},
      {"off-the-globe.geojson", head + line("[[0,0],[10,95]]") + "]}",
       "features[0].geometry.coordinates[1]: [10, 95] is not a longitude and a latitude"},
      {"open-ring.geojson",
       head +
           R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[1,1],[0,1]]]}}]})",
       "features[0].geometry.coordinates[0]: a polygon's ring has at least 4 positions"},
      {"named-colour.geojson", head + line("[[0,0],[1,1]]", R"({"stroke":"red"})") + "]}",
       "features[0].properties.stroke: a colour is written #rrggbb or #rgb, not \"red\""},
      {"opacity-2.geojson", head + line("[[0,0],[1,1]]", R"({"fill-opacity":2})") + "]}",
       "features[0].properties.fill-opacity: give a number from 0 to 1"},
      {"nested.geojson",
       [] {
         // The innermost geometry is valid, so the depth alone is at fault.
         std::string g = R"({"type":"Point","coordinates":[0,0]})";
         // Each pass wraps the text so far in one more collection. The expected text holds only
         // the last step of the place, so the test does not fix the exact depth limit, only that
         // 40 levels exceed it.
         for (int i = 0; i < 40; ++i)
           g = R"({"type":"GeometryCollection","geometries":[)" + g + "]}";
         return g;
       }(),
       "geometries[0]: geometry collections are nested too deeply"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path file = dir.path / c.name;
    WriteAll(file, c.text);
    const std::string message = RefusalOf([&] { ReadOverlayFile("--overlay", file.string()); });
    // The message must open with the option and the quoted path as they were passed in.
    EXPECT_TRUE(message.starts_with("--overlay \"" + file.string() + "\"")) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
  }
  // What cannot be read at all says why.
  EXPECT_NE(RefusalOf([&] {
              // Nothing above writes a file of this name into the folder.
              ReadOverlayFile("--overlay", (dir.path / "none.geojson").string());
            }).find("cannot be read: No such file or directory"),
            std::string::npos);
  EXPECT_NE(RefusalOf([&] {
              ReadOverlayFile("--overlay", dir.path.string());
            }).find("cannot be read: Is a directory"),
            std::string::npos);
}

TEST(OverlayReader, EachFileIsReadOnceForAllItsJobs) {
  TempDir dir;
  const fs::path file = dir.path / "p.geojson";
  WriteAll(file, R"({"type":"Point","coordinates":[1,2]})");
  // One reader serves both calls below, because what has been read is kept with it.
  const OverlayReader read = ReadOverlayFiles();
  const auto first = read("--overlay", file.string());
  // With the file gone, the second call can succeed only from the kept result; a fresh read would
  // be refused, as for the missing file in the test above.
  fs::remove(file);
  EXPECT_EQ(read("--overlay", file.string()), first);
}

}  // namespace
