#include "mapview/request_ledger.h"

#include <algorithm>
#include <iterator>

namespace orv {

namespace {
// A poll unanswered for this long is taken as lost.
constexpr qint64 kPollLostMs = 1000;
// Animation frames the page must have run since its last activity: a main thread that is
// busy (drawing a large map, parsing tiles) runs none, so quiet also means "idle".
constexpr int kIdleFrames = 3;
// The page's main thread must have answered a poll this recently: a long task (a large
// map drawing its frame, after which it asks for more tiles) is reported only once it has
// ended, and meanwhile the polls go unanswered.
constexpr qint64 kAnsweredWithinMs = 250;
}  // namespace

QString RequestKey(const QUrl& url) {
  return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

TRequestLedger::TRequestLedger(TLedgerClock clock, int settleMs)
    : FClock(std::move(clock)), FSettleMs(settleMs) {
  // Until the page says otherwise, everything happened when the watch began.
  const qint64 now = Now();
  FLastAnswer = FLastActivity = FLastEnd = FLastProgress = now;
}

void TRequestLedger::Touch(Activity kind, qint64 at) {
  FLastActivity = std::max(FLastActivity, at < 0 ? Now() : std::min(at, Now()));
  FFramesAtActivity = FFrames;
  FLastKind = kind;
}

void TRequestLedger::Progress() {
  FLastProgress = Now();
  FRestless = false;
  FRestlessReason.clear();
}

void TRequestLedger::Attached(bool loaded) {
  FLoaded = loaded;
  Touch();
}

void TRequestLedger::LoadStarted() {
  // Until the new document commits, the old one goes on and may still start requests; the
  // first poll answer from the new document drops what the old one left open.
  FLoaded = false;
  FNavigating = true;
  FLoadStartedWall = FClock.wall();
  Touch();
  Progress();
}

void TRequestLedger::LoadFinished() {
  FLoaded = true;
  FNavigating = false;
  Touch();
  Progress();
}

void TRequestLedger::Started(const QString& key) {
  if (auto due = FContinuationsDue.find(key); due != FContinuationsDue.end()) {
    if (--*due == 0) FContinuationsDue.erase(due);
    Touch();
    return;
  }
  if (FOpen.isEmpty()) FLastEnd = Now();  // the wait for ends starts with the first
  FOpen[key].append({FClock.wall(), Now()});
  ++FStartedCount;
  if (!FStarted.contains(key)) Progress();
  FStarted.insert(key);
  Touch();
}

QString TRequestLedger::FirstAddress(const QString& key) const {
  // Each address names the first of its chain, so one look suffices.
  return FRedirectedFrom.value(key, key);
}

void TRequestLedger::Redirected(const QString& from, const QString& to) {
  const QString first = FirstAddress(from);
  if (first != to) FRedirectedFrom.insert(to, first);
  // The request is counted under its first address: a start under `to` seen already is its
  // continuation (dropped when the first start was seen, else counted there); a start
  // under `to` still to come will be.
  auto open = FOpen.find(to);
  if (open == FOpen.end()) {
    ++FContinuationsDue[to];
  } else {
    const Start start = open->takeLast();
    if (open->isEmpty()) FOpen.erase(open);
    if (!FStarted.contains(first)) {
      FOpen[first].append(start);
      FStarted.insert(first);
    } else {
      --FStartedCount;  // a continuation of a request counted already
    }
  }
  Touch();
}

void TRequestLedger::Ended(const QString& key, qint64 at) {
  auto it = FOpen.find(key);
  if (it == FOpen.end()) it = FOpen.find(FirstAddress(key));
  if (it == FOpen.end()) return;
  // Not before it started (as far as the ledger knows): the settle counts from its end.
  const qint64 when = at < 0 ? Now() : std::clamp(at, it->first().elapsed, Now());
  HostEnded(it.key());
  it->removeFirst();
  if (it->isEmpty()) FOpen.erase(it);
  FLastEnd = std::max(FLastEnd, when);
  Touch(Activity::Network, when);
}

void TRequestLedger::NewDocument(const QString& id, qint64 created) {
  FDocumentId = id;
  FRedirectedFrom.clear();
  FContinuationsDue.clear();
  for (auto it = FOpen.begin(); it != FOpen.end();) {
    if (it->removeIf([created](const Start& s) { return s.wall < created; }) > 0)
      HostEnded(it.key());
    it = it->isEmpty() ? FOpen.erase(it) : std::next(it);
  }
  FFailed.clear();
  FFaults.clear();
  FIncompleteSince.clear();
  FFrames = 0;
  FLastEnd = Now();
  Touch();
  Progress();
}

bool TRequestLedger::PollAwaited() const {
  return FPollPending && Now() - FPollSentAt < kPollLostMs;
}

void TRequestLedger::PollSent() {
  FPollPending = true;
  FPollSentAt = Now();
}

bool TRequestLedger::Answered(const QVariantMap& answer) {
  FPollPending = false;
  const qint64 previousAnswer = FLastAnswer;
  FLastAnswer = Now();
  if (answer.isEmpty()) return false;
  const QString id = answer.value(QStringLiteral("id")).toString();
  const qint64 created = answer.value(QStringLiteral("created")).toLongLong();
  if (id != FDocumentId && created >= FDocumentCreated) {
    FDocumentCreated = created;
    NewDocument(id, created);
  }
  // Ends from any document count: each address is matched with its own start. When each
  // ended is told on the top document's clock, as is the answer's own time: the settle
  // counts from the end itself, not from the poll that brought the news (up to a poll's
  // interval and the way back later). The answer's way back is not known, so an end seen
  // this way is still taken as later than it was, never earlier. And no earlier than the
  // answer before: a page whose main thread was busy may have taken the end in only since.
  const QVariantList ended = answer.value(QStringLiteral("ended")).toList();
  const QVariantList endedAt = answer.value(QStringLiteral("endedAt")).toList();
  const double pageNow = answer.value(QStringLiteral("now"), -1.0).toDouble();
  for (qsizetype i = 0; i < ended.size(); ++i) {
    qint64 at = -1;
    if (pageNow >= 0 && i < endedAt.size() && endedAt[i].toDouble() > 0)
      at = std::max(previousAnswer, FLastAnswer - static_cast<qint64>(std::max(
                                                      0.0, pageNow - endedAt[i].toDouble())));
    Ended(RequestKey(QUrl(ended[i].toString())), at);
  }
  if (id == FDocumentId) Polled(answer);
  return true;
}

void TRequestLedger::Polled(const QVariantMap& answer) {
  const qint64 now = Now();
  FFrames = answer.value(QStringLiteral("frames")).toLongLong();
  const double sinceLongTask = answer.value(QStringLiteral("sinceLongTask"), -1).toDouble();
  if (sinceLongTask >= 0 && now - static_cast<qint64>(sinceLongTask) > FLastActivity)
    Touch(Activity::Script);
  QSet<QString> pending;
  for (const QVariant& url : answer.value(QStringLiteral("pending")).toList())
    pending.insert(RequestKey(QUrl(url.toString())));
  const qsizetype incomplete = FIncompleteSince.size();
  FIncompleteSince.removeIf([&](auto it) { return !pending.contains(it.key()); });
  if (FIncompleteSince.size() != incomplete) FLastEnd = now;
  for (const QString& key : pending)
    if (!FIncompleteSince.contains(key)) FIncompleteSince.insert(key, now);
  for (const QVariant& fault : answer.value(QStringLiteral("faults")).toList())
    FFaults.append(fault.toString());
}

// A request or image that started `since` and has not finished is given up on once the
// bound has passed, and as long again since anything else finished: a large map's requests
// wait their turn in the engine (a few at a time to each server), and none is given up on
// while the ones before it are still coming in. Judged as of the page's last answer, which
// brought the ends up to then: a page too busy to answer may have finished more than we know.
bool TRequestLedger::GivenUp(qint64 since) const {
  return FLastAnswer - since >= FRequestBoundMs && FLastAnswer - FLastEnd >= FRequestBoundMs;
}

// Requests and images past the bound count as failed and no longer hold the page back.
void TRequestLedger::Expire() {
  for (auto it = FOpen.begin(); it != FOpen.end();) {
    const qsizetype before = it->size();
    it->removeIf([&](const Start& s) { return GivenUp(s.elapsed); });
    if (it->size() != before) HostEnded(it.key());
    if (it->size() != before && !FFailed.contains(it.key())) FFailed.append(it.key());
    it = it->isEmpty() ? FOpen.erase(it) : std::next(it);
  }
  for (auto it = FIncompleteSince.cbegin(); it != FIncompleteSince.cend(); ++it)
    if (GivenUp(it.value()) && FStarted.contains(it.key()) && !FFailed.contains(it.key()))
      FFailed.append(it.key());
}

// An image the page asked for that has not arrived; one never asked for (a lazy image out
// of view) holds nothing back.
bool TRequestLedger::ImagesWaiting() const {
  for (auto it = FIncompleteSince.cbegin(); it != FIncompleteSince.cend(); ++it)
    if (!GivenUp(it.value()) && FStarted.contains(it.key())) return true;
  return false;
}

bool TRequestLedger::Idle() const {
  const qint64 now = Now();
  return now - FLastActivity >= FSettleMs && FFrames - FFramesAtActivity >= kIdleFrames &&
         now - FLastAnswer < kAnsweredWithinMs;
}

// The page still answers, but has asked for nothing new within the bound on a request: the
// longest a map's part is waited for, so no longer than that for the whole map.
bool TRequestLedger::Unchanging() const {
  const qint64 now = Now();
  return now - FLastProgress >= FRequestBoundMs && now - FLastAnswer < kAnsweredWithinMs;
}

bool TRequestLedger::Judge() {
  Expire();
  const bool settled = (FLoaded || LoadStalled()) && OpenCount() == 0 && !ImagesWaiting();
  if (settled && !FRestless && !Idle() && Unchanging()) {
    FRestlessReason = BusyReason();
    FRestless = true;
  }
  // A page judged restless stays quiet while it only repeats itself (its requests of
  // addresses seen before come and go); anything new makes it busy again (Progress()).
  return (settled && Idle()) || (FRestless && FLoaded);
}

qint64 TRequestLedger::MsUntilSettled() const {
  const bool settled = (FLoaded || LoadStalled()) && OpenCount() == 0 && !ImagesWaiting();
  if (!settled || FFrames - FFramesAtActivity < kIdleFrames) return -1;
  return std::max<qint64>(0, FSettleMs - (Now() - FLastActivity));
}

bool TRequestLedger::LoadStalled() const {
  // The load event waits for every image of the document, also one that never arrives.
  return !FLoaded && FNavigating && !FDocumentId.isEmpty() &&
         FDocumentCreated >= FLoadStartedWall && !FFailed.isEmpty();
}

int TRequestLedger::OpenCount() const {
  int n = 0;
  for (const QList<Start>& starts : FOpen) n += static_cast<int>(starts.size());
  return n;
}

QStringList TRequestLedger::OpenUrls() const {
  QStringList urls;
  for (auto it = FOpen.cbegin(); it != FOpen.cend(); ++it) urls << it.key();
  return urls;
}

QHash<QString, THostActivity> TRequestLedger::HostActivity() const {
  QHash<QString, THostActivity> hosts;
  const qint64 now = Now();
  for (auto it = FHostLastEnd.cbegin(); it != FHostLastEnd.cend(); ++it)
    hosts[it.key()].msSinceLastEnd = std::max<qint64>(now - it.value(), 0);
  for (auto it = FOpen.cbegin(); it != FOpen.cend(); ++it)
    hosts[QUrl(it.key()).host()].open += static_cast<int>(it->size());
  return hosts;
}

QString TRequestLedger::BusyReason() const {
  if (OpenCount() > 0) return tr("%n request(s) still open", "", OpenCount());
  if (ImagesWaiting()) return tr("images still arriving");
  // A main thread that never comes back to answer a poll runs a script that does not end
  // (an endless loop); what it did last before that says nothing.
  if (FPollPending && Now() - FLastAnswer >= kPollLostMs)
    return tr("its scripts kept running without a pause");
  if (FLastKind == Activity::Script || FFrames == FFramesAtActivity)
    return tr("its scripts kept the page busy");
  return tr("it kept starting requests");
}

void TRequestLedger::SetRequestBoundMs(int ms) { FRequestBoundMs = std::max(1, ms); }

}  // namespace orv
