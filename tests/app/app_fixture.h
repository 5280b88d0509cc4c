// The real window in a temporary folder: its settings file and catalogs live there, its
// map templates point at the local map server, and error boxes are recorded.
#pragma once

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/globals.h"
#include "app/main_form.h"
#include "app/startup.h"
#include "common/guard.h"
#include "mapview/combo_box.h"
#include "mapview/url_format.h"
#include "mapview/web_browser.h"
#include "support/map_server.h"

namespace orv::test {

struct App {
  QTemporaryDir dir;
  MapServer server;
  std::vector<std::string> errors;
  ErrorReporter previousReporter;
  std::unique_ptr<TMainForm> form;

  App() {
    InitializeApplication();
    ChinaMapUrl = kChinaMapUrl;
    GlobalMapUrl = kGlobalMapUrl;
    DocumentWindow = nullptr;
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
    return *form;
  }
  void Close() { form.reset(); }

  void TypePlace(const QString& text) {
    QLineEdit* edit = form->cbbPOI->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Typed key by key as a keyboard would (also characters QTest has no key for).
    for (const QChar ch : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(edit, &press);
    }
  }
  // Presses "Go! POI" and waits for the page; the request target that arrived.
  QString Go() {
    QSignalSpy arrived(&server, &MapServer::RequestReceived);
    QSignalSpy complete(form->wb, &TWebBrowser::OnDocumentComplete);
    QTest::mouseClick(form->btnGo, Qt::LeftButton);
    if (!arrived.wait(20000) && arrived.isEmpty()) return {};
    if (complete.isEmpty()) complete.wait(20000);
    // The watch timer gives "Save Image" back within a tick of the page being complete.
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->btnSaveImage->isEnabled(); }, 5000));
    return arrived.first().first().toString();
  }
  void ChooseSize(const QString& preset) {
    const int index = form->cbbImageSize->findText(preset);
    form->cbbImageSize->setCurrentIndex(index);
    emit form->cbbImageSize->activated(index);
  }
};

}  // namespace orv::test
