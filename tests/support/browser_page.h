// A browser in a scrolling viewport of the window's size, with the local map server.
#pragma once

#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include <gtest/gtest.h>

#include "mapview/web_browser.h"
#include "support/map_server.h"

namespace orv::test {

struct BrowserPage {
  MapServer server;
  QScrollArea viewport;
  TWebBrowser* wb = new TWebBrowser;
  BrowserPage() {
    viewport.resize(763, 408);
    viewport.setWidget(wb);
    viewport.show();
  }
  // Loads a map page (or another path of the server) at w x h and waits for it.
  void Load(int w, int h, const QString& target = QString(), int timeoutMs = 30000) {
    wb->resize(w, h);
    QSignalSpy complete(wb, &TWebBrowser::OnDocumentComplete);
    wb->Navigate(target.isEmpty()
                     ? server.MapTemplate().replace("%s", "x").replace("%d", "1")
                     : QStringLiteral("http://127.0.0.1:%1%2").arg(server.Port()).arg(target));
    ASSERT_TRUE(complete.wait(timeoutMs));
  }
};

// The message of the `Error` that `attempt` raises; "no error" when it
// raises none.
template <class Error, class Attempt>
std::string ErrorOf(Attempt attempt) {
  try {
    attempt();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// Tiles drawn on a page of the late map (each drawn tile is a canvas of its own).
inline int DrawnTiles(QWebEnginePage* page) {
  int drawn = -1;
  page->runJavaScript(QStringLiteral("document.querySelectorAll('canvas').length"),
                      [&drawn](const QVariant& v) { drawn = v.toInt(); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return drawn >= 0; }, 5000));
  return drawn;
}

}  // namespace orv::test
