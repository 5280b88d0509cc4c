#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include "app_fixture.h"
#include "common/limits.h"
#include "app/status_bar.h"

using namespace orv;
using namespace orv::test;

TEST(MainForm, FirstStartShowsTheDefaults) {
  App app;
  TMainForm& f = app.Start();
  EXPECT_EQ(f.cbbPOI->Text(), "Sanya, China");
  EXPECT_EQ(f.cbbPOI->count(), 0);
  EXPECT_EQ(f.cbbImageSize->Text(), "VGA(640*480)");
  EXPECT_EQ(f.cbbImageSize->count(), 11);
  EXPECT_EQ(f.edImageSizeName.Edit->text(), "VGA");
  EXPECT_EQ(f.edImageSizeWidth.Edit->text(), "640");
  EXPECT_EQ(f.edImageSizeHeight.Edit->text(), "480");
  EXPECT_TRUE(f.edImageSizeWidth.Edit->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(f.edImageSizeHeight.Edit->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(f.trackbarMapZoomLevel->value(), 10);
  EXPECT_EQ(f.FZoomLevel, 10);
  EXPECT_EQ(f.rgMapLocaleItems->checkedId(), 0);
  EXPECT_EQ(f.wb->geometry(), QRect(0, 0, 640, 480));
  EXPECT_EQ(f.windowTitle(), QGuiApplication::applicationDisplayName());
  EXPECT_EQ(f.windowTitle(), "Orvanta");
  EXPECT_EQ(f.AppBaseName(), "orvanta");
  EXPECT_TRUE(f.btnSaveImage->isEnabled());
  EXPECT_TRUE(app.errors.empty());

  // The layout: a few positions that everything else hangs on.
  EXPECT_EQ(f.grpMaps->geometry(), QRect(9, 9, 261, 90));
  EXPECT_EQ(f.grpImage->geometry(), QRect(276, 9, 263, 90));
  EXPECT_EQ(f.grpBirdSee->geometry(), QRect(545, 8, 109, 90));
  EXPECT_EQ(f.grpAction->geometry(), QRect(660, 8, 96, 90));
  EXPECT_EQ(f.Viewport->geometry(), QRect(0, 104, 763, 408));
  EXPECT_EQ(f.statubarWeb->geometry(), QRect(0, 512, 763, 19));
  EXPECT_EQ(f.btnGo->text(), "Go! POI");
  EXPECT_EQ(f.cbbPOI->toolTip(), "POI or Lat/Lon");
}

TEST(MainForm, GoRequestsTheChosenServiceWithPlaceAndZoom) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  QString target = app.Go();  // first-start inputs: China, Sanya, China, zoom 10
  EXPECT_EQ(QueryValue(target, "q"), "Sanya, China");
  EXPECT_EQ(QueryValue(target, "z"), "10");
  EXPECT_EQ(QueryValue(target, "output"), "embed");
  EXPECT_EQ(QueryValue(target, "hf"), "0");
  EXPECT_EQ(QueryValue(target, "svc"), "china");
  EXPECT_TRUE(f.wb->HasDocument());
  EXPECT_EQ(f.wb->ReadyState(), READYSTATE_COMPLETE);

  app.TypePlace("39.9,116.4");
  app.Key(Qt::Key_Tab);  // the zoom slider
  app.Key(Qt::Key_End);
  app.Click(f.rgMapLocaleItems->button(1));
  target = app.Go();
  EXPECT_EQ(QueryValue(target, "q"), "39.9,116.4");
  EXPECT_EQ(QueryValue(target, "z"), "20");
  EXPECT_EQ(QueryValue(target, "svc"), "global");

  // No service selected (a state only the program can make): the global template.
  f.rgMapLocaleItems->setExclusive(false);
  f.rgMapLocaleItems->button(1)->setChecked(false);
  app.Click(f.cbbPOI->lineEdit());
  app.Key(Qt::Key_Tab);
  app.Key(Qt::Key_Home);
  target = app.Go();
  EXPECT_EQ(QueryValue(target, "svc"), "global");
  EXPECT_EQ(QueryValue(target, "z"), "0");
  EXPECT_TRUE(app.errors.empty());
}

TEST(MainForm, PlaceTextNeverChangesTheRequest) {
  App app;
  app.WriteSettings();
  app.Start();
  const QString places[] = {"a&z=99#frag", "100% + \"quoted\" 'x'", "Köln, 東京",
                            QString(10000, 'x') + "&q=2"};
  for (const QString& place : places) {
    app.PastePlace(place);
    const QString target = app.Go();
    const QUrlQuery query(QUrl("http://h" + target));
    EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), place) << place.left(40).toStdString();
    EXPECT_EQ(query.queryItems().size(), 5);  // q, z, output, hf, svc
    EXPECT_EQ(QueryValue(target, "z"), "10");
  }
  EXPECT_TRUE(app.errors.empty());
}

TEST(MainForm, EmptyPlaceAndBadTemplatesNavigateNowhere) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  // Navigating records the address asked for at once (checked at the end), so an empty
  // one shows that nothing was asked for, without waiting for what does not come.
  app.TypePlace("");
  app.Click(f.btnGo);
  EXPECT_TRUE(f.wb->Silent());  // set on every click
  EXPECT_TRUE(f.wb->page()->requestedUrl().isEmpty());
  EXPECT_TRUE(app.errors.empty());

  app.TypePlace("Paris");
  f.FChinaMapUrl = "http://127.0.0.1:1/maps?z=%d&q=%s";
  app.Click(f.btnGo);
  f.FGlobalMapUrl = "http://127.0.0.1:1/maps?q=%s&z=%d&x=%s";
  app.Click(f.rgMapLocaleItems->button(1));
  app.Click(f.btnGo);
  EXPECT_EQ(app.errors,
            (std::vector<std::string>{
                "Format 'http://127.0.0.1:1/maps?z=%d&q=' invalid or incompatible with argument.",
                "No argument for format 'http://127.0.0.1:1/maps?q=%s&z='"}));
  EXPECT_TRUE(f.wb->page()->requestedUrl().isEmpty());

  // A good template: the address is recorded at once, and its request is the server's first.
  f.FGlobalMapUrl = app.GlobalTemplate();
  QSignalSpy arrived(&app.server, &MapServer::RequestReceived);
  app.Click(f.btnGo);
  EXPECT_FALSE(f.wb->page()->requestedUrl().isEmpty());
  ASSERT_TRUE(arrived.wait(20000));
  EXPECT_EQ(QueryValue(app.server.Requests().value(0), "q"), "Paris");
}

TEST(MapSize, PresetsTypedSizesAndTheViewport) {
  App app;
  TMainForm& f = app.Start();
  app.ChooseSize("Normal(4096*4096)");
  EXPECT_EQ(f.wb->size(), QSize(4096, 4096));
  EXPECT_EQ(f.edImageSizeName.Edit->text(), "Normal");
  EXPECT_EQ(f.edImageSizeWidth.Edit->text(), "4096");
  EXPECT_EQ(f.Viewport->horizontalScrollBar()->maximum(), 4096 - f.Viewport->viewport()->width());
  EXPECT_EQ(f.Viewport->verticalScrollBar()->maximum(), 4096 - f.Viewport->viewport()->height());

  // Inline completion in the size box counts as choosing.
  app.Click(f.cbbImageSize->lineEdit());
  app.ClearField();
  app.Type("svg");
  EXPECT_EQ(f.cbbImageSize->Text(), "SVGA(800*600)");
  EXPECT_EQ(f.wb->size(), QSize(800, 600));

  // A width box that does not convert keeps the previous width.
  app.Click(f.edImageSizeWidth.Edit);
  app.ClearField();
  app.Type("abc");
  EXPECT_EQ(f.FMapWidth, 800);
  app.Key(Qt::Key_Tab);
  app.ClearField();
  app.Type("300");
  EXPECT_EQ(f.wb->size(), QSize(800, 300));

  // Zero and negative sizes are kept and give an empty page area.
  app.Click(f.cbbImageSize->lineEdit());
  app.ClearField();
  app.Type("Neg(-5*-7)");
  EXPECT_EQ(f.FMapWidth, -5);
  EXPECT_EQ(f.FMapHeight, -7);
  EXPECT_EQ(f.wb->size(), QSize(0, 0));
  EXPECT_TRUE(app.errors.empty());
}

// A size too large to capture is refused: told once, never put in force, never stored.
TEST(MapSize, ATypedSizeTooLargeIsToldOnceAndTheSizeInForceIsStored) {
  // A square just beyond the limit in all; its side alone fits, and so does a tenth of it.
  const int32_t big = kMaxPictureSquare + 1000;
  const QString typed = QString::number(big);
  App app;
  TMainForm& f = app.Start();
  app.Click(f.edImageSizeWidth.Edit);
  app.ClearField();
  app.Type(typed);
  app.Key(Qt::Key_Tab);
  app.ClearField();
  app.Type(typed);  // all digits but the last still fit
  EXPECT_EQ(app.errors, std::vector<std::string>{
                            ErrorBoxText(PictureTooLargeMessage(big, big, f.devicePixelRatioF()))});
  EXPECT_EQ(f.edImageSizeWidth.Edit->text(), typed);  // what was typed stays
  EXPECT_EQ(f.edImageSizeHeight.Edit->text(), typed);
  const QSize inForce(big, big / 10);
  EXPECT_EQ(f.wb->size(), inForce);
  EXPECT_EQ(f.FMapWidth, inForce.width());
  EXPECT_EQ(f.FMapHeight, inForce.height());
  f.resize(900, 600);  // resizes apply the size again; the message is not repeated
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.Viewport->width() == 900; }, 5000));
  EXPECT_EQ(app.errors.size(), 1u);

  app.Close();
  const std::string stored = "Map_Width=" + std::to_string(inForce.width()) +
                             "\nMap_Height=" + std::to_string(inForce.height()) + "\n";
  EXPECT_NE(app.ReadSettings().find(stored), std::string::npos) << app.ReadSettings();
  TMainForm& again = app.Start();
  EXPECT_EQ(again.wb->size(), inForce);
  EXPECT_EQ(app.errors.size(), 1u);
}

// A stored size that cannot be used (a hand-edited file, or one from before this rule):
// the page area takes the default size and the message waits for the window.
TEST(MapSize, AStoredSizeTooLargeGivesTheDefaultAndTheMessageOnceTheWindowShows) {
  const int32_t big = kMaxPictureSquare + 1000;
  App app;
  app.WriteSettings("[LastInfo]\nMap_Width=" + std::to_string(big) +
                    "\nMap_Height=" + std::to_string(big) + "\n");
  app.form = std::make_unique<TMainForm>(app.ExePath());
  EXPECT_TRUE(app.errors.empty());  // not before the window is there
  TMainForm& f = *app.form;
  EXPECT_EQ(f.wb->size(), QSize(640, 480));
  f.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.errors.empty(); }, 5000));
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(app.errors, std::vector<std::string>{
                            ErrorBoxText(PictureTooLargeMessage(big, big, f.devicePixelRatioF()))});
  EXPECT_EQ(f.wb->size(), QSize(640, 480));
  EXPECT_EQ(f.edImageSizeWidth.Edit->text(), QString::number(big));
  EXPECT_EQ(f.FMapWidth, 640);
  EXPECT_EQ(f.FMapHeight, 480);
  f.resize(900, 600);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.Viewport->width() == 900; }, 5000));
  EXPECT_EQ(app.errors.size(), 1u);
  app.Close();
  EXPECT_NE(app.ReadSettings().find("Map_Width=640\nMap_Height=480\n"), std::string::npos)
      << app.ReadSettings();
}

TEST(StatusBar, PanelsFollowTheWindowAndProgressReachesTheBar) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  QApplication::processEvents();
  EXPECT_EQ(f.statubarWeb->Panel(0).Width, 607);
  EXPECT_EQ(f.statubarWeb->Panel(1).Width, 120);
  EXPECT_EQ(f.statubarWeb->Panel(2).Width, 32);
  f.statubarWeb->repaint();
  const Rect32 inner = f.statubarWeb->PanelInnerRect(1);
  EXPECT_EQ(f.pbWeb->geometry(),
            QRect(inner.Left, inner.Top, inner.Right - inner.Left - 2, inner.Bottom - inner.Top));

  f.resize(863, 531);
  QApplication::processEvents();
  f.statubarWeb->repaint();
  EXPECT_EQ(f.statubarWeb->Panel(0).Width, 707);
  EXPECT_EQ(f.pbWeb->x(), inner.Left + 100);

  QSignalSpy progress(f.wb, &TWebBrowser::OnProgressChange);
  app.Go();
  EXPECT_GE(progress.size(), 2);
  EXPECT_EQ(f.pbWeb->value(), 100);
  EXPECT_EQ(f.statubarWeb->Panel(0).Text, "Done");

  // The same status text twice invalidates once.
  const int before = f.statubarWeb->TextInvalidations();
  f.wbStatusTextChange("x");
  f.wbStatusTextChange("x");
  EXPECT_EQ(f.statubarWeb->TextInvalidations(), before + 1);

  // A negative maximum ends in the error box; the position set first stays.
  app.errors.clear();
  emit f.wb->OnProgressChange(40, -1);
  EXPECT_EQ(app.errors, std::vector<std::string>{"TProgressBar property out of range."});
  EXPECT_EQ(f.ProgressRange().Position(), 40);
}

TEST(Settings, InputsSurviveARestart) {
  App app;
  {
    TMainForm& f = app.Start();
    app.TypePlace("Paris");
    app.Key(Qt::Key_Return);
    app.ChooseSize("XGA(1024*768)");
    app.Click(f.cbbPOI->lineEdit());
    app.Key(Qt::Key_Tab);  // to the zoom slider, at 10
    app.Key(Qt::Key_PageUp);
    app.Key(Qt::Key_PageUp);
    app.Close();
  }
  const std::string saved = app.ReadSettings();
  EXPECT_NE(saved.find("[POI_History]\nPOI0=Paris\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Size10=Normal(4096*4096)\n"), std::string::npos);
  EXPECT_NE(
      saved.find("[LastInfo]\nPOI=Paris\nZoomLevel=14\nImageSize=XGA(1024*768)\nSizeName=XGA\n"
                 "Map_Width=1024\nMap_Height=768\n"),
      std::string::npos)
      << saved;
  EXPECT_NE(saved.find(std::string("China=") + kChinaMapUrl), std::string::npos);

  TMainForm& f = app.Start();
  EXPECT_EQ(f.cbbPOI->Items(), QStringList{"Paris"});
  EXPECT_EQ(f.cbbPOI->Text(), "Paris");
  EXPECT_EQ(f.cbbImageSize->Text(), "XGA(1024*768)");
  EXPECT_EQ(f.trackbarMapZoomLevel->value(), 14);
  EXPECT_EQ(f.wb->size(), QSize(1024, 768));
}
