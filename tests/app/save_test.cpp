#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QTimer>

#include "app_fixture.h"
#include "capture/save_dialog.h"

using namespace orv;
using namespace orv::test;

namespace {
// Answers the save dialog once it is open: picks the file type as a user would (which
// reports the type change), types the name and confirms, or cancels. The dialog finishes
// loading its folder after it shows and then puts its remembered name back, so the answer
// is given again until it has stood unchanged for a few ticks.
void AnswerSaveDialog(TMainForm& f, const QString& folder, const QString& typedName,
                      int filterIndex, bool confirm = true) {
  auto* poll = new QTimer(&f);
  auto stable = std::make_shared<int>(0);
  QObject::connect(
      poll, &QTimer::timeout, poll, [&f, poll, stable, folder, typedName, filterIndex, confirm] {
        QFileDialog* dialog = f.dlgSavePicture->OpenDialog();
        if (!dialog || !dialog->isVisible()) return;
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(types && name);
        // A file selected in the list wins over the typed name, as when a user clicks one.
        bool listSelection = false;
        for (auto* view : dialog->findChildren<QAbstractItemView*>())
          listSelection = listSelection || view->selectionModel()->hasSelection();
        const bool answered =
            types->currentIndex() == filterIndex - 1 && name->text() == typedName &&
            QFileInfo(dialog->directory().path()) == QFileInfo(folder) && !listSelection;
        if (!answered) {
          *stable = 0;
          if (types->currentIndex() != filterIndex - 1) {
            types->setCurrentIndex(filterIndex - 1);
            emit types->activated(filterIndex - 1);  // what a pick in the list sends
            emit types->textActivated(types->currentText());
          }
          if (QFileInfo(dialog->directory().path()) != QFileInfo(folder))
            dialog->setDirectory(folder);
          for (auto* view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
          name->setText(typedName);
          return;
        }
        if (++*stable < 3) return;
        poll->deleteLater();
        if (confirm)
          QMetaObject::invokeMethod(dialog, "accept");
        else
          dialog->reject();
      });
  poll->start(20);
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
    AnswerSaveDialog(f, app.dir.path(), c.name, c.filterIndex);
    QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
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
  EXPECT_EQ(f.FSaveFormat, 0);
  EXPECT_EQ(f.dlgSavePicture->FilterIndex(), 1);
  EXPECT_EQ(f.dlgSavePicture->DefaultExt(), ".jpg");  // only the type change stays
  EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::Files), QStringList{});

  // No page loaded: a white picture of the chosen size.
  AnswerSaveDialog(f, app.dir.path(), "blank", 5);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  const QImage blank(app.dir.filePath("blank.bmp"));
  ASSERT_EQ(blank.size(), QSize(640, 480));
  EXPECT_EQ(Rgb(blank, 639, 479), 0xFFFFFFu);
  EXPECT_EQ(QFileInfo(app.dir.filePath("blank.bmp")).size(), 921654);

  // A folder that does not exist: the message, and nothing left behind.
  const QString missing = app.dir.filePath("no-such-folder/map");
  AnswerSaveDialog(f, app.dir.path(), "no-such-folder/map", 1);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_EQ(app.errors[0],
            "Cannot create file \"" + missing.toStdString() + ".png\". No such file or directory.");

  // Saving over an existing file replaces it.
  { std::ofstream(app.dir.filePath("blank.bmp").toStdString()) << "old"; }
  AnswerSaveDialog(f, app.dir.path(), "blank", 5);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  EXPECT_EQ(QFileInfo(app.dir.filePath("blank.bmp")).size(), 921654);
  EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::Files), QStringList{"blank.bmp"});
}
