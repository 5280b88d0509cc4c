// The embedded browser as the rest of the program sees it: a small interface over
// Qt WebEngine with the properties, methods and events the window relies on.
#pragma once

#include <qcoro/qcorotask.h>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <functional>

#include "mapview/engine_setup.h"

namespace orv {

class TDevTools;
class TNetworkWatch;

// Load states, as far as the program tells them apart.
enum TReadyState : int {
  READYSTATE_UNINITIALIZED = 0,
  READYSTATE_LOADING = 1,
  READYSTATE_INTERACTIVE = 3,
  READYSTATE_COMPLETE = 4,
};

// Command ids of the command-state event.
enum : int { CSC_NAVIGATEFORWARD = 1, CSC_NAVIGATEBACK = 2 };

class TWebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;
  bool Silent = false;

  // Where every page of the process may navigate, redirects included; unset: anywhere. Set
  // once, before the first page loads.
  using NavigationRule = std::function<bool(const QUrl& url)>;
  static void SetNavigationRule(NavigationRule rule);

 signals:
  // The rule refused a navigation (the page then stays as it was, with no load error).
  void NavigationRefused(const QUrl& url, bool isMainFrame);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  // Silent: the page shows no dialog of its own.
  void javaScriptAlert(const QUrl& origin, const QString& msg) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& msg) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue,
                        QString* result) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                          const QStringList& acceptedMimeTypes) override;
};

class TWebBrowser : public QWebEngineView {
  Q_OBJECT
  Q_PROPERTY(QString StatusText READ StatusText)

 public:
  explicit TWebBrowser(QWidget* parent = nullptr);

  bool Silent() const { return FPage->Silent; }
  void SetSilent(bool silent) { FPage->Silent = silent; }
  bool Resizable() const { return FResizable; }
  void SetResizable(bool resizable) { FResizable = resizable; }
  // True while a navigation or download is under way: from the start of a load until the
  // page's own requests after the load event (a map's tiles, fetches, images) have ended
  // and the network has stayed quiet for a settle time, and the page has given its ready
  // signal (SetReadyWhen) if it has one.
  bool Busy() const;
  // The map service's own signal that its map is drawn: a script expression in the page's
  // world, such as a map library's loaded state. Once a page has loaded and its network
  // is quiet, it stays busy until the expression is true, for the bound on a request at
  // most; then it is ready without it, and its status says so. Empty: none.
  void SetReadyWhen(const QString& expression);
  const QString& ReadyWhen() const { return FReadyWhen; }
  // What keeps the page busy, for a message: the network watch's reason, or the ready
  // signal it waits for.
  QString BusyReason() const;
  // When the page never came to rest and was taken as ready after a bound: a warning
  // saying what kept it busy; empty otherwise.
  QString RestlessText() const;
  // The expression has been true for the current document (it is asked until it is,
  // also after the page has stopped waiting for it).
  bool ReadySignalMet() const { return FReadyMet; }
  // Evaluates `expression` in the page's own script world and hands `answer` whether it
  // is true (an expression that throws is not); not called once the browser is gone.
  void AskIfTrue(const QString& expression, const std::function<void(bool)>& answer);
  // Evaluates `expression` in a script world of our own (the page's document, not its
  // scripts' globals) and hands `answer` its text (empty for anything else, or when it
  // throws); not called once the browser is gone.
  void AskText(const QString& expression, const std::function<void(QString)>& answer);
  int ReadyState() const { return FReadyState; }
  // False until the first page has loaded; capture needs a document to draw.
  bool HasDocument() const { return FHasDocument; }
  const QString& StatusText() const { return FStatusText; }
  // The watch on the page's requests that Busy() relies on.
  const TNetworkWatch& Network() const { return *FNetwork; }
  TNetworkWatch& Network() { return *FNetwork; }

  // Starts loading and returns at once; progress and completion arrive as events.
  void Navigate(const QString& url);
  // Resumes once the engine has taken the network watch's request to attach to the page's
  // workers, through the DevTools protocol: about 0.2 s after the browser is made, 2 s at
  // most (false then). A page loaded before then may start a worker unwatched.
  QCoro::Task<bool> WaitUntilWorkersWatched();
  // Cancels a pending navigation; harmless when none is pending.
  void Stop();

  // What is presented now, as the engine drew it: in device pixels (the widget's size
  // times the screen's pixel ratio). Null when there is nothing to grab. The view's own
  // frame, shared rather than copied (free at any size); it stays as it is when the view
  // draws on, as the view then draws into a copy of its own.
  QImage GrabFrame();
  // The same for a part of the view (in the view's own pixels); cheap for a small part, as
  // it takes the frame Qt already holds instead of drawing the whole view anew.
  QImage GrabFrame(const QRect& part);
  // Lays the page out at `size` (CSS pixels) whatever the view's own size; the view then
  // shows the part of it that ShowPart() names, so that a page larger than one frame can be
  // drawn a band at a time. An empty size lays the page out at the view's size again.
  // Raises orv::Exception when the engine does not take it by the deadline.
  QCoro::Task<> SetLayoutSize(QSize size, QDeadlineTimer deadline = QDeadlineTimer(10000));
  // Lays the page out at the view's size again without waiting for the engine's answer
  // (what a capture that ends does; commands reach the engine in order, so a later
  // SetLayoutSize or ShowPart still applies after it).
  void DropLayoutSize();
  // The size the page is laid out at: the view's own unless SetLayoutSize() set another.
  QSize LayoutSize() const { return FLayoutSize.isEmpty() ? size() : FLayoutSize; }
  // Shows the page from `left`, `top` (CSS pixels of the layout size) on, as much as the
  // view holds. Raises orv::Exception when the engine does not take it by the deadline.
  QCoro::Task<> ShowPart(int left, int top, QDeadlineTimer deadline = QDeadlineTimer(10000));
  // How many frames have been presented so far (a grab may count as one too).
  quint64 PresentedFrames() const { return FRenders; }
  // Changes whenever what the page shows may change without a frame being counted: a load
  // starts or ends, or the view changes size.
  quint64 ContentVersion() const { return FContentVersion; }
  // Whether the engine has warned, since the last such change, that it could not draw
  // all of the page (it ran out of tile memory).
  bool EngineWarnedOfUndrawnTiles() const;

  // The widget that receives the page's mouse input: the browser's document window.
  QWidget* DocumentWindow() const;

  // What keeps the page from showing the map, as the engine or the page told it: the
  // renderer ended, or WebGL could not be had or was lost. Empty when nothing did.
  QString PageFault() const;

  // The HTTP User-Agent the page's requests carry (and its scripts see), for every page of
  // the engine's profile.
  void SetUserAgent(const QString& userAgent);

  // Chromium switches and the rendering set-up the program relies on, with the engine's tile
  // memory (TileMemoryMiB); call before the QApplication exists.
  static void PrepareEnvironment(int tileMemoryMiB = kWholePageTileMemoryMiB);

 signals:
  void OnStatusTextChange(const QString& text);
  void OnProgressChange(int progress, int progressMax);
  void OnDownloadComplete();
  void OnDocumentComplete(const QString& url);
  void OnCommandStateChange(int command, bool enable);
  // The page's renderer ended (crashed or was killed): the page shows nothing any more
  // until it is loaded again.
  void OnPageStopped(const QString& why);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetStatusText(const QString& text);
  void LoadStarted();
  void LoadProgress(int percent);
  void LoadFinished(bool ok);
  void LinkHovered(const QString& url);
  void ContentChanged();
  void WatchRenders();
  void NetworkQuietChanged(bool quiet);
  void RendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
  QString QuietStageText() const;
  void PollReadySignal();
  bool ReadySignalPending() const;
  // What the status line shows when no link is hovered.
  void ShowStage(const QString& text);

  TWebPage* FPage;
  TNetworkWatch* FNetwork;
  bool FLinkHovered = false;
  bool FLoadOk = false;  // the last load finished and succeeded
  bool FResizable = false;
  bool FBusy = false;
  bool FHasDocument = false;
  int FReadyState = READYSTATE_UNINITIALIZED;
  QString FStatusText;
  QString FStageText;  // what the status line shows when no link is hovered
  QString FRendererFault;
  // Renders of the widget that shows Chromium's frames (counted on the render thread).
  QPointer<QWidget> FWatched;
  std::atomic<quint64> FRenders{0};
  quint64 FContentVersion = 0;
  qint64 FTileProcess = 0;
  uint64_t FTileWarningsAtChange = 0;
  uint64_t FTileUnknownAtChange = 0;
  TDevTools* FDevTools;  // the protocol: workers watched, parts of a page shown
  QSize FLayoutSize;
  // The ready signal: its expression, whether it was true or given up on for the current
  // document, a question on its way (for which document), and how long the page has
  // otherwise been ready.
  QString FReadyWhen;
  bool FReadyMet = false;
  bool FReadyMissed = false;
  bool FReadyAsking = false;
  quint64 FReadyDocument = 0;
  QElapsedTimer FReadyWaited;
  QTimer FReadyPoll;
  QUrl FPendingUrl;      // asked for before the protocol connected
  QTimer FProtocolWait;  // how long a load waits for the protocol
};

}  // namespace orv
