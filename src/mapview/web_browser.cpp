#include "web_browser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineScript>

namespace orv {

void TWebPage::javaScriptAlert(const QUrl& origin, const QString& msg) {
  if (!Silent) QWebEnginePage::javaScriptAlert(origin, msg);
}

bool TWebPage::javaScriptConfirm(const QUrl& origin, const QString& msg) {
  return Silent ? false : QWebEnginePage::javaScriptConfirm(origin, msg);
}

bool TWebPage::javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue,
                                QString* result) {
  return Silent ? false : QWebEnginePage::javaScriptPrompt(origin, msg, defaultValue, result);
}

QStringList TWebPage::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                                  const QStringList& acceptedMimeTypes) {
  return Silent ? QStringList() : QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
}

void TWebBrowser::PrepareEnvironment() {
  // Chromium draws a frame before all of its tiles are rasterised (white areas on large
  // pages); this switch makes every presented frame complete, so a grab is whole.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const char* needed : {"--run-all-compositor-stages-before-draw", "--disable-gpu"}) {
    if (!flags.contains(needed)) flags += QByteArray(" ") + needed;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

TWebBrowser::TWebBrowser(QWidget* parent) : QWebEngineView(parent), FPage(new TWebPage(this)) {
  setPage(FPage);
  connect(FPage, &QWebEnginePage::loadStarted, this, &TWebBrowser::LoadStarted);
  connect(FPage, &QWebEnginePage::loadProgress, this, &TWebBrowser::LoadProgress);
  connect(FPage, &QWebEnginePage::loadFinished, this, &TWebBrowser::LoadFinished);
  connect(FPage, &QWebEnginePage::linkHovered, this, &TWebBrowser::LinkHovered);
}

void TWebBrowser::Navigate(const QString& url) { FPage->load(QUrl(url)); }

void TWebBrowser::Stop() { FPage->triggerAction(QWebEnginePage::Stop); }

QWidget* TWebBrowser::DocumentWindow() const { return focusProxy(); }

void TWebBrowser::SetStatusText(const QString& text) {
  if (text == FStatusText) return;
  FStatusText = text;
  emit OnStatusTextChange(text);
}

void TWebBrowser::LoadStarted() {
  FSizeAtSettle = QSize();
  FBusy = true;
  FReadyState = READYSTATE_LOADING;
  FStageText = tr("Opening page %1...").arg(FPage->requestedUrl().toString());
  SetStatusText(FStageText);
  emit OnProgressChange(0, 100);
}

void TWebBrowser::LoadProgress(int percent) {
  if (FBusy) emit OnProgressChange(percent, 100);
}

void TWebBrowser::LoadFinished(bool ok) {
  FSizeAtSettle = QSize();
  const bool wasBusy = FBusy;
  FBusy = false;
  FHasDocument = true;
  FReadyState = READYSTATE_COMPLETE;
  FStageText = ok ? tr("Done") : tr("Cannot open page %1").arg(FPage->requestedUrl().toString());
  SetStatusText(FStageText);
  if (wasBusy) emit OnProgressChange(100, 100);
  emit OnCommandStateChange(CSC_NAVIGATEBACK, FPage->history()->canGoBack());
  emit OnCommandStateChange(CSC_NAVIGATEFORWARD, FPage->history()->canGoForward());
  emit OnDownloadComplete();
  emit OnDocumentComplete(FPage->url().toString());
}

void TWebBrowser::LinkHovered(const QString& url) {
  SetStatusText(url.isEmpty() ? FStageText : url);
}

bool TWebBrowser::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    const int left = timeoutMs - static_cast<int>(clock.elapsed());
    if (left <= 0) return false;
    // The user's input waits: a click must not start another capture or save meanwhile.
    QEventLoop loop;
    QTimer::singleShot(std::min(left, 5), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return true;
}

bool TWebBrowser::WaitForPresentedFrame(int timeoutMs) { return WaitForFrames(3, timeoutMs); }

void TWebBrowser::WatchRenders() {
  auto* quick = qobject_cast<QQuickWidget*>(focusProxy());
  if (quick == FWatched) return;
  FWatched = quick;
  FSizeAtSettle = QSize();
  if (quick && quick->quickWindow())
    connect(
        quick->quickWindow(), &QQuickWindow::afterRendering, this, [this] { ++FRenders; },
        Qt::DirectConnection);
}

QImage TWebBrowser::CapturePage() {
  WatchRenders();
  // Nothing presented since the last settled capture at this size: the page shows what it
  // showed then, so there is no frame to wait for (a click on a still page costs a grab).
  if (FWatched && size() == FSizeAtSettle && FRenders == FRendersAtSettle) {
    QImage picture = GrabPage();
    FRendersAtSettle = FRenders;
    ++FQuickCaptures;
    return picture;
  }
  FSizeAtSettle = QSize();
  // The frame Qt holds can still lag behind the one Chromium has drawn (seen under load
  // on a scaled screen), so a picture counts only once a grab one frame later agrees.
  if (!WaitForPresentedFrame()) return GrabPage();
  QImage picture = GrabPage();
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!WaitForFrames(1, 2000)) return picture;
    QImage again = GrabPage();
    if (again == picture) {
      FRendersAtSettle = FRenders;
      FSizeAtSettle = size();
      break;
    }
    picture = std::move(again);
  }
  return picture;
}

bool TWebBrowser::WaitForFrames(int frames, int timeoutMs) {
  // A hidden page draws no frames (and there is nothing to draw at size 0): the last
  // presented frame is all there is.
  if (!FHasDocument || !FPage->isVisible() || width() <= 0 || height() <= 0) return false;
  // Chromium begins a frame only after the one before it was drawn and handed on, so when
  // the third animation frame at the current size begins, the first one (complete, thanks
  // to --run-all-compositor-stages-before-draw) is on its way to Qt. Frames still laid
  // out at an earlier size of the view do not count: Qt would stretch them to the new size.
  const QString start = QStringLiteral(
                            "(function(w,h,n){window.__orvFrames=0;function f(){"
                            "if(innerWidth==w&&innerHeight==h)++window.__orvFrames;"
                            "if(window.__orvFrames<n)requestAnimationFrame(f);}"
                            "requestAnimationFrame(f);return 0;})(%1,%2,%3)")
                            .arg(width())
                            .arg(height())
                            .arg(frames);
  // Counted in a script world of our own, invisible to the page.
  FPage->runJavaScript(start, QWebEngineScript::ApplicationWorld);
  int seen = 0;
  bool pending = false;
  const bool ok = WaitFor(
      [&] {
        if (!pending) {
          pending = true;
          FPage->runJavaScript(QStringLiteral("window.__orvFrames|0"),
                               QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                                 seen = v.toInt();
                                 pending = false;
                               });
        }
        return seen >= frames;
      },
      timeoutMs);
  // Let a reply that is still under way arrive before `seen` goes out of scope.
  WaitFor([&] { return !pending; }, 1000);
  return ok;
}

QImage TWebBrowser::GrabPage() {
  QImage image;
  if (auto* quick = qobject_cast<QQuickWidget*>(focusProxy()))
    image = quick->grabFramebuffer();
  else
    image = grab().toImage();
  if (image.isNull()) return image;
  if (image.width() != width() || image.height() != height())
    image = image.scaled(width(), height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace orv
