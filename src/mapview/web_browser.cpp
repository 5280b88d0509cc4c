#include "web_browser.h"

#include "mapview/async_wait.h"
#include "mapview/dev_tools.h"
#include "mapview/engine_log.h"
#include "mapview/engine_setup.h"
#include "mapview/network_watch.h"

#include <QCoreApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <algorithm>
#include <chrono>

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

namespace {
TWebPage::NavigationRule& NavigationRuleOfProcess() {
  static TWebPage::NavigationRule rule;
  return rule;
}
}  // namespace

void TWebPage::SetNavigationRule(NavigationRule rule) {
  NavigationRuleOfProcess() = std::move(rule);
}

bool TWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  const NavigationRule& rule = NavigationRuleOfProcess();
  if (rule && !rule(url)) {
    emit NavigationRefused(url, isMainFrame);
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void TWebBrowser::SetUserAgent(const QString& userAgent) {
  FPage->profile()->setHttpUserAgent(userAgent);
}

void TWebBrowser::PrepareEnvironment(int tileMemoryMiB) {
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
          EngineFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(), tileMemoryMiB).c_str());
  // The page view draws in software: its size is then not limited by the GL texture size
  // (16384 on most drivers, where a larger page stayed black). WebGL still gets OpenGL,
  // through the context that the engine shares with Qt.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

TWebBrowser::TWebBrowser(QWidget* parent)
    : QWebEngineView(parent),
      FPage(new TWebPage(this)),
      FNetwork(new TNetworkWatch(FPage, 500, this)) {
  setPage(FPage);
  // A map picture has no scroll bars, also when the page is taller than the picture.
  FPage->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
  connect(FPage, &QWebEnginePage::renderProcessTerminated, this, &TWebBrowser::RendererEnded);
  // A map draws its tiles after the load event, so the load alone does not make the page
  // ready: the watch (attached before the first navigation) counts the requests after it.
  connect(FNetwork, &TNetworkWatch::QuietChanged, this, &TWebBrowser::NetworkQuietChanged);
  FDevTools = new TDevTools(FPage, this);
  FNetwork->WatchWorkers(FDevTools);
  connect(FPage, &QWebEnginePage::loadStarted, this, &TWebBrowser::LoadStarted);
  connect(FPage, &QWebEnginePage::loadProgress, this, &TWebBrowser::LoadProgress);
  connect(FPage, &QWebEnginePage::loadFinished, this, &TWebBrowser::LoadFinished);
  connect(FPage, &QWebEnginePage::linkHovered, this, &TWebBrowser::LinkHovered);
  FReadyPoll.setInterval(100);
  connect(&FReadyPoll, &QTimer::timeout, this, &TWebBrowser::PollReadySignal);
}

bool TWebBrowser::Busy() const {
  // A page whose renderer has ended will not change any more.
  if (!FRendererFault.isEmpty()) return false;
  if (FBusy || (FHasDocument && !FNetwork->Quiet())) return true;
  return FHasDocument && FLoadOk && ReadySignalPending();
}

bool TWebBrowser::ReadySignalPending() const {
  return !FReadyWhen.isEmpty() && !FReadyMet && !FReadyMissed;
}

QString TWebBrowser::BusyReason() const {
  if (!FBusy && FHasDocument && FNetwork->Quiet() && ReadySignalPending())
    return tr("the page has not said that its map is ready (%1)").arg(FReadyWhen);
  return FNetwork->BusyReason();
}

void TWebBrowser::SetReadyWhen(const QString& expression) {
  FReadyWhen = expression.trimmed();
  ++FReadyDocument;  // an answer on its way was about the expression before
  FReadyMet = FReadyMissed = FReadyAsking = false;
  FReadyWaited.invalidate();
  if (FReadyWhen.isEmpty())
    FReadyPoll.stop();
  else
    FReadyPoll.start();
}

void TWebBrowser::AskIfTrue(const QString& expression, const std::function<void(bool)>& answer) {
  QPointer<TWebBrowser> self = this;
  FPage->runJavaScript(
      QStringLiteral("(function(){try{return !!(%1);}catch(e){return false;}})()").arg(expression),
      QWebEngineScript::MainWorld, [self, answer](const QVariant& result) {
        if (self) answer(result.toBool());
      });
}

void TWebBrowser::AskText(const QString& expression, const std::function<void(QString)>& answer) {
  QPointer<TWebBrowser> self = this;
  FPage->runJavaScript(QStringLiteral("(function(){try{var v=(%1);return typeof v==='string'?v:'';}"
                                      "catch(e){return '';}})()")
                           .arg(expression),
                       QWebEngineScript::ApplicationWorld, [self, answer](const QVariant& result) {
                         if (self) answer(result.toString());
                       });
}

void TWebBrowser::PollReadySignal() {
  if (FReadyMet || FBusy || !FHasDocument || !FRendererFault.isEmpty()) return;
  // Given up on once the page has otherwise been ready for the bound on a request: it is
  // then no longer busy for it. It is still asked, for a caller that waits longer.
  if (!FLoadOk || !FNetwork->Quiet()) {
    FReadyWaited.invalidate();
  } else if (!FReadyMissed) {
    if (!FReadyWaited.isValid()) FReadyWaited.start();
    if (FReadyWaited.elapsed() >= FNetwork->RequestBoundMs()) {
      FReadyMissed = true;
      ShowStage(QuietStageText());
    }
  }
  if (FReadyAsking) return;
  FReadyAsking = true;
  const quint64 document = FReadyDocument;
  AskIfTrue(FReadyWhen, [this, document](bool met) {
    if (document != FReadyDocument) return;  // about a document gone since
    FReadyAsking = false;
    if (!met) return;
    FReadyMet = true;
    if (FLoadOk && FNetwork->Quiet()) ShowStage(QuietStageText());
  });
}

QString TWebBrowser::PageFault() const {
  if (!FRendererFault.isEmpty()) return FRendererFault;
  const QStringList faults = FNetwork->PageFaults();
  if (faults.isEmpty()) return QString();
  const std::string& noGl = GraphicsUnavailableReason();
  return noGl.empty() ? faults.first()
                      : tr("%1; WebGL needs OpenGL, which is not available here: %2")
                            .arg(faults.first(), QString::fromStdString(noGl));
}

void TWebBrowser::ShowStage(const QString& text) {
  FStageText = text;
  if (!FLinkHovered) SetStatusText(FStageText);
}

QString TWebBrowser::QuietStageText() const {
  if (ReadySignalPending()) return tr("Map detail is still loading...");
  if (FReadyMissed && !FReadyMet)
    return tr("Done, but the page did not say that its map is ready (%1)").arg(FReadyWhen);
  const int failed = static_cast<int>(FNetwork->FailedUrls().size());
  if (failed > 0) return tr("Done, but %n part(s) of the map did not load", "", failed);
  const QString restless = RestlessText();
  return restless.isEmpty() ? tr("Done") : tr("Done, but %1").arg(restless);
}

QString TWebBrowser::RestlessText() const {
  const QString reason = FNetwork->RestlessReason();
  if (reason.isEmpty()) return QString();
  return tr("the page never rested (%1); it is taken as it is, having asked for nothing new "
            "for %2 seconds")
      .arg(reason)
      .arg((FNetwork->RequestBoundMs() + 999) / 1000);
}

void TWebBrowser::NetworkQuietChanged(bool quiet) {
  // A load held back for ever by parts that did not load ends here, with what it has.
  if (quiet && FBusy && FNetwork->LoadStalled()) {
    LoadFinished(true);
    return;
  }
  // Only after a load that succeeded; a failed one keeps its message.
  if (FBusy || !FLoadOk || !FRendererFault.isEmpty()) return;
  ShowStage(quiet ? QuietStageText() : tr("Map detail is still loading..."));
}

void TWebBrowser::RendererEnded(QWebEnginePage::RenderProcessTerminationStatus status,
                                int exitCode) {
  if (status == QWebEnginePage::NormalTerminationStatus) return;  // a page replaced, say
  ContentChanged();
  FRendererFault =
      status == QWebEnginePage::KilledTerminationStatus
          ? tr("The map page stopped: its renderer was killed (it may have run out "
               "of memory)")
          : tr("The map page stopped: its renderer crashed (exit code %1)").arg(exitCode);
  FBusy = false;
  FStageText = FRendererFault;
  SetStatusText(FStageText);
  emit OnPageStopped(FRendererFault);
}

QCoro::Task<> TWebBrowser::SetLayoutSize(QSize size, QDeadlineTimer deadline) {
  if (size.isEmpty()) {
    if (FLayoutSize.isEmpty()) co_return;
    FLayoutSize = QSize();
    ContentChanged();
    co_await FDevTools->Call(QStringLiteral("Emulation.clearDeviceMetricsOverride"), {}, deadline);
    co_return;
  }
  FLayoutSize = size;
  ContentChanged();
  // The view shows the top from the start: without a part named, the engine would draw
  // the whole page, every frame.
  co_await ShowPart(0, 0, deadline);
}

void TWebBrowser::DropLayoutSize() {
  if (FLayoutSize.isEmpty()) return;
  FLayoutSize = QSize();
  ContentChanged();
  FDevTools->Post(QStringLiteral("Emulation.clearDeviceMetricsOverride"));
}

namespace {
// Qt keeps a screen's scale to 1/65536 (4/3 becomes 1.3333282), while the engine draws at
// the scale asked for: a part's offset far down a page is worked out from that one.
double ExactDeviceScale(double screenScale) {
  bool ok = false;
  const double asked = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  return ok && std::fabs(asked - screenScale) < 1e-4 ? asked : screenScale;
}
}  // namespace

QCoro::Task<> TWebBrowser::ShowPart(int left, int top, QDeadlineTimer deadline) {
  const QSize layout = LayoutSize();
  // The scale stays the screen's (0); the page sees a window of the layout size.
  QJsonObject params;
  params.insert(QStringLiteral("width"), layout.width());
  params.insert(QStringLiteral("height"), layout.height());
  params.insert(QStringLiteral("deviceScaleFactor"), 0);
  params.insert(QStringLiteral("mobile"), false);
  // The engine takes the part's offset in device pixels (measured on a screen scaled by
  // 2), its size in CSS pixels.
  QJsonObject viewport;
  const double scale = ExactDeviceScale(devicePixelRatioF());
  viewport.insert(QStringLiteral("x"), left * scale);
  viewport.insert(QStringLiteral("y"), top * scale);
  viewport.insert(QStringLiteral("width"), width());
  viewport.insert(QStringLiteral("height"), height());
  viewport.insert(QStringLiteral("scale"), 1);
  params.insert(QStringLiteral("viewport"), viewport);
  co_await FDevTools->Call(QStringLiteral("Emulation.setDeviceMetricsOverride"), params, deadline);
}

void TWebBrowser::Navigate(const QString& url) { FPage->load(QUrl(url)); }

QCoro::Task<bool> TWebBrowser::WaitUntilWorkersWatched() {
  // Not merely the protocol connected: another command may have connected it while the
  // watch's own request was lost.
  TNetworkWatch* const network = FNetwork;
  TWake began(network);
  began.Listen(network, &TNetworkWatch::WorkersWatchBegan);
  const QDeadlineTimer deadline(2000);
  while (!network->WorkersWatched())
    if (!co_await began.Next(deadline)) break;
  co_return network->WorkersWatched();
}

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
  // Counted for this page's renderer: in a batch, another page's warning is not ours.
  FTileProcess = FPage->renderProcessPid();
  FTileWarningsAtChange = TileMemoryWarnings(FTileProcess);
  FTileUnknownAtChange = TileMemoryWarnings(-1);
}

bool TWebBrowser::EngineWarnedOfUndrawnTiles() const {
  const qint64 process = FPage->renderProcessPid();
  // A renderer started since the change has written nothing before it.
  return TileMemoryWarnings(process) >
         (process == FTileProcess ? FTileWarningsAtChange : FTileUnknownAtChange);
}

void TWebBrowser::resizeEvent(QResizeEvent* event) {
  ContentChanged();
  QWebEngineView::resizeEvent(event);
}

void TWebBrowser::LoadStarted() {
  ContentChanged();
  ++FReadyDocument;
  FReadyMet = FReadyMissed = FReadyAsking = false;
  FReadyWaited.invalidate();
  FRendererFault.clear();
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
               : FNetwork->Quiet() ? QuietStageText()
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

namespace {
// A paint device that keeps the image drawn on it instead of drawing it. The view, drawing
// in software, paints its whole frame as one image: rendered onto this, it hands over that
// image itself, shared rather than copied (a gigabyte at the largest sizes). Should the
// view go on to draw a new frame, it draws into a copy of its own, so the image kept stays
// the frame it was.
class TFrameCatcher : public QPaintDevice {
 public:
  TFrameCatcher(QSize size, qreal dpr) : FSize(size), FDpr(dpr) {}
  QPaintEngine* paintEngine() const override { return &FEngine; }
  // The largest image drawn: the frame (smaller ones would be parts of it).
  QImage Frame() const { return FEngine.Kept; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return FSize.width();
      case PdmHeight:
        return FSize.height();
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return static_cast<int>(FDpr);
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(FDpr * devicePixelRatioFScale());
      default:
        return QPaintDevice::metric(m);
    }
  }

 private:
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawImage(const QRectF&, const QImage& image, const QRectF&,
                   Qt::ImageConversionFlags) override {
      if (qint64{image.width()} * image.height() > qint64{Kept.width()} * Kept.height())
        Kept = image;
    }
    // Backgrounds and the like: not part of the frame.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem&) override {}
    QImage Kept;
  };
  QSize FSize;
  qreal FDpr;
  mutable Engine FEngine;
};
}  // namespace

QImage TWebBrowser::GrabFrame() {
  WatchRenders();
  auto* quick = qobject_cast<QQuickWidget*>(focusProxy());
  if (!quick) return grab().toImage();
  const qreal dpr = quick->devicePixelRatioF();
  TFrameCatcher catcher(quick->size(), dpr);
  quick->render(&catcher);
  QImage frame = catcher.Frame();
  // Only the frame itself, whole, in device pixels; else the view draws it anew.
  if (!frame.isNull() && frame.size() == quick->size() * dpr) return frame;
  // Drawn the way a grab of a part is drawn, so that both show the same frame.
  return quick->grab().toImage();
}

QImage TWebBrowser::GrabFrame(const QRect& part) {
  WatchRenders();
  QWidget* shown = focusProxy() ? focusProxy() : this;
  return shown->grab(part).toImage();
}

}  // namespace orv
