#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "app_fixture.h"
#include "overview/image32.h"

using namespace orv;
using namespace orv::test;

TEST(Overview, ShowsEachLoadedPageShrunkToFit) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 0);
  app.Go();
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 640);
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Height(), 480);
  QImage view = f.imgBirdSee32->grab().toImage();
  EXPECT_EQ(view.pixel(52, 36) & 0xFFFFFF, kPageBackground);  // picture 97 x 73 at 4,0
  EXPECT_EQ(view.pixel(1, 36), f.imgBirdSee32->BackgroundColor().rgb());
  EXPECT_EQ(view.pixel(5, 1) & 0xFFFFFF, kMarkTopLeft);

  app.ChooseSize("720P(1280*720)");
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 640);  // until the next load
  app.Go();
  EXPECT_EQ(f.imgBirdSee32->Bitmap.Width(), 1280);
  view = f.imgBirdSee32->grab().toImage();
  EXPECT_EQ(view.pixel(52, 3), f.imgBirdSee32->BackgroundColor().rgb());  // 105 x 59 at 0,7
  EXPECT_EQ(view.pixel(52, 36) & 0xFFFFFF, kPageBackground);
}

TEST(Overview, LeftPressAndReleaseInThePageRefreshIt) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Go();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.DocumentWindow() != nullptr; }, 10000));
  QWidget* page = f.DocumentWindow();
  EXPECT_EQ(page, f.wb->DocumentWindow());

  const int before = f.OverviewRefreshCount();
  const QPoint at(300, 300);
  QTest::mousePress(page, Qt::LeftButton, {}, at);
  QTest::mouseRelease(page, Qt::LeftButton, {}, at);
  EXPECT_EQ(f.OverviewRefreshCount(), before + 2);
  // A double click arrives as press, release, double-click press, release.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, page->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(page, &event);
  }
  EXPECT_EQ(f.OverviewRefreshCount(), before + 5);
  QTest::mouseClick(page, Qt::RightButton, {}, at);
  QTest::mouseMove(page, QPoint(310, 310));
  QTest::mouseClick(f.btnGo->parentWidget(), Qt::LeftButton, {}, QPoint(2, 2));  // elsewhere
  QTest::mouseClick(f.imgBirdSee32, Qt::LeftButton);
  EXPECT_EQ(f.OverviewRefreshCount(), before + 5);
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
