// The real window in a temporary folder: its settings file and catalogs live there, its
// map templates point at the local map server, and error boxes are recorded.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "app/startup.h"
#include "app/save_dialog.h"
#include "common/guard.h"
#include "app/combo_box.h"
#include "mapview/url_format.h"
#include "mapview/web_browser.h"
#include "support/await.h"
#include "support/map_server.h"

namespace orv::test {

// Answers the save dialog once it is open: picks the file type as a user would (which
// reports the type change), types the name and confirms, or cancels. The dialog finishes
// loading its folder after it shows and then puts its remembered name back, so the answer
// is given again until it has stood unchanged for a few ticks.
inline void AnswerSaveDialog(TMainForm& f, const QString& folder, const QString& typedName,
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

struct App {
  QTemporaryDir dir;
  MapServer server;
  std::vector<std::string> errors;
  ErrorReporter previousReporter;
  std::unique_ptr<TMainForm> form;

  App() {
    InitializeApplication();
    previousReporter =
        SetErrorReporter([this](const std::string& text) { errors.push_back(text); });
  }
  ~App() {
    form.reset();
    SetErrorReporter(previousReporter);
  }
  QString ExePath() const { return dir.filePath("orvanta"); }
  QString IniPath() const { return dir.filePath("orvanta.ini"); }
  std::string ChinaTemplate() const { return server.MapTemplate().toStdString() + "&svc=china"; }
  std::string GlobalTemplate() const { return server.MapTemplate().toStdString() + "&svc=global"; }
  // A settings file whose templates lead to the local map server, plus extra lines.
  void WriteSettings(const std::string& extra = "") {
    std::ofstream(IniPath().toStdString())
        << "[Maps]\nChina=" << ChinaTemplate() << "\nGlobal=" << GlobalTemplate() << "\n"
        << extra;
  }
  std::string ReadSettings() const {
    std::ifstream in(IniPath().toStdString());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  TMainForm& Start() {
    form = std::make_unique<TMainForm>(ExePath());
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // As long as a user takes to type a place, at least: the protocol that watches the
    // page's workers has connected (its attaching draws the page once more).
    orv::test::Await(form->wb->WaitUntilWorkersWatched());
    return *form;
  }
  void Close() { form.reset(); }

  // Input as the platform delivers it: to the window, which hands it to the widget that
  // has the focus (through focus proxies and event filters).
  void Click(QWidget* widget) {
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(form.get(), widget->rect().center()));
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(form->windowHandle(), key, modifiers);
  }
  // Key by key as a keyboard would, also characters that have no key of their own.
  void Type(const QString& text) {
    for (const QChar ch : text) {
      const QChar upper = ch.toUpper();
      const auto key = upper.unicode() < 0x7F ? Qt::Key(upper.unicode()) : Qt::Key_unknown;
      QTest::sendKeyEvent(QTest::Click, form->windowHandle(), key, QString(ch), Qt::NoModifier);
    }
  }
  // Empties the focused edit field.
  void ClearField() {
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_Delete);
  }
  void TypePlace(const QString& text) {
    Click(form->cbbPOI->lineEdit());
    ClearField();
    Type(text);
  }
  // Pastes with Ctrl+V instead (long texts).
  void PastePlace(const QString& text) {
    Click(form->cbbPOI->lineEdit());
    ClearField();
    QGuiApplication::clipboard()->setText(text);
    Key(Qt::Key_V, Qt::ControlModifier);
  }
  // Presses "Go! POI" and waits for the page; the request target that arrived.
  QString Go() {
    QSignalSpy arrived(&server, &MapServer::RequestReceived);
    QSignalSpy complete(form->wb, &TWebBrowser::OnDocumentComplete);
    Click(form->btnGo);
    if (!arrived.wait(20000) && arrived.isEmpty()) return {};
    if (complete.isEmpty()) complete.wait(20000);
    // The page is ready once the map's own requests after the load have ended; the watch
    // timer gives "Save Image" back within a tick of that ("Save Image" may still be
    // enabled from before the click, so the browser's state decides).
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return !form->wb->Busy() && form->btnSaveImage->isEnabled(); }, 20000));
    return arrived.first().first().toString();
  }
  // Opens the size box's list from the keyboard and picks the entry there.
  void ChooseSize(const QString& entry) {
    const int index = form->cbbImageSize->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    Click(form->cbbImageSize->lineEdit());
    Key(Qt::Key_F4);
    QAbstractItemView* list = form->cbbImageSize->view();
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, 5000));
    QWindow* listWindow = list->window()->windowHandle();
    QTest::keyClick(listWindow, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(listWindow, Qt::Key_Down);
    QTest::keyClick(listWindow, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([list] { return !list->isVisible(); }, 5000));
  }
};

}  // namespace orv::test
