// main() of the tests that need Qt widgets and the browser engine.
#include <QApplication>

#include <gtest/gtest.h>

#include "mapview/web_browser.h"

int main(int argc, char** argv) {
  orv::TWebBrowser::PrepareEnvironment();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
