#include "mapview/network_watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <QVariantMap>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

#include "mapview/dev_tools.h"
#include "mapview/request_ledger.h"

namespace orv {

namespace {
constexpr int kPollMs = 50;
// Asking the DevTools frontend to attach until it answers: how often, first and later.
constexpr int kFirstAttachRetryMs = 15;
constexpr int kQuickAttachRetries = 20;
constexpr int kLaterAttachRetryMs = 100;

const char* const kScriptName = "orvanta-network-watch";

// The page's scripts, compiled in as resources (network_watch_*.js beside this file). The
// collector, in a script world of our own (the page's scripts neither see nor disturb it),
// collects the address of every resource that has finished loading, from this frame and
// from its sub frames (which post theirs to the top frame, under a name made anew for each
// watch that only our worlds know, so that no page or frame can forge an end); when the
// page's main thread last ran a long task; how many animation frames it has run; and what
// the page's WebGL reported (a context that could not be created or was lost). Requests of
// the page's workers are the DevTools protocol's business (TNetworkWatch::WatchWorkers).
QString Script(const QString& name) {
  QFile file(QStringLiteral(":/orvanta/mapview/") + name);
  // Missing only from a broken build; a watch without its scripts would wait for ever.
  if (!file.open(QIODevice::ReadOnly))
    qFatal("The network watch's script %s is missing from the program", qPrintable(name));
  return QString::fromUtf8(file.readAll());
}

const QString& CollectScript() {
  static const QString source = Script(QStringLiteral("network_watch_collect.js")).trimmed();
  return source;
}

const QString& PollScript() {
  static const QString source = Script(QStringLiteral("network_watch_poll.js"));
  return source;
}

// The collector called with the name its sub frames post their ends under.
QString CollectorFor(const QString& key) {
  // One pass of arg(): nothing in the script's text is taken for a placeholder.
  return QStringLiteral("(\n%1\n)('%2');").arg(CollectScript(), key);
}

// The clock the ledger runs on: from the watch's start, and the wall clock that the page's
// Date.now() reads.
TLedgerClock EngineClock() {
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  return {[started] { return started->elapsed(); },
          [] { return QDateTime::currentMSecsSinceEpoch(); }};
}

// Attach to every worker and frame of the target as it starts, each in a session of its
// own over the same connection. The target is not held back until we are there: a hold
// that nobody releases (the protocol's frontend gone) would stop the page for ever.
const QJsonObject kAutoAttach{
    {"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}};
// The protocol's network events of a page or frame, for their redirects only: no bodies
// kept for a frontend that never asks for them.
const QJsonObject kRedirectsOnly{
    {"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}, {"maxPostDataSize", 0}};
}  // namespace

// Sees each request before it goes out. Qt may call it off the UI thread; the state is
// only ever touched on the watch's thread.
class TNetworkWatch::Interceptor : public QWebEngineUrlRequestInterceptor {
 public:
  Interceptor(TNetworkWatch* watch, std::weak_ptr<TRequestLedger> ledger)
      : QWebEngineUrlRequestInterceptor(watch), FWatch(watch), FLedger(std::move(ledger)) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // The page's own load is the load events' business; a favicon has no timing entry.
    const auto type = info.resourceType();
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
        type == QWebEngineUrlRequestInfo::ResourceTypeFavicon)
      return;
    const QString scheme = info.requestUrl().scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    const QString key = RequestKey(info.requestUrl());
    QPointer<TNetworkWatch> watch = FWatch;
    std::weak_ptr<TRequestLedger> weak = FLedger;
    auto record = [watch, weak, key] {
      const std::shared_ptr<TRequestLedger> ledger = weak.lock();
      if (!ledger || !watch) return;
      ledger->Started(key);
      watch->Update();
    };
    if (QThread::currentThread() == thread())
      record();
    else
      QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);
  }

 private:
  QPointer<TNetworkWatch> FWatch;
  std::weak_ptr<TRequestLedger> FLedger;
};

TNetworkWatch::TNetworkWatch(QWebEnginePage* page, int settleMs, QObject* parent)
    : QObject(parent),
      FPage(page),
      FLedger(std::make_shared<TRequestLedger>(EngineClock(), settleMs)) {
  FInterceptor = new Interceptor(this, FLedger);
  page->setUrlRequestInterceptor(FInterceptor);

  // The name under which sub frames post their ends: random for each watch, so that only
  // our script worlds know it.
  const QString key = QStringLiteral("__orv") +
                      QString::number(QRandomGenerator::system()->generate64(), 36) +
                      QString::number(QRandomGenerator::system()->generate64(), 36);
  const QString collect = CollectorFor(key);
  // Every document of the page, in every frame, from its creation on.
  QWebEngineScript script;
  script.setName(QLatin1String(kScriptName));
  script.setSourceCode(collect);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(true);
  page->scripts().insert(script);
  // The document already shown gets the collector now; its earlier entries arrive too.
  page->runJavaScript(collect, QWebEngineScript::ApplicationWorld);
  FLedger->Attached(!page->url().isEmpty());

  connect(page, &QWebEnginePage::loadStarted, this, &TNetworkWatch::LoadStarted);
  connect(page, &QWebEnginePage::loadFinished, this, &TNetworkWatch::LoadFinished);
  FPollTimer.setInterval(kPollMs);
  connect(&FPollTimer, &QTimer::timeout, this, &TNetworkWatch::Poll);
  FSettlePoll.setSingleShot(true);
  FSettlePoll.setTimerType(Qt::PreciseTimer);
  connect(&FSettlePoll, &QTimer::timeout, this, &TNetworkWatch::Poll);
  Update();
}

TNetworkWatch::~TNetworkWatch() {
  if (FPage) {
    FPage->setUrlRequestInterceptor(nullptr);
    for (const QWebEngineScript& s : FPage->scripts().find(QLatin1String(kScriptName)))
      FPage->scripts().remove(s);
  }
}

void TNetworkWatch::WatchWorkers(TDevTools* devTools) {
  FDevTools = devTools;
  connect(devTools, &TDevTools::Event, this, &TNetworkWatch::ProtocolEvent);
  // Often at first: the frontend connects some 50 to 100 ms after it is made, and the
  // navigation waits for the watch (a command sent before it connects is lost). Then less
  // often, so that a frontend slow to come is not flooded with commands.
  FAttachTimer.setInterval(kFirstAttachRetryMs);
  connect(&FAttachTimer, &QTimer::timeout, this, &TNetworkWatch::AskToAttach);
  AskToAttach();
  FAttachTimer.start();
}

void TNetworkWatch::AskToAttach() {
  // Asked until the engine answers this ask, not until the frontend answers anything: the
  // page's other commands (a layout for bands) often connect it first, while every ask
  // before went out too early and was lost, and the workers were never watched. An ask sent
  // once the frontend had connected arrives; asking again would not change its answer.
  if (!FDevTools || FWorkersWatched || FAttachAskedConnected) {
    FAttachTimer.stop();
    return;
  }
  FAttachAskedConnected = FDevTools->Connected();
  // The page's redirects: their timing entries name the address before, the interceptor
  // sees both. Sent first, so that it has arrived once the ask below is answered.
  FDevTools->Post(QStringLiteral("Network.enable"), kRedirectsOnly);
  if (++FAttachTries == kQuickAttachRetries) FAttachTimer.setInterval(kLaterAttachRetryMs);
  FDevTools->Post(QStringLiteral("Target.setAutoAttach"), kAutoAttach, {},
                  [watch = QPointer<TNetworkWatch>(this)](const QJsonObject&) {
                    if (!watch || watch->FWorkersWatched) return;
                    watch->FWorkersWatched = true;
                    watch->FAttachTimer.stop();
                    emit watch->WorkersWatchBegan();
                  });
}

void TNetworkWatch::ProtocolEvent(const QString& method, const QJsonObject& params,
                                  const QString& sessionId) {
  if (!FDevTools) return;
  if (method == QLatin1String("Target.attachedToTarget")) {
    const QString child = params.value(QStringLiteral("sessionId")).toString();
    const QString type = params.value(QStringLiteral("targetInfo"))
                             .toObject()
                             .value(QStringLiteral("type"))
                             .toString();
    // A frame's own requests have their timing entries; its workers are attached too, and
    // run as the page made them (from a blob or from an address): the protocol reports
    // their requests, and their timing entries those that ended before it got there.
    if (type.endsWith(QLatin1String("worker"))) {
      FDevTools->Post(QStringLiteral("Network.enable"), {}, child);
      FWorkers.insert(child);
      EndWhatFinishedUnseen(child);
    } else {
      FDevTools->Post(QStringLiteral("Network.enable"), kRedirectsOnly, child);
    }
    FDevTools->Post(QStringLiteral("Target.setAutoAttach"), kAutoAttach, child);
    if (params.value(QStringLiteral("waitingForDebugger")).toBool())
      FDevTools->Post(QStringLiteral("Runtime.runIfWaitingForDebugger"), {}, child);
    return;
  }
  if (method == QLatin1String("Target.detachedFromTarget")) {
    const QString session = params.value(QStringLiteral("sessionId")).toString();
    const QString prefix = session + ' ';
    FWorkerRequests.removeIf([&](auto it) { return it.key().startsWith(prefix); });
    FWorkerKnown.removeIf([&](auto it) { return it.key().startsWith(prefix); });
    FWorkers.remove(session);
    return;
  }
  if (!method.startsWith(QLatin1String("Network."))) return;
  const bool redirect = method == QLatin1String("Network.requestWillBeSent") &&
                        params.contains(QStringLiteral("redirectResponse"));
  if (redirect) {
    FLedger->Redirected(RequestKey(QUrl(params.value(QStringLiteral("redirectResponse"))
                                            .toObject()
                                            .value(QStringLiteral("url"))
                                            .toString())),
                        RequestKey(QUrl(params.value(QStringLiteral("request"))
                                            .toObject()
                                            .value(QStringLiteral("url"))
                                            .toString())));
    Update();
  }
  // The page's and its frames' requests end by their timing entries; only the workers'
  // by the protocol.
  if (!FWorkers.contains(sessionId)) return;
  const QString id = sessionId + ' ' + params.value(QStringLiteral("requestId")).toString();
  const auto end = [&] {
    const auto it = FWorkerRequests.constFind(id);
    if (it == FWorkerRequests.cend()) return false;
    FLedger->Ended(it.value());
    FWorkerRequests.erase(it);
    Update();
    return true;
  };
  const auto known = [&](const QString& url) {
    const QString key = RequestKey(QUrl(url));
    FWorkerRequests.insert(id, key);
    ++FWorkerKnown[sessionId + ' ' + key];
  };
  if (method == QLatin1String("Network.requestWillBeSent")) {
    // After a redirect the same request goes on under the new address (the ledger knows).
    known(
        params.value(QStringLiteral("request")).toObject().value(QStringLiteral("url")).toString());
  } else if (method == QLatin1String("Network.responseReceived")) {
    // A request the worker began before the watch's Network.enable reached it is known
    // from its response on.
    if (!FWorkerRequests.contains(id))
      known(params.value(QStringLiteral("response"))
                .toObject()
                .value(QStringLiteral("url"))
                .toString());
  } else if (method == QLatin1String("Network.loadingFinished") ||
             method == QLatin1String("Network.loadingFailed")) {
    // The end of a request whose start and response both came before the watch did: the
    // worker's timing entry now holds it.
    if (!end() && FWorkers.contains(sessionId)) EndWhatFinishedUnseen(sessionId);
  }
}

void TNetworkWatch::EndWhatFinishedUnseen(const QString& sessionId) {
  // A request that a worker finished before the watch's Network.enable reached it has no
  // events: the worker's timing entries tell of it (of each address, as many ends as the
  // entries hold beyond the requests the watch knows of).
  static const QJsonObject names{
      {"expression", "performance.getEntriesByType('resource').map(e => e.name)"},
      {"returnByValue", true}};
  FDevTools->Post(QStringLiteral("Runtime.evaluate"), names, sessionId,
                  [watch = QPointer<TNetworkWatch>(this), sessionId](const QJsonObject& result) {
                    if (!watch || !watch->FWorkers.contains(sessionId)) return;
                    QHash<QString, int> finished;
                    for (const QJsonValue name : result.value(QStringLiteral("result"))
                                                     .toObject()
                                                     .value(QStringLiteral("value"))
                                                     .toArray())
                      ++finished[RequestKey(QUrl(name.toString()))];
                    for (auto it = finished.cbegin(); it != finished.cend(); ++it)
                      for (int& known = watch->FWorkerKnown[sessionId + ' ' + it.key()];
                           known < it.value(); ++known)
                        watch->FLedger->Ended(it.key());
                    watch->Update();
                  });
}

bool TNetworkWatch::Quiet() const { return FQuiet; }
bool TNetworkWatch::Loaded() const { return FLedger->Loaded(); }
int TNetworkWatch::SettleMs() const { return FLedger->SettleMs(); }
qint64 TNetworkWatch::MsUntilSettled() const { return FLedger->MsUntilSettled(); }
bool TNetworkWatch::LoadStalled() const { return FLedger->LoadStalled(); }
int TNetworkWatch::OpenRequests() const { return FLedger->OpenCount(); }
qint64 TNetworkWatch::StartedRequests() const { return FLedger->StartedCount(); }
QStringList TNetworkWatch::OpenUrls() const { return FLedger->OpenUrls(); }
QHash<QString, THostActivity> TNetworkWatch::HostActivity() const {
  return FLedger->HostActivity();
}
QStringList TNetworkWatch::FailedUrls() const { return FLedger->FailedUrls(); }
QStringList TNetworkWatch::PageFaults() const { return FLedger->PageFaults(); }
QString TNetworkWatch::BusyReason() const { return FLedger->BusyReason(); }
QString TNetworkWatch::RestlessReason() const { return FLedger->RestlessReason(); }
void TNetworkWatch::SetRequestBoundMs(int ms) { FLedger->SetRequestBoundMs(ms); }
int TNetworkWatch::RequestBoundMs() const { return FLedger->RequestBoundMs(); }

void TNetworkWatch::LoadStarted() {
  // The polls go on while the new document loads, so that its arrival is seen.
  FLedger->LoadStarted();
  Update();
}

void TNetworkWatch::LoadFinished() {
  FLedger->LoadFinished();
  FPollTimer.start();
  Update();
}

void TNetworkWatch::Poll() {
  if (!FPage) return;
  if (FLedger->PollAwaited()) {
    Update();
    return;
  }
  FLedger->PollSent();
  std::weak_ptr<TRequestLedger> weak = FLedger;
  QPointer<TNetworkWatch> self = this;
  // The answer may come after the watch is gone (weak ledger, guarded pointer) or from a
  // document that has been replaced since (its id says which).
  FPage->runJavaScript(PollScript(), QWebEngineScript::ApplicationWorld,
                       [self, weak](const QVariant& result) {
                         const std::shared_ptr<TRequestLedger> ledger = weak.lock();
                         if (!ledger || !self) return;
                         if (ledger->Answered(result.toMap())) self->Update();
                       });
}

void TNetworkWatch::Update() {
  const bool quiet = FLedger->Judge();
  // Keep polling while anything could still change (also while a new document loads, so
  // that its arrival is seen); a new request restarts it.
  if (!quiet && (FLedger->Loaded() || FLedger->Navigating()) && !FPollTimer.isActive())
    FPollTimer.start();
  // A restless page is still polled: its ends are taken, and a new document is seen.
  if (quiet && !FLedger->Restless()) FPollTimer.stop();
  if (!quiet && FPollTimer.isActive()) {
    const qint64 settled = FLedger->MsUntilSettled();
    if (settled > 0 && settled < FPollTimer.remainingTime()) FSettlePoll.start(settled + 1);
  }
  if (quiet != FQuiet) {
    FQuiet = quiet;
    emit QuietChanged(quiet);
  }
}

}  // namespace orv
