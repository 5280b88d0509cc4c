#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "app_fixture.h"
#include "capture/page_capture.h"
#include "overview/image32.h"

using namespace orv;
using namespace orv::test;

namespace {
// Waits until the overview has shown what was asked of it.
bool OverviewSettled(TMainForm& f) {
  return QTest::qWaitFor([&] { return !f.OverviewRefreshPending(); }, 20000);
}
}  // namespace

// The overview shows the page shrunk to fit, a picture of the size the view shows it at.
TEST(Overview, ShowsEachLoadedPageShrunkToFit) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 0);
  app.Go();
  ASSERT_TRUE(OverviewSettled(f));
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 97);
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Height(), 73);
  QImage view = f.imgBirdSee32->grab().toImage();
  EXPECT_EQ(view.pixel(52, 36) & 0xFFFFFF, kPageBackground);  // picture 97 x 73 at 4,0
  EXPECT_EQ(view.pixel(1, 36), f.imgBirdSee32->BackgroundColor().rgb());
  EXPECT_EQ(view.pixel(5, 1) & 0xFFFFFF, kMarkTopLeft);

  app.ChooseSize("720P(1280*720)");
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 97);  // until the next load
  app.Go();
  ASSERT_TRUE(OverviewSettled(f));
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 105);
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Height(), 59);
  view = f.imgBirdSee32->grab().toImage();
  EXPECT_EQ(view.pixel(52, 3), f.imgBirdSee32->BackgroundColor().rgb());  // 105 x 59 at 0,7
  EXPECT_EQ(view.pixel(52, 36) & 0xFFFFFF, kPageBackground);
  EXPECT_EQ(view.pixel(0, 65) & 0xFFFFFF, kMarkBottomLeft);
}

// A load and a click in the page each ask for a refresh more than once (download and
// document complete; press and release): the asks make one refresh, and no capture of the
// whole page.
TEST(Overview, OneRefreshPerLoadAndPerClickWithoutAFullCapture) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.ChooseSize("SVGA(800*600)");
  QSignalSpy captures(&f.PageCapture(), &TPageCapture::Finished);
  int before = f.OverviewRefreshCount();
  app.Go();
  ASSERT_TRUE(OverviewSettled(f));
  EXPECT_EQ(f.OverviewRefreshCount() - before, 1);
  EXPECT_EQ(captures.count(), 0);

  ASSERT_TRUE(QTest::qWaitFor([&] { return f.DocumentWindow() != nullptr; }, 10000));
  QWidget* page = f.DocumentWindow();
  EXPECT_EQ(page, f.wb->DocumentWindow());
  const QPoint at(300, 300);
  const auto clickAndSettle = [&](auto send) {
    before = f.OverviewRefreshCount();
    send();
    EXPECT_TRUE(f.OverviewRefreshPending());
    EXPECT_TRUE(OverviewSettled(f));
    return f.OverviewRefreshCount() - before;
  };
  EXPECT_EQ(clickAndSettle([&] {
              QTest::mousePress(page, Qt::LeftButton, {}, at);
              QTest::mouseRelease(page, Qt::LeftButton, {}, at);
            }),
            1);
  // A double click arrives as press, release, double-click press, release.
  EXPECT_EQ(clickAndSettle([&] {
              for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
                QMouseEvent event(
                    type, at, page->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
                QApplication::sendEvent(page, &event);
              }
            }),
            1);
  EXPECT_EQ(captures.count(), 0);
  // Other buttons and clicks elsewhere ask for nothing.
  QTest::mouseClick(page, Qt::RightButton, {}, at);
  QTest::mouseMove(page, QPoint(310, 310));
  QTest::mouseClick(f.btnGo->parentWidget(), Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseClick(f.imgBirdSee32, Qt::LeftButton);
  EXPECT_FALSE(f.OverviewRefreshPending());
}

TEST(WatchTimer, SaveIsDisabledWhileAPageLoads) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  QSignalSpy tick(f.timerUpdateBirdSee, &QTimer::timeout);
  ASSERT_TRUE(tick.wait(2000));
  EXPECT_TRUE(f.btnSaveImage->isEnabled());  // nothing requested yet
  app.server.SetDelayMs(2500);
  QSignalSpy complete(f.wb, &TWebBrowser::OnDocumentComplete);
  QTest::mouseClick(f.btnGo, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.btnSaveImage->isEnabled(); }, 2000));
  EXPECT_TRUE(f.wb->Busy());
  ASSERT_TRUE(complete.wait(20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.btnSaveImage->isEnabled(); }, 1500));
}
