#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QTimer>

#include <QProgressBar>
#include "app_fixture.h"

#include "capture/page_capture.h"
#include "app/save_command.h"
#include "app/save_dialog.h"
#include "mapview/network_watch.h"
#include "app/status_bar.h"

using namespace orv;
using namespace orv::test;

namespace {
// Saves through the dialog and waits until the file has been written (the write runs on a
// thread of its own).
void Save(TMainForm& f, const QString& folder, const QString& typedName, int filterIndex) {
  // As a user would: once the button is there to press.
  EXPECT_TRUE(QTest::qWaitFor([&f] { return f.btnSaveImage->isEnabled(); }, 10000));
  AnswerSaveDialog(f, folder, typedName, filterIndex);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&f] { return !f.SaveCommand().Running(); }, 60000));
}

// Puts an old picture under the name the save will use.
QString OldPicture(App& app, const QString& name) {
  const QString path = app.dir.filePath(name);
  std::ofstream(path.toStdString()) << "old picture";
  return path;
}

// Nothing was written: the old picture and the settings file are all the folder holds.
void ExpectOnlyTheOldPicture(App& app, const QString& path) {
  EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QFileInfo(path).fileName(), "orvanta.ini"}));
  std::ifstream in(path.toStdString());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old picture");
}

unsigned Rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }
bool Near(unsigned a, unsigned b) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
  return true;
}
}  // namespace

TEST(SaveImage, EachFileTypeWritesTheWholePage) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.ChooseSize("SVGA(800*600)");
  app.Go();

  struct Case {
    int filterIndex;
    const char* name;
    const char* written;
    uint8_t format;
    bool exact;
  };
  const Case cases[] = {
      {1, "map", "map.png", 4, true},     {2, "map.old", "map.jpg", 0, false},
      {3, "mid", "mid.jpg", 1, false},    {4, "low.png", "low.jpg", 2, false},
      {5, "map.png", "map.bmp", 5, true},
  };
  for (const Case& c : cases) {
    Save(f, app.dir.path(), c.name, c.filterIndex);
    EXPECT_EQ(f.FSaveFormat, c.format) << c.written;
    const QImage img(app.dir.filePath(c.written));
    ASSERT_EQ(img.size(), QSize(800, 600))
        << c.written << " dialog gave " << f.dlgSavePicture->FileName().toStdString()
        << "; folder holds " << QDir(app.dir.path()).entryList(QDir::Files).join(",").toStdString();
    const std::pair<QPoint, unsigned> probes[] = {
        {{2, 2}, kMarkTopLeft},
        {{797, 2}, kMarkTopRight},
        {{2, 597}, kMarkBottomLeft},
        {{797, 597}, kMarkBottomRight},  // outside the visible area
        {{400, 300}, kPageBackground}};
    for (const auto& [at, colour] : probes) {
      if (c.exact)
        EXPECT_EQ(Rgb(img, at.x(), at.y()), colour) << c.written;
      else
        EXPECT_TRUE(Near(Rgb(img, at.x(), at.y()), colour))
            << c.written << " " << std::hex << Rgb(img, at.x(), at.y());
    }
  }
  // The dialog keeps the last name and type; the type change set the default extension.
  EXPECT_EQ(f.dlgSavePicture->FilterIndex(), 5);
  EXPECT_EQ(f.dlgSavePicture->FileName(), app.dir.filePath("map.png"));
  EXPECT_EQ(f.dlgSavePicture->DefaultExt(), ".bmp");
  EXPECT_TRUE(app.errors.empty());
}

TEST(SaveImage, CancelFailuresAndNoPage) {
  App app;
  TMainForm& f = app.Start();

  // Cancelled: nothing written, format and dialog state unchanged.
  AnswerSaveDialog(f, app.dir.path(), "never", 3, false);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.SaveCommand().Running(); }, 10000));
  EXPECT_EQ(f.FSaveFormat, 0);
  EXPECT_EQ(f.dlgSavePicture->FilterIndex(), 1);
  EXPECT_EQ(f.dlgSavePicture->DefaultExt(), ".jpg");  // only the type change stays
  EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});

  // No page loaded: a white picture of the chosen size.
  Save(f, app.dir.path(), "blank", 5);
  const QImage blank(app.dir.filePath("blank.bmp"));
  ASSERT_EQ(blank.size(), QSize(640, 480));
  EXPECT_EQ(Rgb(blank, 639, 479), 0xFFFFFFu);
  EXPECT_EQ(QFileInfo(app.dir.filePath("blank.bmp")).size(), 921654);

  // A folder that does not exist: the message, and nothing left behind.
  const QString missing = app.dir.filePath("no-such-folder/map");
  Save(f, app.dir.path(), "no-such-folder/map", 1);
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_EQ(app.errors[0],
            "Cannot create file \"" + missing.toStdString() + ".png\". No such file or directory.");

  // Saving over an existing file replaces it.
  { std::ofstream(app.dir.filePath("blank.bmp").toStdString()) << "old"; }
  Save(f, app.dir.path(), "blank", 5);
  EXPECT_EQ(QFileInfo(app.dir.filePath("blank.bmp")).size(), 921654);
  EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"blank.bmp"});
}

// A page area of no pixels is no picture: the save says so before the dialog opens, and an
// existing file stays as it was (also for a negative size, which counts as 0).
TEST(SaveImage, EmptyPageAreaIsRefusedBeforeAnythingIsWritten) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Go();
  const QString existing = OldPicture(app, "map.png");
  for (const auto& [field, text] :
       {std::pair{f.edImageSizeWidth.Edit, "0"}, std::pair{f.edImageSizeHeight.Edit, "-5"}}) {
    app.Click(field);
    app.ClearField();
    app.Type(text);
    app.errors.clear();
    QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
    EXPECT_EQ(f.dlgSavePicture->OpenDialog(), nullptr);
    ASSERT_EQ(app.errors.size(), 1u) << text;
    EXPECT_NE(app.errors[0].find("The picture is empty"), std::string::npos) << app.errors[0];
  }
  ExpectOnlyTheOldPicture(app, existing);
}

// A page that cannot present a frame in time: the save ends with the message, nothing is
// written, and an existing file of the name stays as it was.
TEST(SaveImage, APageThatDoesNotDrawInTimeSavesNothing) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Go();
  const QString existing = OldPicture(app, "map.png");
  f.PageCapture().SetTimeoutMs(800);
  f.wb->page()->runJavaScript(
      "setTimeout(function(){var t=Date.now();while(Date.now()-t<3000){}},0)");
  Save(f, app.dir.path(), "map", 1);
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_EQ(app.errors[0], "The page did not finish drawing within 1 seconds; nothing was saved.");
  ExpectOnlyTheOldPicture(app, existing);
}

// "Save Image" is still enabled from the page before when Go is pressed: a save asked for
// at once gets its dialog while the new page loads, and its picture waits for that page's
// map, late tiles and all.
TEST(SaveImage, ASaveAskedForAsANewPageLoadsWaitsForItsMap) {
  App app;
  const std::string late =
      QStringLiteral("http://127.0.0.1:%1/late?cols=4&rows=3&slow=1500&q=%s&z=%d")
          .arg(app.server.Port())
          .toStdString();
  std::ofstream(app.IniPath().toStdString())
      << "[Maps]\nChina=" << late << "\nGlobal=" << late << "\n";
  TMainForm& f = app.Start();
  app.ChooseSize("SVGA(800*600)");
  // (The map server tells of requests for its map pages only.)
  QTest::mouseClick(f.btnGo, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&f] { return f.wb->HasDocument() && !f.wb->Busy(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&f] { return f.btnSaveImage->isEnabled(); }, 5000));
  AnswerSaveDialog(f, app.dir.path(), "map", 1);
  QTest::mouseClick(f.btnGo, Qt::LeftButton);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.SaveCommand().Running(); }, 60000));
  EXPECT_TRUE(app.errors.empty()) << app.errors.front();
  const QImage img(app.dir.filePath("map.png"));
  ASSERT_EQ(img.size(), QSize(800, 600));
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col)
      EXPECT_EQ(Rgb(img, col * 200 + 100, row * 200 + 100), LateTileColour(col, row))
          << "tile " << col << "," << row;

  // A page that never stops asking for more: the save ends with what held it back, and
  // writes nothing.
  f.wb->Network().SetRequestBoundMs(500);
  const QString existing = OldPicture(app, "map.png");
  f.wb->page()->runJavaScript("setInterval(()=>fetch('/tile?kind=json&c=204020'),50)");
  AnswerSaveDialog(f, app.dir.path(), "map", 1);
  QSignalSpy ended(&f.SaveCommand(), &TSaveCommand::CaptureEnded);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  ASSERT_TRUE(ended.wait(60000) || !ended.isEmpty());
  ASSERT_EQ(app.errors.size(), 1u);
  // (What held it back, requests open or new ones started, depends on the moment.)
  const QString error = QString::fromStdString(app.errors[0]);
  EXPECT_TRUE(error.startsWith("The map did not finish loading within 6 seconds (") &&
              error.endsWith("); nothing was saved."))
      << app.errors[0];
  ExpectOnlyTheOldPicture(app, existing);
}

// A page wider or higher than the engine draws every layer to is taken in parts: every
// cell in its place across the seams.
TEST(SaveImage, ALargePageComesOutWholeFromItsParts) {
  for (const QSize size : {QSize(17000, 300), QSize(300, 17000)}) {
    SCOPED_TRACE(size.width());
    App app;
    const std::string cells = QStringLiteral("http://127.0.0.1:%1/cells?w=%2&h=%3&q=%s&z=%d")
                                  .arg(app.server.Port())
                                  .arg(size.width())
                                  .arg(size.height())
                                  .toStdString();
    std::ofstream(app.IniPath().toStdString())
        << "[Maps]\nChina=" << cells << "\nGlobal=" << cells
        << "\n[LastInfo]\nMap_Width=" << size.width() << "\nMap_Height=" << size.height() << "\n";
    TMainForm& f = app.Start();
    ASSERT_EQ(f.wb->size(), size);
    QTest::mouseClick(f.btnGo, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.wb->HasDocument() && !f.wb->Busy(); }, 20000));
    Save(f, app.dir.path(), "large", 1);
    ASSERT_TRUE(app.errors.empty()) << app.errors.front();
    const QImage picture(app.dir.filePath("large.png"));
    ASSERT_EQ(picture.size(), size);
    const auto wrong = WrongCells(picture);
    EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
  }
}

// A load that completes while the save waits for its frame asks for an overview refresh;
// it runs after the save's capture, not inside it, and the saved picture is whole.
TEST(SaveImage, ALoadDuringTheSavesCaptureRefreshesTheOverviewAfterIt) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.ChooseSize("SVGA(800*600)");
  app.Go();
  // The load's own refresh may still be on its way; it is not the one this test is about.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.OverviewRefreshPending(); }, 10000));
  const int before = f.OverviewRefreshCount();
  bool refreshDuringCapture = false, emitted = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!f.PageCapture().Running()) return;
    if (!emitted) {
      emitted = true;
      emit f.wb->OnDocumentComplete(f.wb->url().toString());  // as the engine does
    } else if (f.OverviewRefreshCount() != before) {
      refreshDuringCapture = true;
    }
  });
  watch.start(1);
  Save(f, app.dir.path(), "map", 1);
  EXPECT_TRUE(emitted);
  EXPECT_FALSE(refreshDuringCapture);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.OverviewRefreshCount() == before + 1; }, 10000));
  const QImage img(app.dir.filePath("map.png"));
  ASSERT_EQ(img.size(), QSize(800, 600));
  EXPECT_EQ(Rgb(img, 797, 597), kMarkBottomRight);
  EXPECT_EQ(Rgb(img, 2, 2), kMarkTopLeft);
  EXPECT_TRUE(app.errors.empty());
}

// While a save runs the window says so and keeps its buttons from starting another; it
// then says what was written. Closing the window during a save waits for the whole file.
TEST(SaveImage, ProgressInTheStatusBarAndCloseWaitsForTheFile) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.ChooseSize("Normal(4096*4096)");
  app.Go();
  const QString file = app.dir.filePath("big.png");
  bool sawSaving = false, buttonsOff = true;
  int maxProgress = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!f.SaveCommand().Running()) return;
    sawSaving = sawSaving || f.statubarWeb->Panel(0).Text == "Saving " + file + "...";
    buttonsOff = buttonsOff && !f.btnGo->isEnabled() && !f.btnSaveImage->isEnabled();
    maxProgress = std::max(maxProgress, f.pbWeb->value());
  });
  watch.start(5);
  Save(f, app.dir.path(), "big", 1);
  EXPECT_TRUE(sawSaving);
  EXPECT_TRUE(buttonsOff);
  EXPECT_GT(maxProgress, 0);
  EXPECT_EQ(f.pbWeb->value(), 0);
  const qint64 kib = (QFileInfo(file).size() + 1023) / 1024;
  EXPECT_EQ(f.statubarWeb->Panel(0).Text,
            QStringLiteral("Saved %1 (4096 x 4096, %2 KiB)").arg(file).arg(kib));
  EXPECT_TRUE(f.btnGo->isEnabled());
  EXPECT_TRUE(f.btnSaveImage->isEnabled());
  watch.stop();

  // Again, and the window closes right after the write has begun.
  const QString second = app.dir.filePath("closing.png");
  AnswerSaveDialog(f, app.dir.path(), "closing", 1);
  QSignalSpy writing(&f.SaveCommand(), &TSaveCommand::Started);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  ASSERT_TRUE(writing.wait(60000) || !writing.isEmpty());
  ASSERT_TRUE(f.SaveCommand().Running());
  app.Close();
  const QImage img(second);
  ASSERT_EQ(img.size(), QSize(4096, 4096));
  EXPECT_EQ(Rgb(img, 4093, 4093), kMarkBottomRight);
  EXPECT_EQ(QDir(app.dir.path()).entryList({".orvtmp-*"}, QDir::Files | QDir::Hidden),
            QStringList{});
  EXPECT_TRUE(app.errors.empty());
}
