// The save options as a user sets them: the dialog opened from its button, its fields
// clicked and typed into, then saves through the file dialog; gdalinfo reads where the
// saved pictures lie.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>

#include "app/save_command.h"
#include "app/save_options_dialog.h"
#include "app/status_bar.h"
#include "app_fixture.h"
#include "capture/world_file.h"
#include "job/planner.h"

using namespace orv;
using namespace orv::test;

namespace {

// A click where a user would click: `at` in the widget (its middle by default), sent to
// the window it lies in.
void ClickIn(QWidget* widget, QPoint at = {-1, -1}) {
  if (at.x() < 0) at = widget->rect().center();
  QWidget* window = widget->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, at));
}

// A check box is clicked on its box, at its left end.
void Tick(QCheckBox* box) { ClickIn(box, {8, box->height() / 2}); }

// Empties a field of the dialog and types the text into it, key by key.
void TypeInto(QWidget* field, const QString& text) {
  ClickIn(field);
  QWindow* window = field->window()->windowHandle();
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(window, Qt::Key_Delete);
  for (const QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

TSaveOptionsDialog& OpenOptions(App& app) {
  TMainForm& f = *app.form;
  app.Click(f.btnSaveOptions);
  EXPECT_TRUE(QTest::qWaitFor([&f] { return f.dlgSaveOptions->isVisible(); }, 5000));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(f.dlgSaveOptions));
  return *f.dlgSaveOptions;
}

void PressOk(TSaveOptionsDialog& dialog) {
  ClickIn(dialog.btnsConfirm->button(QDialogButtonBox::Ok));
}

void Save(TMainForm& f, const QString& folder, const QString& name, int filterIndex) {
  EXPECT_TRUE(QTest::qWaitFor([&f] { return f.btnSaveImage->isEnabled(); }, 10000));
  AnswerSaveDialog(f, folder, name, filterIndex);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&f] { return !f.SaveCommand().Running(); }, 60000));
}

QJsonObject GdalInfo(const QString& file) {
  QProcess p;
  p.start(QStringLiteral("gdalinfo"), {"-json", file});
  EXPECT_TRUE(p.waitForFinished(60000)) << file.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// GDAL reads Web Mercator and the corners where the world file puts the page.
void ExpectPlaced(const QString& file, const WorldFile& world, int width, int height) {
  SCOPED_TRACE(file.toStdString());
  const QJsonObject info = GdalInfo(file);
  EXPECT_TRUE(info["coordinateSystem"]["wkt"].toString().contains("ID[\"EPSG\",3857]]"));
  const QJsonArray size = info["size"].toArray();
  EXPECT_EQ(size.at(0).toInt(), width);
  EXPECT_EQ(size.at(1).toInt(), height);
  const QJsonArray upperLeft = info["cornerCoordinates"]["upperLeft"].toArray();
  const QJsonArray lowerRight = info["cornerCoordinates"]["lowerRight"].toArray();
  const double left = world.C - world.A / 2, top = world.F - world.E / 2;
  EXPECT_NEAR(upperLeft.at(0).toDouble(), left, world.A / 100);
  EXPECT_NEAR(upperLeft.at(1).toDouble(), top, world.A / 100);
  EXPECT_NEAR(lowerRight.at(0).toDouble(), left + width * world.A, world.A / 100);
  EXPECT_NEAR(lowerRight.at(1).toDouble(), top + height * world.E, world.A / 100);
}

QStringList Folder(App& app) {
  return QDir(app.dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

// "Write a world file" ticked in the dialog: the saved PNG gets its world file, .prj and
// .aux.xml, and GDAL places it where the page shows. Then "Also save a GeoTIFF" with a
// DPI: a JPEG and a GeoTIFF of the same page, both placed alike, both with the density.
TEST(SaveOptionsWindow, WorldFileAndGeoTiffBesideTheSavedPicture) {
  ASSERT_FALSE(QStandardPaths::findExecutable("gdalinfo").isEmpty())
      << "gdalinfo (Debian's gdal-bin) is needed: bash scripts/deps.sh";
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.TypePlace("18.25,109.5");
  app.Go();
  // Typed after Go: the files describe the page shown, not the controls.
  app.TypePlace("40,116");

  TSaveOptionsDialog& options = OpenOptions(app);
  Tick(options.chkWorldFile);
  EXPECT_TRUE(options.chkWorldFile->isChecked());
  PressOk(options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !options.isVisible(); }, 5000))
      << options.Refusal().toStdString();

  Save(f, app.dir.path(), "map", 1);
  ASSERT_TRUE(app.errors.empty()) << app.errors.front();
  EXPECT_EQ(Folder(app),
            (QStringList{"map.pgw", "map.png", "map.png.aux.xml", "map.prj", "orvanta.ini"}));
  const WorldFile world = ComputeWorldFile({18.25, 109.5}, 10, 640, 480, 1.0);
  ExpectPlaced(app.dir.filePath("map.png"), world, 640, 480);
  EXPECT_EQ(QImage(app.dir.filePath("map.png")).pixel(2, 2) & 0xFFFFFF, kMarkTopLeft);

  OpenOptions(app);
  EXPECT_TRUE(options.chkWorldFile->isChecked());  // as it was left
  Tick(options.chkWorldFile);
  Tick(options.chkGeoTiff);
  TypeInto(options.edDpi, "300");
  PressOk(options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !options.isVisible(); }, 5000))
      << options.Refusal().toStdString();
  Save(f, app.dir.path(), "photo", 2);
  ASSERT_TRUE(app.errors.empty()) << app.errors.front();
  EXPECT_TRUE(QFileInfo::exists(app.dir.filePath("photo.jpg")));
  EXPECT_FALSE(QFileInfo::exists(app.dir.filePath("photo.jgw")));
  ExpectPlaced(app.dir.filePath("photo.tif"), world, 640, 480);
  const QJsonObject tiff = GdalInfo(app.dir.filePath("photo.tif"));
  EXPECT_EQ(tiff["metadata"][""]["TIFFTAG_XRESOLUTION"].toString(), "300");
  EXPECT_EQ(QImage(app.dir.filePath("photo.jpg")).dotsPerMeterX(), 11811);
  EXPECT_EQ(f.statubarWeb->Panel(0).Text.left(6), "Saved ");
}

// A world file needs the page's place as "lat,lon": for a place name the save says so,
// opens no file dialog and writes nothing.
TEST(SaveOptionsWindow, APlaceNameGetsNoWorldFileAndNothingIsWritten) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Go();  // Sanya, China
  TSaveOptionsDialog& options = OpenOptions(app);
  Tick(options.chkGeoTiff);
  PressOk(options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !options.isVisible(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&f] { return f.btnSaveImage->isEnabled(); }, 10000));
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  EXPECT_EQ(f.dlgSavePicture->OpenDialog(), nullptr);
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_EQ(app.errors[0],
            "The place \"Sanya, China\" is not a \"lat,lon\" pair in decimal degrees, so no "
            "GeoTIFF file can be made for it.");
  EXPECT_EQ(Folder(app), QStringList{"orvanta.ini"});
  // The window is as before: the next save can go ahead.
  EXPECT_TRUE(f.btnGo->isEnabled());
  EXPECT_FALSE(f.SaveCommand().Running());
}

// An area and a sheet typed into the dialog: OK puts the planned place, zoom and the
// sheet's pixels into the window's controls, and Go asks for them. A value the rule book
// refuses is told in the dialog, which stays open, and nothing changes.
TEST(SaveOptionsWindow, AnAreaAndASheetSetThePlaceZoomAndSize) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  TSaveOptionsDialog& options = OpenOptions(app);
  TypeInto(options.edArea, "109.4,18.3,109.6,18.2");
  PressOk(options);
  EXPECT_EQ(options.Refusal(), "Area \"109.4,18.3,109.6,18.2\": SOUTH must lie below NORTH");
  EXPECT_TRUE(options.isVisible());
  EXPECT_EQ(f.cbbPOI->Text(), "Sanya, China");
  EXPECT_EQ(f.trackbarMapZoomLevel->value(), 10);
  EXPECT_EQ(f.wb->size(), QSize(640, 480));

  TypeInto(options.edArea, "109.4,18.2,109.6,18.3");
  TypeInto(options.cbbSheet->lineEdit(), "A5");
  TypeInto(options.edDpi, "72");
  EXPECT_TRUE(options.chkLandscape->isEnabled());
  Tick(options.chkLandscape);
  PressOk(options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !options.isVisible(); }, 5000))
      << options.Refusal().toStdString();
  const GeoBox box{109.4, 18.2, 109.6, 18.3};
  const AreaPlan plan = PlanAreaAtScale("Area", box, 595, 420, 1.0);
  EXPECT_EQ(f.cbbPOI->Text().toStdString(), PlaceText(BoxCentre(box)));
  EXPECT_EQ(f.trackbarMapZoomLevel->value(), plan.zoom);
  EXPECT_EQ(f.edImageSizeWidth.Edit->text(), "595");  // A5 at 72 dpi, landscape
  EXPECT_EQ(f.edImageSizeHeight.Edit->text(), "420");
  EXPECT_EQ(f.wb->size(), QSize(595, 420));
  const QString target = app.Go();
  EXPECT_EQ(QueryValue(target, "q").toStdString(), PlaceText(BoxCentre(box)));
  EXPECT_EQ(QueryValue(target, "z"), QString::number(plan.zoom));

  // Cancelled: what was typed goes, the last confirmed fields come back.
  OpenOptions(app);
  TypeInto(options.edDpi, "1");
  ClickIn(options.btnsConfirm->button(QDialogButtonBox::Cancel));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !options.isVisible(); }, 5000));
  OpenOptions(app);
  EXPECT_EQ(options.edDpi->text(), "72");
  EXPECT_EQ(options.Refusal(), "");
  EXPECT_TRUE(app.errors.empty()) << app.errors.front();
}

namespace {
// The longest run of black pixels along row y of the picture.
int BlackRun(const QImage& picture, int y) {
  int best = 0, run = 0;
  for (int x = 0; x < picture.width(); ++x) {
    run = (picture.pixel(x, y) & 0xFFFFFF) == 0 ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}
}  // namespace

// A sheet in the window is drawn at its size too: the view holds the sheet's pixels, the
// page is zoomed to its DPI, and a 96 px square of the page is an inch of the saved picture.
// Without a sheet the page is at its own size again.
TEST(SaveOptionsWindow, ASheetIsSavedAtItsTrueSize) {
  App app;
  std::ofstream(app.IniPath().toStdString())
      << "[Maps]\nChina=http://127.0.0.1:" << app.server.Port() << "/sheet?q=%s&z=%d\n";
  TMainForm& f = app.Start();
  TSaveOptionsDialog& options = *f.dlgSaveOptions;
  for (const int dpi : {150, 300}) {
    SCOPED_TRACE(dpi);
    const double scale = dpi / 96.0;
    OpenOptions(app);
    TypeInto(options.cbbSheet->lineEdit(), "A6");
    TypeInto(options.edDpi, QString::number(dpi));
    PressOk(options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !options.isVisible(); }, 5000))
        << options.Refusal().toStdString();
    const QSize sheet = dpi == 150 ? QSize(620, 874) : QSize(1240, 1748);
    EXPECT_EQ(f.wb->size(), sheet);
    EXPECT_DOUBLE_EQ(f.wb->zoomFactor(), scale);
    app.Go();
    const QString name = QStringLiteral("sheet%1").arg(dpi);
    Save(f, app.dir.path(), name, 1);
    ASSERT_TRUE(app.errors.empty()) << app.errors.front();
    const QImage picture(app.dir.filePath(name + ".png"));
    ASSERT_EQ(picture.size(), sheet);
    EXPECT_NEAR(BlackRun(picture, static_cast<int>((kSheetSquareTop + 48) * scale)), dpi, 1);
  }

  OpenOptions(app);
  TypeInto(options.cbbSheet->lineEdit(), "");
  PressOk(options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !options.isVisible(); }, 5000))
      << options.Refusal().toStdString();
  EXPECT_DOUBLE_EQ(f.wb->zoomFactor(), 1.0);
}
