// Whether a page's network has gone quiet: a map draws its tiles after the load event,
// through timers, fetches and images, so the load event alone does not say the map is
// complete. The watch counts the page's own requests: a request interceptor on the page
// sees each start; the ends come from resource timing entries, which PerformanceObservers
// collect in a script world of our own in every frame (the page's scripts cannot see or
// disturb it) and which the watch polls. Quiet: the page has loaded, no counted request is
// open, no image the page asked for is still arriving, and for the settle time nothing
// started or ended, the page's main thread ran no long task and ran animation frames.
// A request or image that has not finished within the request bound, while nothing else
// finished for as long either, counts as failed and no longer holds the page back.
// The watch wires the engine; the counting and the judgement are TRequestLedger's.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWebEnginePage>
#include <memory>

namespace orv {

class TDevTools;
class TRequestLedger;
struct THostActivity;

class TNetworkWatch : public QObject {
  Q_OBJECT
 public:
  // Attach before the page navigates: the interceptor and the script apply to loads that
  // start afterwards. The page's own request interceptor, if any, is replaced.
  explicit TNetworkWatch(QWebEnginePage* page, int settleMs = 500, QObject* parent = nullptr);
  ~TNetworkWatch() override;
  TNetworkWatch(const TNetworkWatch&) = delete;
  TNetworkWatch& operator=(const TNetworkWatch&) = delete;

  // The page has loaded and the network has been quiet for the settle time.
  bool Quiet() const;
  // The last load has finished (successfully or not) and no newer one has started.
  bool Loaded() const;
  // The last load has not finished, but only because of requests of its document that
  // did not finish within the bound (they hold the load event back for ever).
  bool LoadStalled() const;
  // Requests seen starting and not yet seen ending.
  int OpenRequests() const;
  // Requests seen starting since the watch began, for progress: those of a load are the
  // difference from before it.
  qint64 StartedRequests() const;
  // Their addresses, for a message when a page never goes quiet.
  QStringList OpenUrls() const;
  // Per host the page has asked anything of: requests open, time since the last ended.
  QHash<QString, THostActivity> HostActivity() const;
  int SettleMs() const;
  // When only time holds the page back from quiet: the milliseconds left; otherwise -1.
  qint64 MsUntilSettled() const;
  // Requests and images of the current document that did not finish within the bound.
  QStringList FailedUrls() const;
  // What the page reported about its drawing (a WebGL context not created or lost).
  QStringList PageFaults() const;
  // What keeps the page from being quiet now, in words.
  QString BusyReason() const;
  // A page that never rests (its scripts tick, it fetches the same addresses over and over)
  // counts as quiet once it has asked for nothing new for the request bound; then what kept
  // it busy, in words, until it asks for something new. Empty for a page that came to rest.
  QString RestlessReason() const;
  void SetRequestBoundMs(int ms);
  int RequestBoundMs() const;

  // Watches the requests of the page's workers to their end through the engine's DevTools
  // protocol, which attaches to each worker as it starts (made from a blob, as map
  // libraries make theirs, or loaded from an address); the workers run unchanged. The same
  // protocol tells the redirects of every request, so that one ends under either address.
  void WatchWorkers(TDevTools* devTools);
  // Whether the engine has taken the watch's request to attach to the page's workers; a
  // worker started before then is not watched.
  bool WorkersWatched() const { return FWorkersWatched; }

 signals:
  // Emitted when Quiet() changes.
  void QuietChanged(bool quiet);
  // Emitted once, when WorkersWatched() becomes true.
  void WorkersWatchBegan();

 private:
  class Interceptor;
  void LoadStarted();
  void LoadFinished();
  void Poll();
  void Update();
  void AskToAttach();
  void ProtocolEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
  void EndWhatFinishedUnseen(const QString& sessionId);

  QPointer<QWebEnginePage> FPage;
  // The bookkeeping and the judgement; the watch feeds it from the engine. Shared with the
  // interceptor and with script callbacks that may come back after the watch is gone.
  std::shared_ptr<TRequestLedger> FLedger;
  Interceptor* FInterceptor;
  QTimer FPollTimer;
  // A poll as the settle time ends, when that comes before the next regular one.
  QTimer FSettlePoll;
  bool FQuiet = false;
  QPointer<TDevTools> FDevTools;
  QTimer FAttachTimer;  // asks to attach until the engine has answered that very ask
  int FAttachTries = 0;
  bool FAttachAskedConnected = false;  // an ask went out after the frontend had connected
  bool FWorkersWatched = false;
  // The workers' requests under way, by session and request id: their addresses.
  QHash<QString, QString> FWorkerRequests;
  // Sessions of the page's workers, and by session and address how many
  // requests the watch knows of, from the protocol's events or the worker's timing entries.
  QSet<QString> FWorkers;
  QHash<QString, int> FWorkerKnown;
};

}  // namespace orv
