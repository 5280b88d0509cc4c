// Keys and clicks sent to the window's QWindow, as the platform delivers them: focus
// routing, focus proxies and event filters all take part, so a key reaches whatever widget
// really has the focus, not the one a test would pick.
#include <QButtonGroup>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>

#include "app_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

// The control that has the keyboard focus: a widget whose focus is taken for it by a
// container (the combo boxes' edit fields) counts as that container.
QWidget* Focused() {
  QWidget* w = QApplication::focusWidget();
  if (w && w->parentWidget() && w->parentWidget()->focusProxy() == w) return w->parentWidget();
  return w;
}

std::string Name(QWidget* w) { return w ? w->objectName().toStdString() : "(none)"; }

std::string History(const TMainForm& f) { return f.cbbPOI->Items().join('|').toStdString(); }

}  // namespace

// Enter in the place box adds the text to the history however the focus got there.
TEST(WindowInput, EnterInThePlaceBoxAddsToTheHistory) {
  const struct {
    const char* how;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool byTab;
  } cases[] = {
      {"click, Return", Qt::Key_Return, Qt::NoModifier, false},
      {"click, keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false},
      {"Tab, Return", Qt::Key_Return, Qt::NoModifier, true},
      {"Tab, keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
  };
  for (const auto& c : cases) {
    App app;
    TMainForm& f = app.Start();
    if (c.byTab) {
      app.Click(f.edImageSizeHeight.Edit);
      app.Key(Qt::Key_Tab);
    } else {
      app.Click(f.cbbPOI->lineEdit());
    }
    ASSERT_EQ(Focused(), f.cbbPOI) << c.how << ": " << Name(Focused());
    app.ClearField();
    app.Type("Oslo");
    EXPECT_EQ(f.FPOIText, "Oslo") << c.how;
    app.Key(c.key, c.modifiers);
    EXPECT_EQ(History(f), "Oslo") << c.how;
    EXPECT_EQ(f.cbbPOI->Text(), "Oslo") << c.how;

    // Again, in another letter case: nothing added. A new place goes on top.
    app.ClearField();
    app.Type("OSLO");
    app.Key(c.key, c.modifiers);
    app.ClearField();
    app.Type("Bergen");
    app.Key(c.key, c.modifiers);
    EXPECT_EQ(History(f), "Bergen|Oslo") << c.how;
    EXPECT_TRUE(app.server.Requests().isEmpty()) << c.how;  // Enter requests nothing

    // Typing a beginning completes it to the first entry, without regard to case.
    app.ClearField();
    app.Type("be");
    EXPECT_EQ(f.cbbPOI->Text(), "Bergen") << c.how;
    EXPECT_EQ(f.cbbPOI->lineEdit()->selectedText(), "rgen") << c.how;
    EXPECT_EQ(f.FPOIText, "Bergen") << c.how;
    app.Close();
    EXPECT_NE(app.ReadSettings().find("[POI_History]\nPOI0=Bergen\nPOI1=Oslo\n"), std::string::npos)
        << c.how << "\n"
        << app.ReadSettings();
    EXPECT_TRUE(app.errors.empty()) << c.how;
  }
}

TEST(WindowInput, TabVisitsTheControlsInTheirOrder) {
  App app;
  TMainForm& f = app.Start();
  QWidget* const order[] = {f.cbbImageSize,
                            f.edImageSizeName.Edit,
                            f.edImageSizeWidth.Edit,
                            f.edImageSizeHeight.Edit,
                            f.cbbPOI,
                            f.trackbarMapZoomLevel,
                            f.rgMapLocaleItems->checkedButton(),
                            f.btnSaveImage,
                            f.btnGo};
  app.Click(f.cbbImageSize->lineEdit());
  for (size_t i = 0; i < std::size(order); ++i) {
    if (i > 0) app.Key(Qt::Key_Tab);
    EXPECT_EQ(Focused(), order[i]) << "stop " << i << ": " << Name(Focused());
  }
  // Backtab walks the same road back.
  for (size_t i = std::size(order) - 1; i-- > 0;) {
    app.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focused(), order[i]) << "back at " << i << ": " << Name(Focused());
  }
  // After "Go! POI" the page area, then round again to the size list. The browser hands a
  // Tab back only once its page has seen it, a moment later.
  for (size_t i = 1; i < std::size(order); ++i) app.Key(Qt::Key_Tab);
  ASSERT_EQ(Focused(), f.btnGo);
  for (int i = 0; i < 4 && Focused() != f.cbbImageSize; ++i) {
    QWidget* before = Focused();
    app.Key(Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Focused() != before; }, 5000)) << Name(before);
    EXPECT_TRUE(Focused() == f.cbbImageSize || Focused() == f.Viewport ||
                f.Viewport->isAncestorOf(Focused()))
        << Name(Focused());
  }
  EXPECT_EQ(Focused(), f.cbbImageSize);
}

// Typing into the width and height boxes, each reached by Tab, sizes the page area.
TEST(WindowInput, TypedWidthAndHeightSizeThePage) {
  App app;
  TMainForm& f = app.Start();
  app.Click(f.edImageSizeWidth.Edit);
  app.ClearField();
  app.Type("1000");
  app.Key(Qt::Key_Tab);
  app.ClearField();
  app.Type("300");
  EXPECT_EQ(f.wb->size(), QSize(1000, 300));
  EXPECT_EQ(f.FMapWidth, 1000);
  EXPECT_EQ(f.FMapHeight, 300);

  // Letters do not make a number: the height in force stays.
  app.ClearField();
  app.Type("x");
  EXPECT_EQ(f.wb->size(), QSize(1000, 300));

  // Arrow keys on the zoom slider, reached by Tab from the place box.
  app.Click(f.cbbPOI->lineEdit());
  app.Key(Qt::Key_Tab);
  ASSERT_EQ(Focused(), f.trackbarMapZoomLevel);
  app.Key(Qt::Key_Right);
  app.Key(Qt::Key_PageUp);
  EXPECT_EQ(f.FZoomLevel, 13);
  EXPECT_TRUE(app.errors.empty());
}

// Space on a focused button presses it; on the service choice it picks the service.
TEST(WindowInput, SpaceOnAFocusedButtonPressesIt) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Click(f.trackbarMapZoomLevel);
  app.Key(Qt::Key_Tab);
  ASSERT_EQ(Focused(), f.rgMapLocaleItems->button(0));
  app.Key(Qt::Key_Down);  // arrows move within the group
  EXPECT_EQ(f.rgMapLocaleItems->checkedId(), 1);
  app.Key(Qt::Key_Tab);
  app.Key(Qt::Key_Tab);
  ASSERT_EQ(Focused(), f.btnGo);

  QSignalSpy arrived(&app.server, &MapServer::RequestReceived);
  app.Key(Qt::Key_Space);
  ASSERT_TRUE(arrived.wait(20000));
  EXPECT_EQ(QueryValue(arrived.first().first().toString(), "svc"), "global");
  EXPECT_TRUE(app.errors.empty());
}
