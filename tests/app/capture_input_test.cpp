// Input that arrives while the window captures the page for a save, sent the way the
// platform delivers it (to the window's QWindow): it must not reach the page meanwhile, and
// closing the window must end the capture at once without writing anything.
#include <QDir>
#include <QWindow>
#include <optional>

#include "app_fixture.h"
#include "capture/page_capture.h"
#include "app/save_command.h"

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
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.OverviewRefreshPending(); }, 10000));
  ASSERT_NE(f.DocumentWindow(), nullptr);

  int requestsDuringCapture = -1;
  QSize sizeAtCaptureEnd;
  const int requestsBefore = app.server.Requests().size();
  QObject::connect(&f.PageCapture(), &TPageCapture::Finished, [&] {
    requestsDuringCapture = app.server.Requests().size() - requestsBefore;
    sizeAtCaptureEnd = f.wb->size();
  });
  const std::string place = f.FPOIText;
  DuringCapture input(f, [&] {
    QTest::mouseClick(f.DocumentWindow(), Qt::LeftButton, {}, QPoint(300, 300));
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
  // Refused, not handed to another control or to the page.
  EXPECT_EQ(f.FPOIText, place);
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

// The window closed while the save's capture waits for its frame, or as the save dialog
// closes (before the capture has begun), with the program's event loop running as it does
// in the program: the loop ends without the capture running to its deadline, nothing is
// written or left behind, and no message is shown.
TEST(CaptureInput, CloseDuringASaveEndsItAndWritesNothing) {
  for (const bool inCapture : {true, false}) {
    const char* when = inCapture ? "during the capture" : "as the dialog closes";
    App app;
    app.WriteSettings();
    TMainForm& f = app.Start();
    app.Go();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.btnSaveImage->isEnabled(); }, 10000));
    const QStringList filesBefore = QDir(app.dir.path()).entryList(QDir::Files | QDir::Hidden);

    // Closed as a window manager closes it: a close event to the window.
    const auto close = [&] { f.windowHandle()->close(); };
    std::optional<DuringCapture> duringCapture;
    QTimer dialogWatch;
    if (inCapture) {
      duringCapture.emplace(f, close);
    } else {
      QObject::connect(&dialogWatch, &QTimer::timeout, [&] {
        if (QFileDialog* dialog = f.dlgSavePicture->OpenDialog()) {
          QObject::connect(dialog, &QDialog::finished, close);
          dialogWatch.stop();
        }
      });
      dialogWatch.start(1);
    }
    QTimer::singleShot(0, [&] {
      AnswerSaveDialog(f, app.dir.path(), "map", 1);
      app.Click(f.btnSaveImage);
    });
    // A bound for a broken build only; the close ends the loop long before.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    bound.start(120000);
    EXPECT_EQ(QApplication::exec(), 0) << when;
    EXPECT_TRUE(!inCapture || duringCapture->Done()) << when;
    EXPECT_FALSE(f.isVisible()) << when;
    EXPECT_FALSE(f.SaveCommand().Running()) << when;
    EXPECT_TRUE(app.errors.empty()) << when << ": " << app.errors.front();
    EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::Files | QDir::Hidden), filesBefore) << when;
  }
}
