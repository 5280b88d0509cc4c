// The world file and .prj of a georeferenced picture, checked against the tile grid of a
// 256 x 2^zoom Web Mercator world computed another way (the slippy-map formulas).
#include "capture/world_file.h"

#include <cmath>
#include <numbers>
#include <sstream>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "support/test_files.h"

namespace orv {
namespace {

// Half the circumference of the Web Mercator sphere: the x of 180 degrees east.
constexpr double kHalfWorld = 20037508.342789244;

// Longitude and latitude of the north-west corner of tile (tx, ty) at zoom z.
LatLon TileCorner(double tx, double ty, int z) {
  const double n = std::ldexp(1.0, z);
  return {std::atan(std::sinh(std::numbers::pi * (1 - 2 * ty / n))) * 180 / std::numbers::pi,
          tx / n * 360 - 180};
}

TEST(WorldFileTest, ParsesCoordinatePairsOnly) {
  struct Case {
    const char* text;
    bool ok;
    double lat, lon;
  } cases[] = {
      {"18.25,109.5", true, 18.25, 109.5},
      {" -33.87 , 151.21 ", true, -33.87, 151.21},
      {"+10,-0.5", true, 10, -0.5},
      {"90,180", true, 90, 180},
      {"0,0", true, 0, 0},
      {"Sanya, China", false, 0, 0},
      {"18.25", false, 0, 0},
      {"18.25,", false, 0, 0},
      {"1,2,3", false, 0, 0},
      {"91,0", false, 0, 0},
      {"0,180.5", false, 0, 0},
      {"1e1,2", false, 0, 0},
      {"nan,0", false, 0, 0},
      {"18,25 N", false, 0, 0},
      {"+-1,2", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<LatLon> p = ParseLatLon(c.text);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (!p) continue;
    EXPECT_EQ(p->lat, c.lat) << c.text;
    EXPECT_EQ(p->lon, c.lon) << c.text;
  }
  EXPECT_THROW(PlaceForWorldFile("Sanya, China"), Exception);
  EXPECT_THROW(PlaceForWorldFile("85.06,0"), Exception);
  EXPECT_NO_THROW(PlaceForWorldFile("-85.05,0"));
}

TEST(WorldFileTest, WholeWorldAtZoomZero) {
  // 256 x 256 pixels centred on 0,0 at zoom 0 is the whole square world.
  const WorldFile w = ComputeWorldFile({0, 0}, 0, 256, 256, 1.0);
  const double m = 2 * kHalfWorld / 256;
  EXPECT_NEAR(w.A, m, 1e-9);
  EXPECT_EQ(w.D, 0);
  EXPECT_EQ(w.B, 0);
  EXPECT_NEAR(w.E, -m, 1e-9);
  EXPECT_NEAR(w.C, -kHalfWorld + m / 2, 1e-6);
  EXPECT_NEAR(w.F, kHalfWorld - m / 2, 1e-6);
  EXPECT_NEAR(MercatorY(kWebMercatorMaxLat), kHalfWorld, 1e-3);
}

TEST(WorldFileTest, PixelsLandOnTheTileGrid) {
  // The picture is centred on a tile corner; the tile grid then says where the picture's
  // top-left pixel centre lies. Several zooms, latitudes, sizes (odd too) and scales.
  struct Case {
    int z;
    double tx, ty;  // tile corner at the centre
    int32_t w, h;
    double scale;
  } cases[] = {
      {1, 1, 1, 640, 480, 1},         {5, 3, 7, 1001, 333, 1},
      {10, 800, 400, 1920, 1080, 1},  {12, 3300, 1800, 1920, 1080, 2},
      {15, 100, 30000, 257, 4097, 1}, {20, 600000, 400000, 640, 480, 1.5},
      {3, 0, 0, 100, 100, 1},
  };
  for (const Case& c : cases) {
    const double n = std::ldexp(1.0, c.z);
    const double m = 2 * kHalfWorld / (256 * n * c.scale);
    const WorldFile w = ComputeWorldFile(TileCorner(c.tx, c.ty, c.z), c.z, c.w, c.h, c.scale);
    const double cornerX = -kHalfWorld + c.tx / n * 2 * kHalfWorld;
    const double cornerY = kHalfWorld - c.ty / n * 2 * kHalfWorld;
    // Within a thousandth of a pixel.
    EXPECT_NEAR(w.A, m, m * 1e-9) << c.z;
    EXPECT_NEAR(w.E, -m, m * 1e-9) << c.z;
    EXPECT_NEAR(w.C, cornerX - (c.w / 2.0 - 0.5) * m, m * 1e-3) << c.z << " " << c.tx;
    EXPECT_NEAR(w.F, cornerY + (c.h / 2.0 - 0.5) * m, m * 1e-3) << c.z << " " << c.ty;
  }
}

TEST(WorldFileTest, AcrossTheAntimeridianXRunsOn) {
  // 179.9 E at zoom 6: the right part of a 2000-pixel picture lies beyond 180 E and its x
  // keeps growing, so a GIS program draws the picture as one piece east of the line.
  const WorldFile east = ComputeWorldFile({10, 179.9}, 6, 2000, 500, 1.0);
  const double rightX = east.C + 1999 * east.A;
  EXPECT_GT(rightX, kHalfWorld);
  const double m = 2 * kHalfWorld / (256 * 64);
  EXPECT_NEAR(rightX, MercatorX(179.9) + 999.5 * m, 1e-6);
  // And its mirror west of -180.
  const WorldFile west = ComputeWorldFile({-10, -179.9}, 6, 2000, 500, 1.0);
  EXPECT_LT(west.C, -kHalfWorld);
  EXPECT_NEAR(west.C, MercatorX(-179.9) - 999.5 * m, 1e-6);
}

TEST(WorldFileTest, TextNamesAndFiles) {
  const WorldFile w = ComputeWorldFile({0, 0}, 0, 256, 256, 1.0);
  const std::string text = WorldFileText(w);
  std::istringstream lines(text);
  std::string line;
  std::vector<double> values;
  while (std::getline(lines, line)) values.push_back(std::stod(line));
  ASSERT_EQ(values.size(), 6u);
  EXPECT_NEAR(values[0], w.A, 1e-9);
  EXPECT_NEAR(values[4], w.C, 1e-9);
  EXPECT_EQ(text.find(','), std::string::npos);
  EXPECT_EQ(text.find('e'), std::string::npos);  // fixed notation

  struct Name {
    const char* picture;
    const char* world;
    const char* prj;
  } names[] = {{"map.png", "map.pgw", "map.prj"},
               {"a/map.jpg", "a/map.jgw", "a/map.prj"},
               {"map.jpeg", "map.jgw", "map.prj"},
               {"map.bmp", "map.bpw", "map.prj"},
               {"map.tif", "map.tfw", "map.prj"},
               {"my.maps/map", "my.maps/map.wld", "my.maps/map.prj"},
               {"map.v2.PNG", "map.v2.PGW", "map.v2.prj"}};
  for (const Name& n : names) {
    EXPECT_EQ(WorldFileName(n.picture), n.world);
    EXPECT_EQ(PrjFileName(n.picture), n.prj);
  }

  test::TempDir dir;
  const std::string picture = (dir.path / "map.png").string();
  SaveWorldFiles(picture, w);
  EXPECT_EQ(test::ReadAll(dir.path / "map.pgw"), text);
  const std::string prj = test::ReadAll(dir.path / "map.prj");
  EXPECT_NE(prj.find("AUTHORITY[\"EPSG\",\"3857\"]"), std::string::npos);
  EXPECT_NE(prj.find("Mercator_1SP"), std::string::npos);
  // Where GDAL reads the coordinate system of a PNG or JPEG (gdalinfo in cli_run_test).
  const std::string aux = test::ReadAll(dir.path / "map.png.aux.xml");
  EXPECT_TRUE(aux.starts_with("<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">PROJCS["));
  EXPECT_NE(aux.find("AUTHORITY[\"EPSG\",\"3857\"]]</SRS>\n</PAMDataset>\n"), std::string::npos);
  EXPECT_EQ(dir.Count(), 3u);
  // A folder that does not exist: an error, and nothing written.
  EXPECT_THROW(SaveWorldFiles((dir.path / "none" / "map.png").string(), w), Exception);
}

}  // namespace
}  // namespace orv
