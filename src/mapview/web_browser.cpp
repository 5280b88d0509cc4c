#include "web_browser.h"

#include "mapview/engine_log.h"
#include "mapview/network_watch.h"

#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEngineHistory>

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
  // No GPU on the machines this runs on. (Capture proves a frame complete by itself, so
  // --run-all-compositor-stages-before-draw, which keeps the compositor busy for as long
  // as a page is shown, is not needed.)
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--disable-gpu")) flags += " --disable-gpu";
  // The renderer draws a page only as far as its tile memory reaches (512 MiB by default,
  // about 130 million pixels: beyond that it leaves tiles white). The budget follows the
  // memory the engine believes it has; 4096 MiB lets it draw the largest page the picture
  // limits allow (268 million pixels) whole, as measured. It is a ceiling, not an
  // allocation: smaller pages use what they need.
  if (!flags.contains("--force-gpu-mem-available-mb"))
    flags += " --force-gpu-mem-available-mb=4096";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  WatchEngineLog();
}

TWebBrowser::TWebBrowser(QWidget* parent)
    : QWebEngineView(parent),
      FPage(new TWebPage(this)),
      FNetwork(new TNetworkWatch(FPage, 500, this)) {
  setPage(FPage);
  // A map draws its tiles after the load event, so the load alone does not make the page
  // ready: the watch (attached before the first navigation) counts the requests after it.
  connect(FNetwork, &TNetworkWatch::QuietChanged, this, &TWebBrowser::NetworkQuietChanged);
  connect(FPage, &QWebEnginePage::loadStarted, this, &TWebBrowser::LoadStarted);
  connect(FPage, &QWebEnginePage::loadProgress, this, &TWebBrowser::LoadProgress);
  connect(FPage, &QWebEnginePage::loadFinished, this, &TWebBrowser::LoadFinished);
  connect(FPage, &QWebEnginePage::linkHovered, this, &TWebBrowser::LinkHovered);
}

bool TWebBrowser::Busy() const { return FBusy || (FHasDocument && !FNetwork->Quiet()); }

void TWebBrowser::NetworkQuietChanged(bool quiet) {
  // Only after a load that succeeded; a failed one keeps its message.
  if (FBusy || !FLoadOk) return;
  FStageText = quiet ? tr("Done") : tr("Map detail is still loading...");
  if (!FLinkHovered) SetStatusText(FStageText);
}

void TWebBrowser::Navigate(const QString& url) { FPage->load(QUrl(url)); }

void TWebBrowser::Stop() { FPage->triggerAction(QWebEnginePage::Stop); }

QWidget* TWebBrowser::DocumentWindow() const { return focusProxy(); }

void TWebBrowser::SetStatusText(const QString& text) {
  if (text == FStatusText) return;
  FStatusText = text;
  emit OnStatusTextChange(text);
}

void TWebBrowser::ContentChanged() {
  WatchRenders();  // the widget that shows the frames appears with the first page
  ++FContentVersion;
  FTileWarningsAtChange = TileMemoryWarnings();
}

bool TWebBrowser::EngineWarnedOfUndrawnTiles() const {
  return TileMemoryWarnings() > FTileWarningsAtChange;
}

void TWebBrowser::resizeEvent(QResizeEvent* event) {
  ContentChanged();
  QWebEngineView::resizeEvent(event);
}

void TWebBrowser::LoadStarted() {
  ContentChanged();
  FBusy = true;
  FReadyState = READYSTATE_LOADING;
  FLoadOk = false;
  FStageText = tr("Opening page %1...").arg(FPage->requestedUrl().toString());
  SetStatusText(FStageText);
  emit OnProgressChange(0, 100);
}

void TWebBrowser::LoadProgress(int percent) {
  if (FBusy) emit OnProgressChange(percent, 100);
}

void TWebBrowser::LoadFinished(bool ok) {
  ContentChanged();
  const bool wasBusy = FBusy;
  FBusy = false;
  FHasDocument = true;
  FReadyState = READYSTATE_COMPLETE;
  FStageText = !ok                 ? tr("Cannot open page %1").arg(FPage->requestedUrl().toString())
               : FNetwork->Quiet() ? tr("Done")
                                   : tr("Map detail is still loading...");
  FLoadOk = ok;
  SetStatusText(FStageText);
  if (wasBusy) emit OnProgressChange(100, 100);
  emit OnCommandStateChange(CSC_NAVIGATEBACK, FPage->history()->canGoBack());
  emit OnCommandStateChange(CSC_NAVIGATEFORWARD, FPage->history()->canGoForward());
  emit OnDownloadComplete();
  emit OnDocumentComplete(FPage->url().toString());
}

void TWebBrowser::LinkHovered(const QString& url) {
  FLinkHovered = !url.isEmpty();
  SetStatusText(url.isEmpty() ? FStageText : url);
}

void TWebBrowser::WatchRenders() {
  auto* quick = qobject_cast<QQuickWidget*>(focusProxy());
  if (quick == FWatched) return;
  FWatched = quick;
  if (quick && quick->quickWindow())
    connect(
        quick->quickWindow(), &QQuickWindow::afterRendering, this, [this] { ++FRenders; },
        Qt::DirectConnection);
}

QImage TWebBrowser::GrabFrame() {
  WatchRenders();
  if (auto* quick = qobject_cast<QQuickWidget*>(focusProxy())) return quick->grabFramebuffer();
  return grab().toImage();
}

QImage TWebBrowser::GrabFrame(const QRect& part) {
  WatchRenders();
  QWidget* shown = focusProxy() ? focusProxy() : this;
  return shown->grab(part).toImage();
}

}  // namespace orv
