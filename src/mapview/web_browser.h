// The embedded browser as the rest of the program sees it: a small interface over
// Qt WebEngine with the properties, methods and events the window relies on.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>

namespace orv {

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

 protected:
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
  // True while a navigation or download is under way.
  bool Busy() const { return FBusy; }
  int ReadyState() const { return FReadyState; }
  // False until the first page has loaded; capture needs a document to draw.
  bool HasDocument() const { return FHasDocument; }
  const QString& StatusText() const { return FStatusText; }

  // Starts loading and returns at once; progress and completion arrive as events.
  void Navigate(const QString& url);
  // Cancels a pending navigation; harmless when none is pending.
  void Stop();

  // Waits, with a bound, until a frame of the current page has been presented, so that
  // a grab shows the page and not a white or half-drawn surface. False on timeout.
  bool WaitForPresentedFrame(int timeoutMs = 5000);
  // The page as presented once it has settled: waits for a presented frame, then grabs
  // until two grabs a frame apart agree (bounded). What capture uses.
  QImage CapturePage();
  // The page as presented, exactly width() x height() pixels (device pixels are scaled
  // back when the screen's pixel ratio is above 1). Null when there is nothing to grab.
  QImage GrabPage();

  // How many captures found nothing newly presented and grabbed at once (for tests).
  int QuickCaptures() const { return FQuickCaptures; }

  // The widget that receives the page's mouse input: the browser's document window.
  QWidget* DocumentWindow() const;

  // Extra Chromium switches the capture relies on; call before the QApplication exists.
  static void PrepareEnvironment();

 signals:
  void OnStatusTextChange(const QString& text);
  void OnProgressChange(int progress, int progressMax);
  void OnDownloadComplete();
  void OnDocumentComplete(const QString& url);
  void OnCommandStateChange(int command, bool enable);

 private:
  void SetStatusText(const QString& text);
  void LoadStarted();
  void LoadProgress(int percent);
  void LoadFinished(bool ok);
  void LinkHovered(const QString& url);
  bool WaitFor(const std::function<bool()>& done, int timeoutMs);
  bool WaitForFrames(int frames, int timeoutMs);
  void WatchRenders();

  TWebPage* FPage;
  bool FResizable = false;
  bool FBusy = false;
  bool FHasDocument = false;
  int FReadyState = READYSTATE_UNINITIALIZED;
  QString FStatusText;
  QString FStageText;  // what the status line shows when no link is hovered
  // Renders of the widget that shows Chromium's frames, and where the last settled
  // capture left them: unchanged means nothing new has been presented since. An invalid
  // size means there is no settled capture (none yet, or a load came in between).
  QPointer<QWidget> FWatched;
  std::atomic<quint64> FRenders{0};
  quint64 FRendersAtSettle = 0;
  QSize FSizeAtSettle;
  int FQuickCaptures = 0;
};

}  // namespace orv
