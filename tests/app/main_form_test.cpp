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
#include "mapview/status_bar.h"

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
  EXPECT_EQ(AppBaseName, "orvanta");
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

  f.trackbarMapZoomLevel->setValue(20);
  f.rgMapLocaleItems->button(1)->click();
  app.TypePlace("39.9,116.4");
  target = app.Go();
  EXPECT_EQ(QueryValue(target, "q"), "39.9,116.4");
  EXPECT_EQ(QueryValue(target, "z"), "20");
  EXPECT_EQ(QueryValue(target, "svc"), "global");

  // No service selected: the global template.
  f.rgMapLocaleItems->setExclusive(false);
  f.rgMapLocaleItems->button(1)->setChecked(false);
  f.trackbarMapZoomLevel->setValue(0);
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
    app.TypePlace(place);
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
  app.TypePlace("");
  QTest::mouseClick(f.btnGo, Qt::LeftButton);
  EXPECT_TRUE(f.wb->Silent());  // set on every click
  QTest::qWait(300);
  EXPECT_TRUE(app.server.Requests().isEmpty());
  EXPECT_TRUE(app.errors.empty());

  app.TypePlace("Paris");
  ChinaMapUrl = "http://127.0.0.1:1/maps?z=%d&q=%s";
  QTest::mouseClick(f.btnGo, Qt::LeftButton);
  GlobalMapUrl = "http://127.0.0.1:1/maps?q=%s&z=%d&x=%s";
  f.rgMapLocaleItems->button(1)->click();
  QTest::mouseClick(f.btnGo, Qt::LeftButton);
  QTest::qWait(300);
  EXPECT_EQ(app.errors,
            (std::vector<std::string>{
                "Format 'http://127.0.0.1:1/maps?z=%d&q=' invalid or incompatible with argument.",
                "No argument for format 'http://127.0.0.1:1/maps?q=%s&z='"}));
  EXPECT_FALSE(f.wb->HasDocument());
}

TEST(MainForm, EnterAddsNewPlacesAtTheTop) {
  App app;
  TMainForm& f = app.Start();
  QLineEdit* edit = f.cbbPOI->lineEdit();
  for (const char* place : {"Paris", "Berlin", "PARIS", "Rome"}) {
    edit->setText(place);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(f.cbbPOI->Text(), place);  // the text stays in the box
  }
  EXPECT_EQ(f.cbbPOI->Items(), (QStringList{"Rome", "Berlin", "Paris"}));
  EXPECT_TRUE(app.server.Requests().isEmpty());  // Enter starts no request

  // Typing a beginning completes it to the first entry, without regard to case.
  app.TypePlace("be");
  EXPECT_EQ(f.cbbPOI->Text(), "Berlin");
  EXPECT_EQ(f.FPOIText, "Berlin");
  EXPECT_EQ(edit->selectedText(), "rlin");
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
  QLineEdit* sizeEdit = f.cbbImageSize->lineEdit();
  sizeEdit->selectAll();
  QTest::keyClick(sizeEdit, Qt::Key_Delete);
  QTest::keyClicks(sizeEdit, "svg");
  EXPECT_EQ(f.cbbImageSize->Text(), "SVGA(800*600)");
  EXPECT_EQ(f.wb->size(), QSize(800, 600));

  // A width box that does not convert keeps the previous width.
  f.edImageSizeWidth.Edit->setText("abc");
  EXPECT_EQ(f.FMapWidth, 800);
  f.edImageSizeWidth.Edit->setText("");
  EXPECT_EQ(f.FMapWidth, 800);
  f.edImageSizeHeight.Edit->setText("300");
  EXPECT_EQ(f.wb->size(), QSize(800, 300));

  // Zero and negative sizes are kept and give an empty page area.
  app.TypePlace("x");
  sizeEdit->selectAll();
  QTest::keyClicks(sizeEdit, "Neg(-5*-7)");
  EXPECT_EQ(f.FMapWidth, -5);
  EXPECT_EQ(f.FMapHeight, -7);
  EXPECT_EQ(f.wb->size(), QSize(0, 0));
  EXPECT_TRUE(app.errors.empty());

  // Too large for any picture: one clear message, the typed values kept, the page area
  // left as it was, also through later window resizes.
  f.edImageSizeWidth.Edit->setText("100000");
  f.edImageSizeHeight.Edit->setText("100000");
  EXPECT_EQ(f.FMapWidth, 100000);
  EXPECT_EQ(f.FMapHeight, 100000);
  EXPECT_EQ(f.wb->size(), QSize(0, 0));
  f.resize(900, 600);
  QApplication::processEvents();
  ASSERT_EQ(app.errors.size(), 2u);  // 100000 x -7, then 100000 x 100000
  EXPECT_EQ(
      app.errors.back(),
      "A map page of 100000 x 100000 pixels is too large: at most 32768 pixels on a side and 126 "
      "million pixels in all (such as 11264 x 11264) can be captured.");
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
    QTest::keyClick(f.cbbPOI->lineEdit(), Qt::Key_Return);
    app.ChooseSize("XGA(1024*768)");
    f.trackbarMapZoomLevel->setValue(14);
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
