// The command line end to end: the built program runs as a child process, as a user runs
// it over ssh (no DISPLAY, no platform or engine switches in its environment), with its
// settings file beside a copy of it in a temporary folder, against the local map server.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "capture/page_capture.h"
#include "capture/picture_convert.h"
#include "capture/save_rules.h"
#include "cli/cli_fixture.h"
#include "support/web_maps.h"

using namespace orv;
using namespace orv::test;

namespace {

class CliRun : public CliFixture {};

TEST_F(CliRun, EveryLateTileIsInThePicture) {
  const Result r = Run({"capture", "--place", "x", "--size", "640x480", "-o", "late.png",
                        "--url-template", Url("/late?cols=4&rows=3&slow=1500&q=%s&z=%d")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // nothing on stderr when all went well
  const QImage picture(QString::fromStdString(At("late.png").string()));
  ASSERT_EQ(picture.size(), QSize(640, 480));
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col)
      EXPECT_EQ(Rgb(picture, col * 160 + 80, row * 160 + 80), LateTileColour(col, row))
          << "tile " << col << "," << row;

  // Taken at the load event instead, the slow tiles (1.5 s late) are not there yet.
  const Result atLoad =
      Run({"capture", "--place", "x", "--size", "640x480", "-o", "load.png", "--wait-until", "load",
           "--url-template", Url("/late?cols=4&rows=3&slow=1500&q=%s&z=%d")});
  ASSERT_EQ(atLoad.code, 0) << atLoad.err;
  const QImage early(QString::fromStdString(At("load.png").string()));
  ASSERT_EQ(early.size(), QSize(640, 480));
  EXPECT_NE(Rgb(early, 80, 80), LateTileColour(0, 0));  // tile 0 is a slow one
}

// A service's own ready signal from the settings file: the picture waits for it (the page
// draws late, without a request); one that never comes fails the job naming where it was
// set.
TEST_F(CliRun, AServicesReadySignalIsWaitedFor) {
  const std::string probe = Url("/probe/signal?q=%s&z=%d").toStdString();
  WriteSettings(probe, probe,
                "ChinaWaitFor=window.mapReady === true\nGlobalWaitFor=window.never\n");
  const Result r = Run({"capture", "--place", "x", "--size", "320x240", "-o", "ready.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Rgb(QImage(QString::fromStdString(At("ready.png").string())), 160, 120), kProbeRed);
  const Result never = Run({"capture", "--place", "x", "--service", "global", "--size", "320x240",
                            "-o", "never.png", "--timeout", "4"});
  EXPECT_EQ(never.code, 1);
  EXPECT_TRUE(Has(never.err, "GlobalWaitFor=") && Has(never.err, "window.never")) << never.err;
  EXPECT_FALSE(fs::exists(At("never.png")));
}

// A page of more device pixels than one frame should hold is drawn a band at a time and
// written as the bands come: every cell in place across the seams, whatever order the file
// takes its rows in (a BMP is written bottom row first), at a scale too.
TEST_F(CliRun, ALargePageComesOutWholeFromItsBands) {
  QImageReader::setAllocationLimit(0);
  struct Case {
    int width, height, scale;
    const char* file;
  } cases[] = {{4200, 4200, 2, "scaled.png"},
               {8200, 8200, 1, "bottom-up.bmp"},
               {17000, 300, 1, "columns.png"}};  // wider than one column
  for (const Case& c : cases) {
    const QString size = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
    const Result r =
        Run({"capture", "--place", "x", "--size", size, "--scale", QString::number(c.scale), "-o",
             c.file, "--url-template",
             Url(QStringLiteral("/cells?w=%1&h=%2&q=%s&z=%d").arg(c.width).arg(c.height))});
    ASSERT_EQ(r.code, 0) << c.file << ": " << r.err;
    const QImage picture(QString::fromStdString(At(c.file).string()));
    ASSERT_EQ(picture.size(), QSize(c.width * c.scale, c.height * c.scale)) << c.file;
    const auto wrong = WrongCells(picture, c.scale);
    EXPECT_TRUE(wrong.empty()) << c.file << ": " << testing::PrintToString(wrong);
  }
}

// A band that never draws fails the job: no picture, and the file of that name stays.
TEST_F(CliRun, ABandThatDoesNotDrawLeavesTheOldFile) {
  WriteAll(At("map.png"), "old picture");
  const Result r =
      Run({"capture", "--place", "x", "--size", "4200x4200", "--scale", "2", "-o", "map.png",
           "--timeout", "8", "--url-template", Url("/probe/bandtrap?q=%s&z=%d")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "map.png (place \"x\")") && Has(r.err, "did not finish drawing")) << r.err;
  EXPECT_EQ(ReadAll(At("map.png")), "old picture");
  EXPECT_EQ(Files(), std::vector<std::string>{"map.png"});
}

// SIGTERM (a scheduler's cancel) or SIGHUP (a closed terminal or ssh session) in the
// middle of a picture written band by band: the program ends at once with 128 + the
// signal, saying so, leaving neither the half-written file nor its private display's
// access cookie. Under nohup a SIGHUP is ignored, as nohup means it: only the SIGTERM that
// follows it ends the run.
TEST_F(CliRun, SigtermOrSighupDuringABandedCaptureLeavesNoFile) {
  const struct {
    const char* name;
    std::vector<int> sent;  // the signals, in this order
    bool nohup;
    int code;
  } cases[] = {
      {"SIGTERM", {SIGTERM}, false, 143},
      {"SIGHUP", {SIGHUP}, false, 129},
      {"SIGTERM", {SIGHUP, SIGTERM}, true, 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.nohup ? " under nohup" : ""));
    const fs::path tmp = At("tmp"), out = At("out");
    fs::remove_all(tmp);
    fs::remove_all(out);
    fs::create_directory(tmp);
    QProcess p;
    // Whatever this test runs under, the program starts with SIGHUP's default (or nohup's).
    p.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
    QStringList args = {"capture", "--place", "x", "--size", "4200x4200", "--scale", "2"};
    args << "-o"
         << "out/map.png"
         << "--url-template" << Url("/cells?w=4200&h=4200&q=%s&z=%d");
    std::map<QString, QString> env = {{"TMPDIR", QString::fromStdString(tmp.string())}};
    if (c.nohup) {
      args.prepend(QString::fromStdString(program.string()));
      env["ORVANTA_SHELL"] = "nohup";
    }
    Start(p, args, "", env);
    const auto writing = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(out, ec))
        if (e.path().filename().string().rfind(".orvtmp-", 0) == 0) return true;
      return false;
    };
    fs::create_directory(out);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return writing() || p.state() == QProcess::NotRunning; }, 120000));
    ASSERT_TRUE(writing()) << p.readAllStandardError().toStdString();
    const auto cookies = [&] {
      int n = 0;
      for (const auto& e : fs::directory_iterator(tmp))
        n += e.path().filename().string().rfind("orvanta-xauth-", 0) == 0;
      return n;
    };
    EXPECT_EQ(cookies(), 1);
    for (const int which : c.sent) ::kill(static_cast<pid_t>(p.processId()), which);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.code) << err;
    EXPECT_TRUE(
        Has(err, std::string("stopped by ") + c.name + "; no picture was left half written"))
        << err;
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(cookies(), 0);
  }
}

// Jobs whose timeouts end while others are still being set up or captured, small pages
// and pages taken in bands mixed: each fails on its own, nothing frees what another job
// uses, no half-written file stays, and the batch ends. Run again and again, since the
// moment at which each timeout falls differs from run to run.
TEST_F(CliRun, TimeoutsEndingWhileOtherJobsRunNeverCrashTheBatch) {
  std::string jobs = "place,size,output\n";
  for (int i = 0; i < 8; ++i)
    jobs += "p" + std::to_string(i) + "," + (i % 2 ? "20000x64" : "640x480") + ",m" +
            std::to_string(i) + ".png\n";
  WriteAll(At("jobs.csv"), jobs);
  for (int run = 0; run < 4; ++run) {
    const Result r = Run({"batch", "jobs.csv", "-o", "out", "--timeout", "0.05", "--url-template",
                          Url("/cells?w=640&h=480&q=%s&z=%d")});
    ASSERT_EQ(r.code, 1) << "run " << run << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "8 pictures: 0 written, 8 failed")) << r.err;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(At("out"), ec))
      EXPECT_EQ(e.path().filename().string().rfind(".orvtmp-", 0), std::string::npos) << e.path();
  }
}

// A job taken in bands ends at its timeout too: the bound is the whole job's, bands and
// the engine's answers included, not each band's (how soon is measured by the benchmark).
// The page is one that takes several times the timeout to draw whole (16000 x 16000 device
// pixels in bands of cells, about 10 s here), so the timeout ends it in any case.
TEST_F(CliRun, ABandedJobEndsAtItsTimeout) {
  const Result r =
      Run({"capture", "--place", "x", "--size", "8000x8000", "--scale", "2", "-o", "map.png",
           "--timeout", "3", "--url-template", Url("/cells?w=8000&h=8000&q=%s&z=%d")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "did not finish")) << r.err;
  EXPECT_FALSE(fs::exists(At("map.png")));
}

// A page that keeps asking for new things never settles; one that only repeats its
// fetch is taken after the bound (half the timeout here), with a warning.
TEST_F(CliRun, APageThatNeverSettlesGivesNoFileOrAPartialOneWithAWarning) {
  Result r = Run({"capture", "--place", "x", "-o", "polling.png", "--timeout", "6",
                  "--url-template", Url("/busy?every=100&q=%s&z=%d")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "warning: polling.png") && Has(r.err, "never rested")) << r.err;
  EXPECT_EQ(Rgb(QImage(QString::fromStdString(At("polling.png").string())), 320, 240), 0x204020u);
  fs::remove(At("polling.png"));

  const QStringList args = {"capture", "--place",        "x",
                            "-o",      "busy.png",       "--timeout",
                            "3",       "--url-template", Url("/busy?every=100&fresh=1&q=%s&z=%d")};
  r = Run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "busy.png (place \"x\")") && Has(r.err, "within 3 seconds")) << r.err;
  EXPECT_TRUE(Files().empty());

  r = Run(QStringList(args) << "--allow-partial");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "warning: busy.png") && Has(r.err, "written as the page showed it"))
      << r.err;
  const QImage picture(QString::fromStdString(At("busy.png").string()));
  ASSERT_EQ(picture.size(), QSize(640, 480));
  EXPECT_EQ(Rgb(picture, 320, 240), 0x204020u);
}

// --allow-partial at a timeout that comes before the load event: a page that shows a
// document of its load is written as it shows, with its warning and the exit status 1. A
// page that has shown nothing of its load (its answer never came) still fails, also on a
// page that showed another job's map before: that map is never written for it.
TEST_F(CliRun, APartialPictureOfAPageWhoseLoadNeverEnds) {
  const QStringList args = {"capture",
                            "--place",
                            "x",
                            "--size",
                            "320x240",
                            "-o",
                            "unloaded.png",
                            "--timeout",
                            "3",
                            "--url-template",
                            Url("/neverloads?q=%s&z=%d")};
  Result r = Run(QStringList(args) << "--allow-partial");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "warning: unloaded.png") && Has(r.err, "did not load within 3 seconds") &&
              Has(r.err, "written as the page showed it"))
      << r.err;
  const QImage picture(QString::fromStdString(At("unloaded.png").string()));
  ASSERT_EQ(picture.size(), QSize(320, 240));
  EXPECT_EQ(Rgb(picture, 160, 120), kNeverLoadsColour);
  fs::remove(At("unloaded.png"));
  r = Run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "did not load within 3 seconds")) << r.err;
  EXPECT_TRUE(Files().empty());

  // One page for both jobs: the second's address is never answered.
  WriteSettings(server->MapTemplate().toStdString(),
                Url("/xyz/1/0/0.bmp?stall=1&q=%s&z=%d").toStdString());
  WriteAll(At("jobs.csv"), "place,service,output\na,china,shown.png\nb,global,never.png\n");
  r = Run({"batch", "jobs.csv", "-o", "out", "--size", "320x240", "-j", "1", "--timeout", "3",
           "--allow-partial"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "line 3 (place \"b\")") && Has(r.err, "did not load within 3 seconds"))
      << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"jobs.csv", "out/shown.png"}));
}

TEST_F(CliRun, WithoutMetadataTheBytesAreTheWindowsWithItTheProvenance) {
  Result r = Run({"capture", "--place", "Sanya, China", "--zoom", "12", "--size", "320x240", "-o",
                  "plain.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The window's save of the same pixels gives the same bytes.
  const QImage plain(QString::fromStdString(At("plain.png").string()));
  ASSERT_EQ(plain.size(), QSize(320, 240));
  EXPECT_EQ(Rgb(plain, 0, 0), kMarkTopLeft);
  EXPECT_EQ(Rgb(plain, 319, 239), kMarkBottomRight);
  WritePicture(TImageRows(plain), kSavePng, At("window.png").string());
  EXPECT_EQ(ReadAll(At("plain.png")), ReadAll(At("window.png")));
  EXPECT_TRUE(plain.text().isEmpty());

  r = Run({"capture", "--place", "Sanya, China", "--zoom", "12", "--service", "global", "--size",
           "320x240", "-o", "meta.png", "--metadata"});
  ASSERT_EQ(r.code, 0) << r.err;
  const QImage meta(QString::fromStdString(At("meta.png").string()));
  EXPECT_EQ(meta.text("Place"), "Sanya, China");
  EXPECT_EQ(meta.text("Zoom"), "12");
  EXPECT_EQ(meta.text("Size"), "320x240");
  EXPECT_TRUE(meta.text("Map URL").contains("q=Sanya,%20China"))
      << meta.text("Map URL").toStdString();
  EXPECT_TRUE(meta.text("Software").startsWith("orvanta "));

  r = Run(
      {"capture", "--place", "Sanya, China", "--size", "320x240", "-o", "meta.jpg", "--metadata"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string jpeg = ReadAll(At("meta.jpg"));
  EXPECT_TRUE(Has(jpeg, "Place: Sanya, China\nZoom: 10\n"));
  EXPECT_EQ(QImage(QString::fromStdString(At("meta.jpg").string())).size(), QSize(320, 240));
}

// Spherical Web Mercator metres, worked out here again rather than taken from the program.
constexpr double kEarthRadius = 6378137.0;
constexpr double kPi = 3.14159265358979323846;
double MercX(double lon) { return kEarthRadius * lon * kPi / 180; }
double MercY(double lat) { return kEarthRadius * std::log(std::tan(kPi / 4 + lat * kPi / 360)); }

struct LatLonPair {
  double lat, lon;
};

struct GeoCase {
  double lat, lon;
  int zoom, width, height;
  std::vector<LatLonPair> marks;
};

// Places, zooms and sizes; the fourth and fifth lie at the antimeridian with marks on its
// other side.
const std::vector<GeoCase> kGeoCases = {
    {0, 0, 3, 640, 480, {{10, 20}, {-30, -40}}},
    {60, 10, 6, 800, 600, {{61, 12}, {59.5, 8}}},
    {-33.87, 151.21, 10, 1024, 768, {{-33.85, 151.25}, {-33.9, 151.15}}},
    {52.5, 179.9, 5, 600, 400, {{52, -179.0}, {53, 178.5}}},
    {-60, -179.95, 8, 500, 700, {{-60.2, 179.8}, {-59.9, -179.7}}},
    {70, 30, 12, 300, 900, {{70.01, 30.01}, {69.99, 29.99}}},
};

std::string Number(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// The mercator page's template with every mark of every case (each picture shows its own).
std::string MercatorTemplate(const MapServer& server) {
  std::string marks;
  for (const GeoCase& c : kGeoCases)
    for (const LatLonPair& m : c.marks) marks += Number(m.lat) + "," + Number(m.lon) + ";";
  return QStringLiteral("http://127.0.0.1:%1/mercator?q=%s&z=%d&marks=")
             .arg(server.Port())
             .toStdString() +
         marks;
}

std::vector<double> ReadWorldFile(const fs::path& p) {
  std::ifstream in(p);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Checks that each mark's square lies where the world file puts the mark's point.
void ExpectMarksWhereTheWorldFileSays(const fs::path& picturePath, const GeoCase& c, int markBase,
                                      double scale) {
  SCOPED_TRACE(picturePath.filename().string());
  const QImage picture(QString::fromStdString(picturePath.string()));
  ASSERT_EQ(picture.size(),
            QSize(static_cast<int>(c.width * scale), static_cast<int>(c.height * scale)));
  fs::path wld = picturePath;
  const std::vector<double> w = ReadWorldFile(wld.replace_extension(".pgw"));
  ASSERT_EQ(w.size(), 6u);
  const double A = w[0], E = w[3], C = w[4], F = w[5];
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[2], 0);
  EXPECT_NEAR(A, 2 * kPi * kEarthRadius / (256 * std::pow(2, c.zoom) * scale), 1e-9 * A);
  EXPECT_NEAR(E, -A, 1e-9 * A);
  fs::path prj = picturePath;
  EXPECT_TRUE(Has(ReadAll(prj.replace_extension(".prj")), "Mercator"));
  const double worldWidth = 2 * kPi * kEarthRadius;
  for (size_t i = 0; i < c.marks.size(); ++i) {
    const LatLonPair m = c.marks[i];
    // The copy of the point nearest to the picture (across the antimeridian).
    double x = MercX(m.lon);
    while (x - C > worldWidth / 2) x -= worldWidth;
    while (C - x > worldWidth / 2) x += worldWidth;
    const double px = (x - C) / A, py = (MercY(m.lat) - F) / E;
    const unsigned colour = kMercatorMarks[(markBase + i) % 4];
    // The centre of the mark's square as drawn.
    double sx = 0, sy = 0;
    int n = 0;
    const int r = static_cast<int>(8 * scale);
    for (int y = static_cast<int>(py) - r; y <= static_cast<int>(py) + r; ++y)
      for (int xx = static_cast<int>(px) - r; xx <= static_cast<int>(px) + r; ++xx)
        if (picture.rect().contains(xx, y) && Rgb(picture, xx, y) == colour) {
          sx += xx;
          sy += y;
          ++n;
        }
    ASSERT_EQ(n, static_cast<int>(25 * scale * scale)) << "mark " << i << " at " << px << "," << py;
    EXPECT_NEAR(sx / n, px, 1.0) << "mark " << i;
    EXPECT_NEAR(sy / n, py, 1.0) << "mark " << i;
  }
}

TEST_F(CliRun, TheWorldFilePlacesTheMapsMarksWithinAPixel) {
  WriteSettings(server->MapTemplate().toStdString(), MercatorTemplate(*server));
  std::string csv = "place,zoom,size,output\n";
  for (size_t k = 0; k < kGeoCases.size(); ++k) {
    const GeoCase& c = kGeoCases[k];
    csv += "\"" + Number(c.lat) + "," + Number(c.lon) + "\"," + std::to_string(c.zoom) + "," +
           std::to_string(c.width) + "x" + std::to_string(c.height) + ",case" + std::to_string(k) +
           ".png\n";
  }
  WriteAll(At("jobs.csv"), csv);
  Result r = Run({"batch", "jobs.csv", "-o", "out", "--service", "global", "--world-file"});
  ASSERT_EQ(r.code, 0) << r.err;
  int base = 0;
  for (size_t k = 0; k < kGeoCases.size(); ++k) {
    ExpectMarksWhereTheWorldFileSays(At("out/case" + std::to_string(k) + ".png"), kGeoCases[k],
                                     base, 1.0);
    base += static_cast<int>(kGeoCases[k].marks.size());
  }

  // Twice the device pixels: twice the picture of the same area, half the pixel size.
  for (size_t k : {size_t{2}, size_t{3}}) {
    int markBase = 0;
    for (size_t j = 0; j < k; ++j) markBase += static_cast<int>(kGeoCases[j].marks.size());
    const GeoCase& c = kGeoCases[k];
    const std::string name = "scaled" + std::to_string(k) + ".png";
    r = Run({"capture", "--place", QString::fromStdString(Number(c.lat) + "," + Number(c.lon)),
             "--zoom", QString::number(c.zoom), "--size",
             QStringLiteral("%1x%2").arg(c.width).arg(c.height), "--service", "global", "--scale",
             "2", "--world-file", "-o", QString::fromStdString(name)});
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectMarksWhereTheWorldFileSays(At(name), c, markBase, 2.0);
  }
}

// What `gdalinfo -json` tells about a picture (GDAL is what QGIS and most GIS programs
// read pictures with).
QJsonObject GdalInfo(const fs::path& picture) {
  QProcess p;
  p.start(QStringLiteral("gdalinfo"), {"-json", QString::fromStdString(picture.string())});
  EXPECT_TRUE(p.waitForFinished(60000)) << picture;
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// GDAL finds the coordinate system (EPSG:3857) and puts the corners within a pixel of where
// the map page has them: a PNG and a JPEG through their world file and .aux.xml, a GeoTIFF
// through its own tags alone. Also at the antimeridian.
TEST_F(CliRun, GdalPlacesPngJpegAndGeoTiffPictures) {
  ASSERT_FALSE(QStandardPaths::findExecutable("gdalinfo").isEmpty())
      << "gdalinfo (Debian's gdal-bin) is needed: bash scripts/deps.sh";
  WriteSettings(server->MapTemplate().toStdString(), MercatorTemplate(*server));
  const size_t kCases[] = {0, 3};  // the equator, the antimeridian
  std::string withWorld = "place,zoom,size,output\n", alone = withWorld;
  for (size_t k : kCases) {
    const GeoCase& c = kGeoCases[k];
    const std::string line = "\"" + Number(c.lat) + "," + Number(c.lon) + "\"," +
                             std::to_string(c.zoom) + "," + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + ",case" + std::to_string(k);
    withWorld += line + ".png\n" + line + ".jpg\n";
    alone += line + ".tif\n";
  }
  WriteAll(At("world.csv"), withWorld);
  WriteAll(At("alone.csv"), alone);
  Result r = Run({"batch", "world.csv", "-o", "out", "--service", "global", "--world-file"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"batch", "alone.csv", "-o", "out", "--service", "global"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(At("out/case0.png.aux.xml")) && fs::exists(At("out/case0.jpg.aux.xml")));
  EXPECT_FALSE(fs::exists(At("out/case0.tfw")) || fs::exists(At("out/case0.tif.aux.xml")));

  for (size_t k : kCases) {
    const GeoCase& c = kGeoCases[k];
    const double pixel = 2 * kPi * kEarthRadius / (256 * std::pow(2, c.zoom));
    const double left = MercX(c.lon) - c.width / 2.0 * pixel;
    const double top = MercY(c.lat) + c.height / 2.0 * pixel;
    for (const char* ext : {".png", ".jpg", ".tif"}) {
      const fs::path picture = At("out/case" + std::to_string(k) + ext);
      SCOPED_TRACE(picture.filename().string());
      const QJsonObject info = GdalInfo(picture);
      EXPECT_TRUE(info["coordinateSystem"]["wkt"].toString().contains("ID[\"EPSG\",3857]]"))
          << info["coordinateSystem"]["wkt"].toString().toStdString();
      const QJsonArray size = info["size"].toArray();
      EXPECT_EQ(size.at(0).toInt(), c.width);
      EXPECT_EQ(size.at(1).toInt(), c.height);
      const QJsonArray upperLeft = info["cornerCoordinates"]["upperLeft"].toArray();
      const QJsonArray lowerRight = info["cornerCoordinates"]["lowerRight"].toArray();
      EXPECT_NEAR(upperLeft.at(0).toDouble(), left, pixel);
      EXPECT_NEAR(upperLeft.at(1).toDouble(), top, pixel);
      EXPECT_NEAR(lowerRight.at(0).toDouble(), left + c.width * pixel, pixel);
      EXPECT_NEAR(lowerRight.at(1).toDouble(), top - c.height * pixel, pixel);
    }
    // The GeoTIFF holds the page's pixels: the PNG of the same page at the same points.
    const QImage png(QString::fromStdString(At("out/case" + std::to_string(k) + ".png").string()));
    for (const QPoint at :
         {QPoint(0, 0), QPoint(c.width / 2, c.height / 2), QPoint(c.width - 1, c.height - 1)}) {
      QProcess p;
      p.start(
          QStringLiteral("gdallocationinfo"),
          {"-valonly", QString::fromStdString(At("out/case" + std::to_string(k) + ".tif").string()),
           QString::number(at.x()), QString::number(at.y())});
      ASSERT_TRUE(p.waitForFinished(60000));
      const QStringList bands =
          QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      ASSERT_EQ(bands.size(), 3);
      const unsigned rgb = (bands[0].toUInt() << 16) | (bands[1].toUInt() << 8) | bands[2].toUInt();
      EXPECT_EQ(rgb, Rgb(png, at.x(), at.y())) << at.x() << "," << at.y();
    }
  }
}

// A full disk: the job's message gives the system's reason, and the old picture stays.
TEST_F(CliRun, AFullDiskIsNamedAndTheOldPictureStays) {
  const fs::path small = At("small");
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root; the file stream's tests cover a full disk";
  const std::string old(10000, 'o');
  WriteAll(small / "out.bmp", old);
  const Result r = Run({"capture", "--place", "Paris", "--size", "640x480", "-o", "small/out.bmp"});
  const std::string after = ReadAll(small / "out.bmp");
  const auto entries = std::distance(fs::directory_iterator(small), fs::directory_iterator());
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "small/out.bmp (place \"Paris\"): Cannot write file \"" +
                             (small / "out.bmp").string() + "\". No space left on device"))
      << r.err;
  EXPECT_EQ(after, old);
  EXPECT_EQ(entries, 1);  // no temporary file left
}

TEST_F(CliRun, ABatchGoesOnPastBrokenLinesAndUnknownPlaces) {
  const std::string unknown = "\"" + std::string(kUnknownPlace) + "\"";
  WriteAll(At("jobs.csv"),
           "place,zoom,output\n"
           "Sanya,5,a.png\n"     // line 2
           "\"Haikou,5,b.png\n"  // 3: broken CSV
           "Lhasa,25,c.png\n" +  // 4: zoom
               unknown +
               ",5,d.png\n" +          // 5: not found
               "Xian,6,sub/e.jpg\n");  // 6
  const Result r = Run({"batch", "jobs.csv", "-o", "out", "--size", "320x240"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "line 3: broken CSV")) << r.err;
  EXPECT_TRUE(Has(r.err, "orvanta: line 4, zoom \"25\"")) << r.err;
  EXPECT_TRUE(Has(r.err, "line 5 (place \"Atlantis, Nowhere\")") && Has(r.err, "HTTP 404"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "5 pictures: 2 written, 3 failed")) << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"jobs.csv", "out/a.png", "out/sub/e.jpg"}));
  EXPECT_EQ(QImage(QString::fromStdString(At("out/sub/e.jpg").string())).size(), QSize(320, 240));
}

TEST_F(CliRun, BadInputGetsOneClearMessageAndNoFile) {
  WriteAll(At("taken"), "x");
  struct Case {
    QStringList args;
    int code;
    std::vector<std::string> parts;
  } cases[] = {
      {{"capture", "--place", "x", "-o", "a.png", "--colour", "red"}, 2, {"\"--colour\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "0x480"}, 2, {"--size", "\"0x480\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "-5x480"}, 2, {"\"-5x480\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "40000x40000"}, 2, {"too large"}},
      // Sizes the engine cannot draw are refused before a page loads, not at the timeout.
      {{"capture", "--place", "x", "-o", "a.png", "--size", "1x65536"},
       2,
       {"\"1x65536\"", "at least 4 pixels wide"}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "4x100", "--scale", "1.25"},
       2,
       {"at least 16 x 8 pixels"}},
      {{"capture", "--place", "91,200", "--world-file", "-o", "a.png"},
       2,
       {"latitude 91 out of range (-90 to 90)"}},
      {{"capture", "--place", "x", "-o", "a.png", "--zoom", "21"}, 2, {"--zoom", "\"21\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--url-template", "http://h/map"},
       2,
       {"--url-template", "%s"}},
      {{"capture", "--place", "x", "-o", "missing/a.png"},
       2,
       {"missing/a.png", "\"missing\": it does not exist"}},
      {{"capture", "--place", "x", "-o", "taken/a.png"}, 2, {"taken/a.png", "not a folder"}},
      {{"batch", "jobs.csv", "-o", "taken"}, 2, {"\"taken\": it is not a folder"}},
      {{"batch", "jobs.csv", "-o", "taken/sub"}, 2, {"\"taken/sub\": \"taken\" is not a folder"}},
      {{"batch", "none.csv", "-o", "out"}, 2, {"\"none.csv\""}},
  };
  WriteAll(At("jobs.csv"), "place\nx\n");
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    const std::string args = c.args.join(' ').toStdString();
    EXPECT_EQ(r.code, c.code) << args << "\n" << r.err;
    for (const std::string& part : c.parts) EXPECT_TRUE(Has(r.err, part)) << args << "\n" << r.err;
    // One message, one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Files(), (std::vector<std::string>{"jobs.csv", "taken"})) << args;
  }

  // A China template in the settings file without %s: named with the file it is in, and
  // refused before any page loads, as a User-Agent there that cannot be sent is.
  WriteSettings("http://127.0.0.1:1/map?z=%d", server->MapTemplate().toStdString());
  const Result r = Run({"capture", "--place", "x", "-o", "a.png"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Has(r.err, "[Maps] China=") && Has(r.err, "orvanta.ini") && Has(r.err, "%s"))
      << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"jobs.csv", "taken"}));
}

// An output folder that cannot be made or written says why (as the user nobody when run as
// root, whom no folder stops), with the exit status of the other bad output options.
TEST_F(CliRun, AnOutputFolderThatCannotBeWrittenSaysWhy) {
  const bool root = ::geteuid() == 0;
  fs::create_directory(At("ro"));
  fs::permissions(At("ro"), fs::perms(0555));
  WriteAll(At("jobs.csv"), "place\nx\n");
  const fs::perms programDirPerms = fs::status(programDir->path).permissions();
  for (const fs::path& dir : {programDir->path, work.path}) fs::permissions(dir, fs::perms(0755));
  const auto run = [&](QStringList args) {
    if (!root) return Run(args);
    args.prepend(QString::fromStdString(program.string()));
    args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + args;
    return Run(args, "", {{"ORVANTA_SHELL", "/usr/bin/setpriv"}});
  };
  const struct {
    QStringList args;
    const char* message;
  } cases[] = {
      {{"batch", "jobs.csv", "-o", "ro/sub"},
       "orvanta: -o: cannot write pictures into \"ro/sub\": it does not exist, and it cannot be "
       "made in \"ro\": Permission denied\n"},
      {{"capture", "--place", "x", "-o", "ro/a.png"},
       "orvanta: -o \"ro/a.png\": cannot write the picture into \"ro\": Permission denied\n"},
      {{"capture", "--place", "x", "-o", "ro/sub/a.png"},
       "orvanta: -o \"ro/sub/a.png\": cannot write the picture into \"ro/sub\": it does not "
       "exist, and it cannot be made in \"ro\": Permission denied\n"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, c.message);
  }
  fs::permissions(programDir->path, programDirPerms);
  EXPECT_EQ(Files(), (std::vector<std::string>{"jobs.csv"}));
}

// A GeoJSON file past the largest that is read is refused unread (a sparse file of 300 MiB
// costs no disk), and standard input once it has passed it; a file under that limit that
// this process has no memory for, and a job file whose jobs outgrow it, end with a message
// and exit status 1, never an abort.
TEST_F(CliRun, AJobFileTooLargeForTheMemoryEndsWithAMessage) {
  WriteAll(At("sparse.geojson"), "");
  ASSERT_EQ(::truncate(At("sparse.geojson").c_str(), off_t{300} << 20), 0);
  fs::create_symlink("/dev/stdin", At("piped.geojson"));
  {
    // 50 MB of points, and 40 MB of one-cell jobs.
    const std::string point = R"({"type":"Feature","properties":{},"geometry":)"
                              R"({"type":"Point","coordinates":[10.5,50.25]}},)";
    std::ofstream layer(At("layer.geojson"), std::ios::binary);
    layer << R"({"type":"FeatureCollection","features":[)";
    for (size_t bytes = 0; bytes < (size_t{50} << 20); bytes += point.size()) layer << point;
    layer << R"({"type":"Feature","properties":{},"geometry":null}]})";
    std::ofstream jobs(At("jobs.csv"), std::ios::binary);
    std::string lines;
    for (int i = 0; i < (1 << 19); ++i) lines += "x\n";
    jobs << "place\n";
    for (int mib = 0; mib < 40; ++mib) jobs << lines;
  }
  const QString self = QString::fromStdString(program.string());
  const auto limited = [&](const char* limit, const QString& run) {
    return QStringList{"-c", QString("ulimit -v %1; exec \"$0\" %2").arg(limit, run), self};
  };
  const struct {
    QStringList args;
    int code;
    const char* message;
  } cases[] = {
      {{"-c", "exec \"$0\" batch sparse.geojson -o out --dry-run", self}, 2, "larger than 256 MiB"},
      {{"-c", "head -c 300M /dev/zero | exec \"$0\" batch piped.geojson -o out --dry-run", self},
       2,
       "larger than 256 MiB"},
      {limited("800000", "batch layer.geojson -o out --dry-run"), 1, "MiB of memory to be read"},
      {limited("600000", "batch jobs.csv -o out --dry-run"), 1, "out of memory"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args, "", {{"ORVANTA_SHELL", "/bin/sh"}});
    SCOPED_TRACE(c.args.join(' ').toStdString());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_FALSE(Has(r.err, "terminate") || Has(r.err, "bad_alloc")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Standard error closed at start: the engine's output (here 300 KB of a page's console) must
// neither block the program nor go into a descriptor that something else took.
TEST_F(CliRun, AClosedStandardErrorNeverBlocks) {
  const QString shell = "exec 2>&-; exec \"$0\" \"$@\"";
  const Result r = Run(
      {"-c", shell, QString::fromStdString(program.string()), "capture", "--place", "x", "-o",
       "chatty.png", "--url-template", Url("/probe/chatty?q=%s&z=%d")},
      "", {{"ORVANTA_DEBUG", "1"}, {"QT_LOGGING_RULES", "js*=true"}, {"ORVANTA_SHELL", "/bin/sh"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(fs::exists(At("chatty.png")));
}

// The program's own last words reach standard error, also when it aborts right after.
TEST_F(CliRun, AFatalMessageIsNotLost) {
  for (int i = 0; i < 3; ++i) {
    const Result r = Run({"capture", "--place", "x", "-o", "never.png"}, "",
                         {{"QT_QPA_PLATFORM", "no-such-platform"}});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(Has(r.err, "failed to start")) << r.err;
  }
}

TEST_F(CliRun, HelpAndVersionNeedNoEngine) {
  QProcess p;
  p.start(QString::fromStdString(program.string()), {"--help"});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString help = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(help.contains("Exit status") && help.contains("--world-file"));
}

}  // namespace

namespace {

// The report's objects, each line parsed as JSON on its own.
std::vector<QJsonObject> ReportLines(const std::string& text) {
  std::vector<QJsonObject> lines;
  for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    EXPECT_TRUE(doc.isObject()) << error.errorString().toStdString() << ": " << line.toStdString();
    lines.push_back(doc.object());
  }
  return lines;
}

// A batch reports each job as it ends; two pictures deleted, --resume loads only those
// two pages again and reports the others as skipped (here on standard output, the summary
// staying on standard error).
TEST_F(CliRun, AResumedBatchLoadsOnlyTheMissingPicturesAndReportsEachJob) {
  WriteAll(At("jobs.csv"),
           "place,zoom,output\nA,5,a.png\nB,5,b.jpg\nC,5,c.png\nD,5,d.png\n"
           "\"Sanya, \"\"South\"\"\",5,e.png\n");
  qsizetype before = server->Requests().size();
  Result r = Run({"batch", "jobs.csv", "-o", "out", "--size", "320x240", "--report", "r.jsonl"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server->Requests().size() - before, 5);
  std::vector<QJsonObject> lines = ReportLines(ReadAll(At("r.jsonl")));
  ASSERT_EQ(lines.size(), 5u);
  std::vector<int> seen;
  for (const QJsonObject& o : lines) {
    const std::string output = o["output"].toString().toStdString();
    seen.push_back(o["line"].toInt());
    EXPECT_EQ(o["status"].toString(), "written");
    EXPECT_EQ(o["tries"].toInt(), 1);
    EXPECT_GT(o["seconds"].toDouble(), 0);
    EXPECT_EQ(o["bytes"].toInteger(), static_cast<qint64>(fs::file_size(At(output)))) << output;
    EXPECT_FALSE(o.contains("error"));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 6}));
  const auto sanya = std::find_if(lines.begin(), lines.end(),
                                  [](const QJsonObject& o) { return o["line"].toInt() == 6; });
  EXPECT_EQ((*sanya)["place"].toString(), "Sanya, \"South\"");

  fs::remove(At("out/b.jpg"));
  fs::remove(At("out/d.png"));
  before = server->Requests().size();
  r = Run({"batch", "jobs.csv", "-o", "out", "--size", "320x240", "--resume", "--report", "-"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server->Requests().size() - before, 2);
  EXPECT_TRUE(Has(r.err, "5 pictures: 2 written, 0 failed, 3 skipped")) << r.err;
  lines = ReportLines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  std::map<int, std::string> status;
  for (const QJsonObject& o : lines)
    status[o["line"].toInt()] = o["status"].toString().toStdString();
  EXPECT_EQ(status,
            (std::map<int, std::string>{
                {2, "skipped"}, {3, "written"}, {4, "skipped"}, {5, "written"}, {6, "skipped"}}));
  EXPECT_EQ(QImage(QString::fromStdString(At("out/b.jpg").string())).size(), QSize(320, 240));
}

// --resume over what an earlier run left: a whole picture is kept (a "kept" line, and
// skipped in the report); a cut-off one and one of another size are taken again and
// replaced whole. A temporary file of a killed run is removed; one that a process holds
// (as its writer does while it writes) is not.
TEST_F(CliRun, AResumedBatchKeepsOnlyWholePicturesAndRemovesAKilledRunsTemporaries) {
  WriteAll(At("jobs.csv"), "place,output\nA,a.jpg\nB,b.png\nC,c.bmp\n");
  const QStringList args = {"batch", "jobs.csv", "-o", "out", "--size", "320x240"};
  Result r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string png = ReadAll(At("out/b.png"));
  WriteAll(At("out/b.png"), png.substr(0, png.size() / 2));  // a copy that broke off
  ASSERT_TRUE(QImage(160, 120, QImage::Format_RGB32)
                  .save(QString::fromStdString(At("out/c.bmp").string())));
  const fs::path killed = At("out/.orvtmp-0123abcd"), held = At("out/.orvtmp-89abcdef");
  WriteAll(killed, "half a picture of a killed run");
  WriteAll(held, "half a picture being written");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const qsizetype before = server->Requests().size();
  r = Run(QStringList(args) << "--resume"
                            << "--report"
                            << "-");
  ::close(fd);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server->Requests().size() - before, 2);
  EXPECT_TRUE(Has(r.err, "] kept " + (fs::path("out") / "a.jpg").string() + "\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "3 pictures: 2 written, 0 failed, 1 skipped")) << r.err;
  std::map<int, std::string> status;
  for (const QJsonObject& o : ReportLines(r.out))
    status[o["line"].toInt()] = o["status"].toString().toStdString();
  EXPECT_EQ(status, (std::map<int, std::string>{{2, "skipped"}, {3, "written"}, {4, "written"}}));
  for (const char* name : {"out/a.jpg", "out/b.png", "out/c.bmp"})
    EXPECT_EQ(QImage(QString::fromStdString(At(name).string())).size(), QSize(320, 240)) << name;
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(held));
}

// An atlas's report names each feature's picture with its name, zoom, scale and area;
// --dry-run tells the same jobs' plans, one JSON object a line, without a display, an
// engine or a page (no request reaches the server, no folder is made).
TEST_F(CliRun, AnAtlasReportsEachFeatureAndADryRunLoadsNothing) {
  WriteAll(At("layer.geojson"), R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"name": "Harbour"},
     "geometry": {"type": "Polygon",
                  "coordinates": [[[109.45, 18.2], [109.55, 18.2], [109.55, 18.26], [109.45, 18.2]]]}},
    {"type": "Feature", "properties": {"name": "Tower"},
     "geometry": {"type": "Point", "coordinates": [109.5, 18.25]}}]})");
  const QStringList args = {"batch", "layer.geojson", "-o",  "out",          "--width",
                            "400",   "--margin",      "10%", "--name-field", "name"};
  const qsizetype before = server->Requests().size();
  Result r = Run(QStringList(args) << "--dry-run");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server->Requests().size(), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"layer.geojson"});
  std::vector<QJsonObject> plans = ReportLines(r.out);
  ASSERT_EQ(plans.size(), 2u) << r.out;
  for (const QJsonObject& plan : plans) {
    EXPECT_EQ(plan["width"].toInt(), 400);
    EXPECT_GE(plan["zoom"].toInt(), 1);
    EXPECT_EQ(plan["parts"].toInt(), 1);
  }
  EXPECT_EQ(plans[0]["output"].toString().toStdString(),
            (fs::path("out") / "Harbour.png").string());
  EXPECT_EQ(plans[0]["area"].toArray().size(), 4);

  r = Run(QStringList(args) << "--report"
                            << "r.jsonl");
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, QJsonObject> byName;
  for (const QJsonObject& o : ReportLines(ReadAll(At("r.jsonl"))))
    byName[o["name"].toString().toStdString()] = o;
  ASSERT_EQ(byName.size(), 2u);
  for (size_t i = 0; i < plans.size(); ++i) {
    const QJsonObject& o = byName[i == 0 ? "Harbour" : "Tower"];
    EXPECT_EQ(o["status"].toString(), "written");
    EXPECT_EQ(o["line"].toInt(), static_cast<int>(i + 1));  // the feature's number
    EXPECT_EQ(o["zoom"].toInt(), plans[i]["zoom"].toInt());
    EXPECT_EQ(o["scale"].toDouble(), plans[i]["scale"].toDouble());
    EXPECT_EQ(o["area"].toArray(), plans[i]["area"].toArray());
  }
  // The area asked for, grown by its margin: [west, south, east, north] around the feature.
  const QJsonArray harbour = byName["Harbour"]["area"].toArray();
  EXPECT_LT(harbour[0].toDouble(), 109.45);
  EXPECT_LT(harbour[1].toDouble(), 18.2);
  EXPECT_GT(harbour[2].toDouble(), 109.55);
  EXPECT_GT(harbour[3].toDouble(), 18.26);
}

// Time that ran out says what was still loading and how to give more.
TEST_F(CliRun, ATimeoutNamesWhatWasStillLoadingAndHowToGiveMoreTime) {
  struct Case {
    const char* target;
    const char* says;
  } cases[] = {
      {"/late?cols=3&rows=3&slow=9000&q=%s&z=%d",
       "3 parts of the map did not load within 2 seconds, such as http://127.0.0.1:"},
      {"/maps?q=%s&z=%d&delay=9000", "the page did not load within 4 seconds: http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    const Result r = Run({"capture", "--place", "x", "--size", "320x240", "-o", "t.png",
                          "--timeout", "4", "--retries", "0", "--url-template", Url(c.target)});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    EXPECT_TRUE(Has(r.err, "; give it more time with --timeout SECONDS\n")) << r.err;
  }
  EXPECT_TRUE(Files().empty());
}

// On a terminal (a pseudo-terminal of script(1)) a single capture's line changes in place
// as the parts of its map arrive, and is gone when it ends.
TEST_F(CliRun, ASingleCapturesLineOnATerminalChangesAsItsMapLoads) {
  const QString command =
      QStringLiteral("'%1' capture --place x --size 640x480 -o late.png --url-template '%2'")
          .arg(QString::fromStdString(program.string()),
               Url("/late?cols=6&rows=6&slow=2000&q=%s&z=%d"));
  const Result r = Run({"-qfec", command, "/dev/null"}, "", {{"ORVANTA_SHELL", "script"}});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_TRUE(fs::exists(At("late.png")));
  // Each rewrite starts at the line's start; what it said, in order.
  std::vector<std::string> shown;
  std::stringstream transcript(r.out);
  for (std::string part; std::getline(transcript, part, '\r');) {
    const size_t erase = part.find("\x1b[K");
    if (erase != std::string::npos) part.erase(erase);
    if (Has(part, "parts of the map loaded") && (shown.empty() || shown.back() != part))
      shown.push_back(part);
  }
  ASSERT_GE(shown.size(), 2u) << r.out;
  EXPECT_TRUE(Has(shown.front(), "late.png: loading the map, ")) << shown.front();
  EXPECT_TRUE(Has(shown.back(), "36 of 36 parts of the map loaded")) << shown.back();
  EXPECT_FALSE(Has(shown.front(), "36 of 36")) << shown.front();
  // Cleared at the end: nothing of it is left on the terminal's last line.
  EXPECT_TRUE(r.out.ends_with("\r\x1b[K")) << r.out;
}

// A page the service fails once (503) is written on the second try; an unknown place (404)
// is the job's own fault and is not tried again; --retries 0 tries nothing again.
TEST_F(CliRun, AFailureThatMayPassIsTriedAgainAfterAPause) {
  WriteAll(At("jobs.csv"),
           "place,output\nflaky,a.png\n\"" + std::string(kUnknownPlace) + "\",b.png\n");
  const QString flaky = Url("/flaky?id=%1&q=%s&z=%d");
  qsizetype before = server->Requests().size();
  Result r = Run({"batch", "jobs.csv", "-o", "out", "--size", "320x240", "--report", "r.jsonl",
                  "--url-template", flaky.arg("batch")});
  EXPECT_EQ(r.code, 1) << r.err;
  // The retry is told, with its reason.
  EXPECT_TRUE(Has(r.err, "line 2 (place \"flaky\"): the map service answered HTTP 503"));
  EXPECT_TRUE(Has(r.err, "; trying again in 0:01 (try 2 of 2)\n")) << r.err;
  std::map<int, QJsonObject> byLine;
  for (const QJsonObject& o : ReportLines(ReadAll(At("r.jsonl")))) byLine[o["line"].toInt()] = o;
  EXPECT_EQ(byLine[2]["status"].toString(), "written");
  EXPECT_EQ(byLine[2]["tries"].toInt(), 2);
  EXPECT_EQ(byLine[3]["status"].toString(), "failed");
  EXPECT_EQ(byLine[3]["tries"].toInt(), 1);
  EXPECT_TRUE(byLine[3]["error"].toString().contains("HTTP 404"));
  EXPECT_EQ(server->Requests().size() - before, 3);  // 503, 200, 404
  EXPECT_TRUE(fs::exists(At("out/a.png")));

  r = Run({"capture", "--place", "x", "--size", "320x240", "-o", "c.png", "--retries", "0",
           "--report", "c.jsonl", "--url-template", flaky.arg("capture")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "HTTP 503")) << r.err;
  const std::vector<QJsonObject> once = ReportLines(ReadAll(At("c.jsonl")));
  ASSERT_EQ(once.size(), 1u);
  EXPECT_TRUE(once[0]["line"].isNull());
  EXPECT_EQ(once[0]["status"].toString(), "failed");
  EXPECT_EQ(once[0]["tries"].toInt(), 1);
  EXPECT_FALSE(fs::exists(At("c.png")));
}

// At most --pages-per-host pages load at once from one host: the service never has more of
// its pages waiting for their answer (answered late here, so that they would pile up).
TEST_F(CliRun, PagesLoadingAtOnceFromOneHostAreBounded) {
  WriteAll(At("jobs.csv"), "place\na\nb\nc\nd\n");
  for (const int cap : {1, 2}) {
    server->ResetMostMapRequestsOpen();
    const Result r =
        Run({"batch", "jobs.csv", "-o", "out", "--size", "320x240", "--pages-per-host",
             QString::number(cap), "--url-template", Url("/maps?q=%s&z=%d&delay=1500")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GE(server->MostMapRequestsOpen(), 1);
    EXPECT_LE(server->MostMapRequestsOpen(), cap);
  }
}

// Pages whose tiles come from a second host: the rule counts them where they fetch, so
// the tile host never has more than N pages asking it at once (from the server's own log),
// while pages that settle leave their slot to the next.
TEST_F(CliRun, PagesFetchingFromASecondHostAtOnceAreBounded) {
  WriteAll(At("jobs.csv"), "place\na\nb\nc\nd\ne\nf\n");
  const size_t before = server->TileLog().size();
  const Result r =
      Run({"batch", "jobs.csv", "-o", "out", "--size", "320x240", "--jobs", "6", "--pages-per-host",
           "2", "--url-template", Url("/twohosts?q=%s&z=%d&tiles=1&slow=600")});
  ASSERT_EQ(r.code, 0) << r.err;
  // At each arrival, the pages with a tile of theirs open at the second host.
  std::vector<MapServer::TileRequest> tiles(server->TileLog().begin() + before,
                                            server->TileLog().end());
  std::erase_if(tiles, [](const auto& t) { return t.host != "localhost"; });
  ASSERT_EQ(tiles.size(), 6u * 2u);
  int most = 0;
  for (const auto& at : tiles) {
    std::set<QString> pages;
    for (const auto& t : tiles)
      if (t.arrivedMs <= at.arrivedMs && (t.answeredMs < 0 || t.answeredMs > at.arrivedMs))
        pages.insert(QueryValue(t.target, "page"));
    most = std::max(most, static_cast<int>(pages.size()));
  }
  EXPECT_GE(most, 1);
  EXPECT_LE(most, 2);
}

// The program names itself to the map service; the settings file can name it otherwise,
// and --user-agent wins over both.
TEST_F(CliRun, TheServiceSeesTheProgramsUserAgent) {
  auto seen = [&](const QStringList& extra) {
    const qsizetype before = server->UserAgents().size();
    const Result r =
        Run(QStringList{"capture", "--place", "x", "--size", "320x240", "-o", "u.png"} + extra);
    EXPECT_EQ(r.code, 0) << r.err;
    return server->UserAgents().size() > before ? server->UserAgents().last().toStdString()
                                                : std::string("(no request)");
  };
  EXPECT_EQ(seen({}).rfind("Orvanta/", 0), 0u) << seen({});
  const std::string tmpl = server->MapTemplate().toStdString();
  WriteSettings(tmpl, tmpl, "UserAgent=AtlasShop/3.1 (+https://atlas.example/contact)\n");
  EXPECT_EQ(seen({}), "AtlasShop/3.1 (+https://atlas.example/contact)");
  EXPECT_EQ(seen({"--user-agent", "Night run/1"}), "Night run/1");
}

}  // namespace

namespace {

// The files of a run: the report, the pictures and what is in their place.
class CliRunFiles : public CliFixture {
 protected:
  // As Run, but the program is ended after `seconds` (then the code is -1): a run that
  // would wait for ever fails the test instead of hanging it.
  Result RunAtMost(int seconds, const QStringList& args) {
    QProcess p;
    Start(p, args);
    const bool ended =
        QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, seconds * 1000);
    EXPECT_TRUE(ended) << "still running after " << seconds
                       << " s: " << args.join(' ').toStdString();
    if (!ended) {
      p.kill();
      EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
    }
    Result r;
    r.code = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError().toStdString();
    r.out = p.readAllStandardOutput().toStdString();
    return r;
  }
};

// The report may not be the job file, a picture or a side file of one, however named: the
// run is refused (exit 2) before anything is made or loaded, and every file stays as it was.
TEST_F(CliRunFiles, TheReportIsNeverAnotherFileOfTheRun) {
  const std::string jobs = "place,output\n\"18.25,109.5\",a.png\n\"18.3,109.6\",sub/b.jpg\n";
  WriteAll(At("jobs.csv"), jobs);
  fs::create_directory(At("sub"));
  const QStringList batch = {"batch", "jobs.csv", "-o", "out", "--size", "320x240"};
  const QStringList capture = {"capture", "--place", "18.25,109.5", "--size", "320x240"};
  const struct {
    QStringList args;
    std::string role;
  } cases[] = {
      {batch + QStringList{"--report", "jobs.csv"}, "the job file"},
      {batch + QStringList{"--report", "./jobs.csv"}, "the job file"},
      {batch + QStringList{"--report", "sub/../jobs.csv"}, "the job file"},
      {batch + QStringList{"--report", "out/sub/b.jpg"}, "the picture of line 3"},
      {batch + QStringList{"--world-file", "--report", "out/a.pgw"}, "the world file of line 2"},
      {batch + QStringList{"--world-file", "--report", "out/sub/b.jpg.aux.xml"}, "the .aux.xml"},
      {capture + QStringList{"-o", "m.png", "--report", "./m.png"}, "the picture"},
      {capture + QStringList{"-o", "m", "--world-file", "--report", "m.prj"}, "the picture's .prj"},
  };
  for (const auto& c : cases) {
    const qsizetype before = server->Requests().size();
    const Result r = RunAtMost(120, c.args);
    EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString() << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, "--report") && Has(r.err, "is " + c.role)) << r.err;
    EXPECT_EQ(server->Requests().size(), before);
    EXPECT_EQ(ReadAll(At("jobs.csv")), jobs);
    EXPECT_EQ(Files(), std::vector<std::string>{"jobs.csv"});
    EXPECT_FALSE(fs::exists(At("out")));
  }
}

// A FIFO, a device or a link to one where the report or a picture goes: refused with a
// message instead of waiting for a reader for ever or being replaced by a file. A capture
// loads nothing (exit 2); in a batch that job fails and the others are written (exit 1).
TEST_F(CliRunFiles, NothingIsWrittenOverAFifoOrADevice) {
  ASSERT_EQ(::mkfifo(At("r.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(At("f.png").c_str(), 0600), 0);
  fs::create_symlink("f.png", At("l.png"));
  std::vector<std::pair<std::string, std::string>> outputs = {{"f.png", "FIFO"}, {"l.png", "FIFO"}};
  if (::geteuid() == 0) {  // a device node of our own: /dev/null itself is not risked
    ASSERT_EQ(::mknod(At("d.png").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    outputs.push_back({"d.png", "character device"});
  }
  const QStringList capture = {"capture", "--place", "x", "--size", "320x240"};
  qsizetype before = server->Requests().size();
  Result r = RunAtMost(30, capture + QStringList{"-o", "a.png", "--report", "r.fifo"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "r.fifo") && Has(r.err, "FIFO")) << r.err;
  for (const auto& [output, kind] : outputs) {
    r = RunAtMost(120, capture + QStringList{"-o", QString::fromStdString(output)});
    EXPECT_EQ(r.code, 2) << output << ": " << r.err;
    EXPECT_TRUE(Has(r.err, output) && Has(r.err, kind)) << r.err;
    EXPECT_FALSE(fs::is_regular_file(At(output))) << output << " was replaced";
  }
  EXPECT_EQ(server->Requests().size(), before);
  EXPECT_EQ(Files(), std::vector<std::string>{});

  fs::create_directory(At("out"));
  ASSERT_EQ(::mkfifo(At("out/a.png").c_str(), 0600), 0);
  WriteAll(At("jobs.csv"), "place,output\nA,a.png\nB,b.png\n");
  r = RunAtMost(120, {"batch", "jobs.csv", "-o", "out", "--size", "320x240"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "line 2") && Has(r.err, "a.png\" is a FIFO")) << r.err;
  EXPECT_FALSE(fs::is_regular_file(At("out/a.png")));
  EXPECT_EQ(QImage(QString::fromStdString(At("out/b.png").string())).size(), QSize(320, 240));
}

// An output name whose last part is "." or "..": a folder, refused as "dir/" is; nothing
// is written (no hidden "..png").
TEST_F(CliRunFiles, ANameThatIsAFolderWritesNothing) {
  fs::create_directory(At("sub"));
  for (const char* name : {".", "sub/.", ".."}) {
    const Result r = RunAtMost(120, {"capture", "--place", "x", "-o", name});
    EXPECT_EQ(r.code, 2) << name << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "names a folder, not a file")) << r.err;
  }
  WriteAll(At("jobs.csv"), "place,output\nA,.\nB,sub/.\nC,c.png\n");
  const Result r = RunAtMost(120, {"batch", "jobs.csv", "-o", "out", "--size", "320x240"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "line 2, output \".\"") && Has(r.err, "line 3, output \"sub/.\""))
      << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"jobs.csv", "out/c.png"}));
}

// A picture whose name is not UTF-8 is found again from its report line: the readable name
// beside the exact bytes.
TEST_F(CliRunFiles, AReportNamesAPictureThatIsNotUtf8ByItsBytes) {
  WriteAll(At("jobs.csv"), "place,output\nA,n\xFF.png\nB,b.png\n");
  const Result r = RunAtMost(
      120, {"batch", "jobs.csv", "-o", "out", "--size", "320x240", "--report", "r.jsonl"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<int, QJsonObject> byLine;
  for (const QJsonObject& o : ReportLines(ReadAll(At("r.jsonl")))) byLine[o["line"].toInt()] = o;
  ASSERT_TRUE(byLine[2].contains("output_bytes")) << ReadAll(At("r.jsonl"));
  const QByteArray bytes = QByteArray::fromBase64(byLine[2]["output_bytes"].toString().toLatin1());
  EXPECT_EQ(bytes.toStdString(), "out/n\xFF.png");
  EXPECT_EQ(ReadAll(At(bytes.toStdString())).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(byLine[2]["output"].toString(), QString::fromUtf8("out/n\xEF\xBF\xBD.png"));
  EXPECT_FALSE(byLine[3].contains("output_bytes"));
}

}  // namespace
