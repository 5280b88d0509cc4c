// Input that arrives while the window captures the page for a save, sent the way the
// platform delivers it (to the window's QWindow): it must not reach the page meanwhile, and
// closing the window must end the capture at once without writing anything.
#include <QDir>
#include <QWindow>

#include "app_fixture.h"
#include "capture/page_capture.h"
#include "capture/save_command.h"

using namespace orv;
using namespace orv::test;

namespace {

unsigned Rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

// Runs `act` once, from inside the page capture of the next save (timers still run while
// the capture waits for its frame).
class DuringCapture {
 public:
  DuringCapture(TMainForm& f, std::function<void()> act) : FAct(std::move(act)) {
    QObject::connect(&FPoll, &QTimer::timeout, [this, &f] {
      if (FDone || !f.PageCapture().Running()) return;
      FDone = true;
      FAct();
    });
    FPoll.start(1);
  }
  bool Done() const { return FDone; }

 private:
  std::function<void()> FAct;
  QTimer FPoll;
  bool FDone = false;
};

}  // namespace

// A click on "Go! POI" and a new size typed while the save's capture runs: the picture is
// the page that was shown, whole, and neither the click nor the size is handled inside
// the capture.
TEST(CaptureInput, GoAndSizeChangeDuringACaptureLeaveThePictureWhole) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.ChooseSize("SVGA(800*600)");
  app.Go();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.btnSaveImage->isEnabled(); }, 10000));

  int requestsDuringCapture = -1;
  QSize sizeAtCaptureEnd;
  const int requestsBefore = app.server.Requests().size();
  QObject::connect(&f.PageCapture(), &TPageCapture::Finished, [&] {
    requestsDuringCapture = app.server.Requests().size() - requestsBefore;
    sizeAtCaptureEnd = f.wb->size();
  });
  DuringCapture input(f, [&] {
    app.Click(f.btnGo);
    app.Click(f.edImageSizeWidth.Edit);
    app.ClearField();
    app.Type("300");
    app.Key(Qt::Key_Tab);
    // Let a click that got through reach the server.
    QTest::qWait(300);
  });
  AnswerSaveDialog(f, app.dir.path(), "map", 1);
  app.Click(f.btnSaveImage);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.SaveCommand().Running(); }, 60000));
  EXPECT_TRUE(input.Done());

  EXPECT_TRUE(app.errors.empty()) << app.errors.front();
  EXPECT_EQ(requestsDuringCapture, 0);
  EXPECT_EQ(sizeAtCaptureEnd, QSize(800, 600));
  const QImage img(app.dir.filePath("map.png"));
  ASSERT_EQ(img.size(), QSize(800, 600));
  const std::pair<QPoint, unsigned> probes[] = {{{2, 2}, kMarkTopLeft},
                                                {{797, 2}, kMarkTopRight},
                                                {{2, 597}, kMarkBottomLeft},
                                                {{797, 597}, kMarkBottomRight},
                                                {{400, 300}, kPageBackground}};
  for (const auto& [at, colour] : probes)
    EXPECT_EQ(Rgb(img, at.x(), at.y()), colour) << at.x() << "," << at.y();
  // The controls are back once the capture is done.
  EXPECT_TRUE(f.btnGo->isEnabled());
  EXPECT_TRUE(f.edImageSizeWidth.Edit->isEnabled());
  EXPECT_TRUE(f.cbbImageSize->isEnabled());
}

// The window closed while the save's capture waits for its frame, with the program's
// event loop running as it does in the program: the capture ends at once, nothing is
// written or left behind, and no message says that the page did not finish drawing.
TEST(CaptureInput, CloseDuringACaptureEndsItAndWritesNothing) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Go();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.btnSaveImage->isEnabled(); }, 10000));
  const QStringList filesBefore = QDir(app.dir.path()).entryList(QDir::Files);

  bool captureEnded = false;
  QObject::connect(&f.PageCapture(), &TPageCapture::Finished, [&] { captureEnded = true; });
  // Closed as a window manager closes it: a close event to the window.
  DuringCapture close(f, [&] { f.windowHandle()->close(); });
  QTimer::singleShot(0, [&] {
    AnswerSaveDialog(f, app.dir.path(), "map", 1);
    app.Click(f.btnSaveImage);
  });
  // A bound for a broken build only; the close ends the loop long before.
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  bound.start(120000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(close.Done());
  EXPECT_TRUE(captureEnded);
  EXPECT_FALSE(f.SaveCommand().Running());
  EXPECT_TRUE(app.errors.empty()) << app.errors.front();
  EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
}
