// The window when the page cannot be completed: parts of the map that never arrive, and a
// renderer that dies.
#include <signal.h>

#include <QButtonGroup>

#include "app_fixture.h"
#include "app/save_command.h"
#include "mapview/network_watch.h"
#include "app/status_bar.h"
#include "support/web_maps.h"

using namespace orv;
using namespace orv::test;

// One image that never arrives holds the load back for ever: once the bound has passed the
// window says how much did not load, and Save Image is enabled again.
TEST(PageFault, PartsThatNeverArriveEndTheWaitWithACount) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  f.wb->Navigate(QStringLiteral("http://127.0.0.1:%1/probe/stalled").arg(app.server.Port()));
  const int boundMs = f.wb->Network().RequestBoundMs();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.wb->Busy(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.wb->Busy(); }, boundMs + 15000))
      << f.wb->StatusText().toStdString();
  EXPECT_TRUE(f.wb->StatusText().contains("1 part(s) of the map did not load"))
      << f.wb->StatusText().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.btnSaveImage->isEnabled(); }, 5000));
  EXPECT_EQ(f.wb->Network().FailedUrls().size(), 1);
}

// A renderer that dies is told, and the page is offered again.
TEST(PageFault, ADeadRendererIsToldAndThePageLoadedAgain) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Go();
  QString asked;
  f.AskToReload = [&](const QString& why) {
    asked = why;
    return true;
  };
  const qint64 renderer = f.wb->page()->renderProcessPid();
  ASSERT_GT(renderer, 0);
  ::kill(static_cast<pid_t>(renderer), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
  EXPECT_TRUE(asked.contains("renderer")) << asked.toStdString();
  // Loaded again, in a new renderer, and ready to save.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return f.wb->page()->renderProcessPid() != renderer && !f.wb->Busy() &&
               f.wb->PageFault().isEmpty() && f.btnSaveImage->isEnabled();
      },
      20000));
}

// Pages where the proof that a frame is current once could not see its mark, or which once
// held the window back: each is saved right from the window, and a page that never stands
// still is saved with a word saying so.
TEST(PageFault, ProbePagesAreSavedRightOrSayWhy) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  struct Case {
    const char* page;
    QPoint at;  // a pixel to check, null for none
    unsigned colour;
    const char* status;  // a part of what the status bar says once it is saved
  };
  const Case cases[] = {
      {"/probe/tall", {637, 240}, kProbeBlue, ""},  // no scroll bar in the picture
      {"/probe/filter", {320, 240}, 0x4C4C4C, ""},  // grey of kProbeRed
      {"/probe/zoom", {90, 90}, kProbeRed, ""},
      {"/probe/dialog", {320, 240}, kProbeGreen, ""},
      {"/probe/hidediv", {320, 240}, kProbeBlue, ""},
      {"/probe/svg", {320, 240}, kProbeBlue, ""},
      {"/probe/lazy", {320, 240}, kProbeBlue, ""},
      {"/probe/iframe", {}, 0, ""},  // a Leaflet map of another origin, every tile in it
      {"/probe/animated", {}, 0, "The page kept changing for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    QSignalSpy complete(f.wb, &TWebBrowser::OnDocumentComplete);
    f.wb->Navigate(QStringLiteral("http://127.0.0.1:%1%2").arg(app.server.Port()).arg(c.page));
    ASSERT_TRUE(complete.wait(20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !f.wb->Busy() && f.btnSaveImage->isEnabled(); }, 20000))
        << f.wb->StatusText().toStdString();
    const QString file = app.dir.filePath("probe.png");
    QFile::remove(file);
    AnswerSaveDialog(f, app.dir.path(), "probe", 1);
    QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.SaveCommand().Running(); }, 60000));
    ASSERT_TRUE(app.errors.empty()) << app.errors.front();
    const QImage picture(file);
    ASSERT_EQ(picture.size(), QSize(640, 480));
    const QString status = f.statubarWeb->Panel(0).Text;
    EXPECT_TRUE(status.startsWith("Saved " + file)) << status.toStdString();
    // A picture without a warning says only what was saved: "Saved <file> (W x H, N KiB)".
    if (*c.status) {
      EXPECT_TRUE(status.contains(c.status)) << status.toStdString();
    } else {
      EXPECT_TRUE(status.endsWith(" KiB)")) << status.toStdString();
    }
    if (!c.at.isNull()) {  // (a filter's grey may round either way)
      const QColor got = picture.pixelColor(c.at), want = QColor::fromRgb(c.colour);
      EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                    std::abs(got.blue() - want.blue()),
                6)
          << std::hex << picture.pixel(c.at);
    }
    int background = 0;  // a map tile that is not there
    for (int y = 4; y < picture.height(); y += 8)
      for (int x = 4; x < picture.width(); x += 8)
        background += (picture.pixel(x, y) & 0xFFFFFF) == kWebMapBackground;
    EXPECT_EQ(background, 0);
  }
}

// A page whose scripts never rest is ready once the bound has passed: Save Image is enabled,
// the status bar says what kept it busy, and the picture is the page.
TEST(PageFault, APageThatNeverRestsIsReadyAfterTheBound) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  f.wb->Network().SetRequestBoundMs(3000);
  QSignalSpy complete(f.wb, &TWebBrowser::OnDocumentComplete);
  f.wb->Navigate(QStringLiteral("http://127.0.0.1:%1/probe/tick").arg(app.server.Port()));
  ASSERT_TRUE(complete.wait(20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.wb->Busy() && f.btnSaveImage->isEnabled(); }, 20000))
      << f.wb->StatusText().toStdString();
  EXPECT_EQ(f.wb->StatusText(),
            "Done, but the page never rested (its scripts kept the page busy); it is taken as "
            "it is, having asked for nothing new for 3 seconds");
  // It stays ready while its scripts go on.
  QTest::qWait(1000);
  EXPECT_TRUE(f.btnSaveImage->isEnabled());
  AnswerSaveDialog(f, app.dir.path(), "tick", 1);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.SaveCommand().Running(); }, 60000));
  ASSERT_TRUE(app.errors.empty()) << app.errors.front();
  EXPECT_EQ(QImage(app.dir.filePath("tick.png")).pixel(320, 240) & 0xFFFFFF, kProbeGreen);
}

// A service's own ready signal from the settings file: "Save Image" waits for it (the page
// draws late, without a request), and a signal that never comes ends the wait with a word.
// The settings file keeps the signals as they were written.
TEST(PageFault, AServicesReadySignalIsWaitedFor) {
  App app;
  const std::string probe = QStringLiteral("http://127.0.0.1:%1/probe/signal?q=%s&z=%d")
                                .arg(app.server.Port())
                                .toStdString();
  std::ofstream(app.IniPath().toStdString())
      << "[Maps]\nChina=" << probe << "\nGlobal=" << probe
      << "\nChinaWaitFor=window.mapReady === true\nGlobalWaitFor=window.never\n";
  TMainForm& f = app.Start();
  const auto goAndSettle = [&] {
    QSignalSpy complete(f.wb, &TWebBrowser::OnDocumentComplete);
    app.Click(f.btnGo);
    ASSERT_TRUE(complete.wait(20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !f.wb->Busy() && f.btnSaveImage->isEnabled(); }, 20000));
  };
  goAndSettle();
  EXPECT_EQ(f.wb->StatusText(), "Done");
  AnswerSaveDialog(f, app.dir.path(), "ready", 1);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.SaveCommand().Running(); }, 60000));
  ASSERT_TRUE(app.errors.empty()) << app.errors.front();
  EXPECT_EQ(QImage(app.dir.filePath("ready.png")).pixel(320, 240) & 0xFFFFFF, kProbeRed);

  f.wb->Network().SetRequestBoundMs(1000);
  app.Click(f.rgMapLocaleItems->button(1));
  goAndSettle();
  EXPECT_EQ(f.wb->StatusText(),
            "Done, but the page did not say that its map is ready "
            "(window.never)");
  app.form.reset();
  const std::string ini = app.ReadSettings();
  EXPECT_NE(ini.find("ChinaWaitFor=window.mapReady === true\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("GlobalWaitFor=window.never\n"), std::string::npos) << ini;
}
