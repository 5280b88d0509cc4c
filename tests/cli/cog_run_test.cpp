// Cloud Optimized GeoTIFFs made by the built program against the local map server and
// read back by GDAL's own tools, as a GIS user would: the layout, the overviews, the
// coordinate system, the extent within half a pixel of the plan, and the map's marks at
// their points.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>

#include <gtest/gtest.h>

#include "capture/world_file.h"
#include "cli/cli_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

class CogRun : public CliFixture {
 protected:
  void SetUp() override {
    WriteSettings(
        server->MapTemplate().toStdString(),
        Url("/mercator?q=%s&z=%d&marks=50.1,10.2;50.25,10.5;50.21,10.2;50.22,10.5").toStdString());
  }
};

QJsonObject Json(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// The colour GDAL finds at a point of the map (Web Mercator metres), as 0xRRGGBB.
unsigned ColourAt(const fs::path& file, double x, double y) {
  const QStringList bands =
      RunTool("gdallocationinfo", {"-valonly", "-geoloc", QString::fromStdString(file.string()),
                                   QString::number(x, 'f', 3), QString::number(y, 'f', 3)})
          .split('\n', Qt::SkipEmptyParts);
  if (bands.size() != 3) return 0xFFFFFFFF;
  return (bands[0].toUInt() << 16) | (bands[1].toUInt() << 8) | bands[2].toUInt();
}

// What the job plans (its --dry-run) and what GDAL reads of the file it writes agree.
void ExpectCogOfPlan(const QJsonObject& plan, const fs::path& file, const char* compression,
                     int overviews) {
  const QJsonObject info =
      Json(RunTool("gdalinfo", {"-json", QString::fromStdString(file.string())}));
  const QJsonObject structure = info["metadata"]["IMAGE_STRUCTURE"].toObject();
  EXPECT_EQ(structure["LAYOUT"].toString(), "COG");
  EXPECT_TRUE(structure["COMPRESSION"].toString().contains(compression))
      << structure["COMPRESSION"].toString().toStdString();
  EXPECT_TRUE(info["coordinateSystem"]["wkt"].toString().contains("ID[\"EPSG\",3857]]"));
  const int width = plan["device_width"].toInt(), height = plan["device_height"].toInt();
  ASSERT_EQ(info["size"].toArray().at(0).toInt(), width);
  ASSERT_EQ(info["size"].toArray().at(1).toInt(), height);
  const QJsonArray bands = info["bands"].toArray();
  ASSERT_EQ(bands.size(), 3);
  EXPECT_EQ(bands.at(0)["block"].toArray().at(0).toInt(), 512);
  EXPECT_EQ(bands.at(0)["overviews"].toArray().size(), overviews);
  // The plan's picture around its place, at its zoom and scale.
  const QStringList place = plan["place"].toString().split(',');
  const WorldFile world =
      ComputeWorldFile({place[0].toDouble(), place[1].toDouble()}, plan["zoom"].toInt(), width,
                       height, plan["scale"].toDouble());
  const QJsonArray t = info["geoTransform"].toArray();
  EXPECT_NEAR(t.at(0).toDouble(), world.C - world.A / 2, world.A / 2);
  EXPECT_NEAR(t.at(3).toDouble(), world.F - world.E / 2, world.A / 2);
  EXPECT_NEAR(t.at(1).toDouble(), world.A, world.A * 1e-9);
}

TEST_F(CogRun, AnAreaAsCogIsReadByGdalWhereThePlanPutsIt) {
  const double marks[4][2] = {{50.1, 10.2}, {50.25, 10.5}, {50.21, 10.2}, {50.22, 10.5}};
  struct Case {
    const char* format;
    const char* compression;
    double south, north;
    const char* width;
    int overviews;
  } cases[] = {
      {"cog", "DEFLATE", 50, 50.3, "1000", 1},
      {"cog-jpg", "JPEG", 50, 50.3, "1000", 1},
      // Past 16384 pixels at a fractional scale and thin: taken in parts, written a tile row
      // at a time.
      {"cog", "DEFLATE", 50.2, 50.23, "17000", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.width);
    const QStringList args{"capture",
                           "--service",
                           "global",
                           "--bbox",
                           QStringLiteral("10,%1,10.6,%2").arg(c.south).arg(c.north),
                           "--width",
                           c.width,
                           "--format",
                           c.format,
                           "-o",
                           "area.tif"};
    const Result dry = Run(args + QStringList{"--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    const QJsonObject plan = Json(QString::fromStdString(dry.out));
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"area.tif"});
    ExpectCogOfPlan(plan, At("area.tif"), c.compression, c.overviews);
    if (c.compression == std::string("JPEG")) continue;  // a 5 pixel mark blurs
    for (int i = 0; i < 4; ++i) {
      if (marks[i][0] <= c.south || marks[i][0] >= c.north) continue;
      const double x = 6378137.0 * marks[i][1] * M_PI / 180;
      const double y = 6378137.0 * std::log(std::tan(M_PI / 4 + marks[i][0] * M_PI / 360));
      EXPECT_EQ(ColourAt(At("area.tif"), x, y), kMercatorMarks[i]) << "mark " << i;
    }
  }
}

}  // namespace
