// main() of the tests that need Qt widgets and the browser engine.
#include <QApplication>

#include <gtest/gtest.h>

#include "mapview/engine_log.h"
#include "mapview/web_browser.h"

int main(int argc, char** argv) {
  // Also when CTest only lists the tests: no display here, and CI runs as root.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  orv::WatchEngineLog();
  orv::TWebBrowser::PrepareEnvironment();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
