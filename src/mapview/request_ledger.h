// The network watch's bookkeeping, apart from the engine: which of the page's requests are
// open (by address, each start with its times), which ended, which did not finish within
// the request bound, which document the polls come from (a later load's document replaces
// the former one's open requests), and from all that whether the page is quiet or restless,
// and why not, in words. TNetworkWatch (network_watch.h) feeds it from the engine: request
// starts from its interceptor, ends from timing entries and the workers' protocol events,
// the polls' answers, the load events. Time comes from an injected clock, so that every rule
// can be tried without waiting. Qt Core only.
#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>

namespace orv {

// The address under which a request is counted: its start (the interceptor, a worker's
// events) and its end (a timing entry) must name it alike, fragment aside.
QString RequestKey(const QUrl& url);

// Milliseconds: `elapsed` on a clock that never steps (for every wait and bound), `wall`
// since the epoch (to compare with when the page says its document was created).
struct TLedgerClock {
  std::function<qint64()> elapsed;
  std::function<qint64()> wall;
};

// A page's use of one host: its requests open now, and how long ago its last one ended
// (-1: none yet).
struct THostActivity {
  int open = 0;
  qint64 msSinceLastEnd = -1;
};

class TRequestLedger {
  Q_DECLARE_TR_FUNCTIONS(TRequestLedger)
 public:
  TRequestLedger(TLedgerClock clock, int settleMs);

  // What the engine reports.
  // The watch is attached to a page that shows a document already (`loaded`) or none yet.
  void Attached(bool loaded);
  void LoadStarted();
  void LoadFinished();
  void Started(const QString& key);
  // An end without a start seen for its address is not ours to count. `at`: when it ended
  // on the steady clock, if known to be earlier than now. An end under an address that a
  // redirect led to ends the request under its first address, and the other way round.
  void Ended(const QString& key, qint64 at = -1);
  // The request of `from` goes on under `to` (an HTTP redirect): one request, although the
  // interceptor sees a start under each address, in either order with this news, and its
  // end is told under either (a timing entry names the first, a worker's events the last).
  void Redirected(const QString& from, const QString& to);
  // A poll of the page is on its way and has not been lost: an answer that never comes (its
  // document went away) must not stop the polling.
  bool PollAwaited() const;
  void PollSent();
  // The poll's answer (the collector's id and creation time, the addresses that ended and
  // when, the page's time then, the images not complete, animation frames run, time since
  // the last long task, WebGL faults).
  // False for an empty answer: a document without the collector (about:blank), nothing to
  // judge.
  bool Answered(const QVariantMap& answer);

  // Gives up on what passed the bound, judges whether the page is restless, and says whether
  // it is quiet now.
  bool Judge();
  // When only time stands between the page and quiet (nothing open, nothing waiting, frames
  // run since): the milliseconds until its settle time is over; otherwise -1. A poll then
  // shows the page quiet without waiting for the next regular one.
  qint64 MsUntilSettled() const;

  bool Loaded() const { return FLoaded; }
  bool Navigating() const { return FNavigating; }
  bool Restless() const { return FRestless; }
  bool LoadStalled() const;
  int OpenCount() const;
  // Requests seen starting since the ledger began (a redirect's continuation not again).
  qint64 StartedCount() const { return FStartedCount; }
  QStringList OpenUrls() const;
  // Per host the page has asked anything of (an end seen, or given up on, or dropped with
  // its document counts as its end then).
  QHash<QString, THostActivity> HostActivity() const;
  QStringList FailedUrls() const { return FFailed; }
  QStringList PageFaults() const { return FFaults; }
  QString BusyReason() const;
  QString RestlessReason() const { return FRestless ? FRestlessReason : QString(); }
  int SettleMs() const { return FSettleMs; }
  void SetRequestBoundMs(int ms);
  int RequestBoundMs() const { return static_cast<int>(FRequestBoundMs); }

 private:
  struct Start {
    qint64 wall;     // on the wall clock, to compare with a document's creation
    qint64 elapsed;  // on the steady clock
  };
  // What last kept the page from being quiet, for a message.
  enum class Activity { Network, Script };

  qint64 Now() const { return FClock.elapsed(); }
  // Something happened at `at` (now when -1); the last activity never moves back.
  void Touch(Activity kind = Activity::Network, qint64 at = -1);
  void Progress();
  // The first address of the request that goes on under `key`.
  QString FirstAddress(const QString& key) const;
  void NewDocument(const QString& id, qint64 created);
  bool GivenUp(qint64 since) const;
  void Expire();
  bool ImagesWaiting() const;
  void Polled(const QVariantMap& answer);
  bool Idle() const;
  bool Unchanging() const;

  TLedgerClock FClock;
  int FSettleMs;
  qint64 FRequestBoundMs = 15000;
  // The document the polls last came from: its id (our generation token) and when it was
  // created. Requests that started before the current document was created belong to the
  // one it replaced, which can no longer report their ends.
  QString FDocumentId;
  qint64 FDocumentCreated = 0;
  bool FLoaded = false;
  bool FNavigating = false;
  qint64 FLoadStartedWall = 0;
  bool FPollPending = false;
  qint64 FPollSentAt = 0;
  qint64 FLastAnswer;  // when the page last answered a poll
  // The open requests by address, every address seen starting, and what did not finish
  // within the bound (in the order it was given up on).
  QHash<QString, QList<Start>> FOpen;
  // By host, when the ledger last saw one of its requests end.
  QHash<QString, qint64> FHostLastEnd;
  void HostEnded(const QString& key) { FHostLastEnd.insert(QUrl(key).host(), Now()); }
  QSet<QString> FStarted;
  qint64 FStartedCount = 0;
  // Of each address a redirect led to, the first address of its request; and how many
  // redirects to it were told whose start under it has not been seen yet (that start
  // continues a request already counted).
  QHash<QString, QString> FRedirectedFrom;
  QHash<QString, int> FContinuationsDue;
  QStringList FFailed;
  // Images of the document that are not complete, since when.
  QHash<QString, qint64> FIncompleteSince;
  QStringList FFaults;
  qint64 FLastActivity;
  qint64 FLastEnd;     // when a request or image last finished
  qint64 FFrames = 0;  // animation frames the document has run
  qint64 FFramesAtActivity = 0;
  Activity FLastKind = Activity::Network;
  // When the page last asked for something it had not asked for before (or loaded): what it
  // does after that without ever resting is taken as its way of being, not as its map still
  // arriving. Once judged so, it stays so until the page asks for something new.
  qint64 FLastProgress;
  bool FRestless = false;
  QString FRestlessReason;
};

}  // namespace orv
