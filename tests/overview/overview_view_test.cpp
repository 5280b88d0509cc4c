#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPalette>

#include <gtest/gtest.h>

#include "overview/image32.h"

using namespace orv;

namespace {

const QRgb kFace = qRgb(0x12, 0x34, 0x56);

// Counts the paints that really happen, to tell a synchronous paint from a scheduled one.
class CountingImage32 : public TImage32 {
 public:
  using TImage32::TImage32;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    TImage32::paintEvent(event);
  }
};

class OverviewView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "overview_view_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }

  // The view inside a parent whose face colour it takes, shown at the form's size.
  OverviewView() {
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(kFace));
    parent.setPalette(palette);
    parent.resize(109, 90);
    view = new CountingImage32(&parent);
    view->setGeometry(2, 15, 105, 73);
    parent.show();
    QApplication::processEvents();
  }

  QImage Grab() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  void FillBitmap(int w, int h, QRgb color) {
    view->Bitmap.SetSize(w, h);
    view->Bitmap.Clear(color & 0x00FFFFFFu);  // alpha 0: the view must show it opaque
  }

  QWidget parent;
  CountingImage32* view = nullptr;
};

}  // namespace

TEST_F(OverviewView, ShowsOnlyTheFaceColourBeforeAnyCapture) {
  view->RefreshNow();
  const QImage shot = Grab();
  ASSERT_EQ(shot.size(), QSize(105, 73));
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) ASSERT_EQ(shot.pixel(x, y), kFace) << x << "," << y;
}

TEST_F(OverviewView, RefreshNowComposesAndPaintsBeforeReturning) {
  FillBitmap(640, 480, qRgb(200, 0, 0));
  QApplication::processEvents();  // the resize's scheduled paint composes once
  const int composes = view->ComposeCount();

  // Drawn into without a resize: nothing shows until the view is refreshed.
  view->Bitmap.Clear(qRgb(0, 150, 0));
  const int paints = view->paints;
  view->RefreshNow();
  EXPECT_EQ(view->ComposeCount(), composes + 1);
  EXPECT_GT(view->paints, paints);  // painted synchronously, no event loop involved

  const QImage shot = Grab();
  EXPECT_EQ(view->ComposeCount(), composes + 1);  // the grab only copied the buffer
  EXPECT_EQ(shot.pixel(3, 36), kFace);            // 97 x 73 at 4,0
  EXPECT_EQ(shot.pixel(4, 0), qRgb(0, 150, 0));
  EXPECT_EQ(shot.pixel(100, 72), qRgb(0, 150, 0));
  EXPECT_EQ(shot.pixel(101, 72), kFace);
}

TEST_F(OverviewView, PlainRepaintsDoNotComposeAgain) {
  FillBitmap(1280, 720, qRgb(0, 0, 255));
  view->RefreshNow();
  const int composes = view->ComposeCount();
  const int paints = view->paints;
  view->update();
  QApplication::processEvents();
  view->repaint();
  Grab();
  EXPECT_GT(view->paints, paints);
  EXPECT_EQ(view->ComposeCount(), composes);
}

TEST_F(OverviewView, BitmapResizeViewResizeAndPaletteChangeInvalidate) {
  FillBitmap(640, 480, qRgb(0, 0, 255));
  view->RefreshNow();
  int composes = view->ComposeCount();

  // The capture resizes the bitmap and draws; the resize alone schedules the recompose.
  view->Bitmap.SetSize(1024, 1024);
  view->Bitmap.Clear(qRgb(255, 255, 0));
  QApplication::processEvents();
  EXPECT_EQ(view->ComposeCount(), composes + 1);
  QImage shot = Grab();
  EXPECT_EQ(shot.pixel(15, 10), kFace);  // 73 x 73 at 16,0
  EXPECT_EQ(shot.pixel(16, 10), qRgb(255, 255, 0));
  EXPECT_EQ(shot.pixel(88, 72), qRgb(255, 255, 0));
  EXPECT_EQ(shot.pixel(89, 72), kFace);

  // A larger view: the same bitmap composed for the new size.
  composes = view->ComposeCount();
  view->resize(200, 100);
  QApplication::processEvents();
  shot = Grab();
  EXPECT_EQ(view->ComposeCount(), composes + 1);
  ASSERT_EQ(shot.size(), QSize(200, 100));
  EXPECT_EQ(shot.pixel(49, 50), kFace);  // 100 x 100 at 50,0
  EXPECT_EQ(shot.pixel(50, 50), qRgb(255, 255, 0));

  // A new face colour reaches the margins.
  const QRgb face = qRgb(1, 2, 3);
  QPalette palette = parent.palette();
  palette.setColor(QPalette::Window, QColor(face));
  parent.setPalette(palette);
  QApplication::processEvents();
  EXPECT_EQ(Grab().pixel(0, 0), face);
}
