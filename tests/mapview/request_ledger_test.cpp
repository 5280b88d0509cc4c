// The network watch's ledger on a clock of the test's own: when a page counts as quiet,
// what holds it back and in which words, requests given up on after the bound, a later
// document replacing the former one, and pages that never rest. The page's side is played
// by the fixture: it answers the polls (every 50 ms, as the watch sends them) the way the
// collector script does.
#include "mapview/request_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace orv;

namespace {

constexpr int kSettleMs = 500;
constexpr int kBoundMs = 3000;
constexpr int kPollMs = 50;

QString Url(const char* path) { return QStringLiteral("http://127.0.0.1:8000") + path; }

QVariantList List(const QStringList& items) {
  QVariantList list;
  for (const QString& item : items) list << item;
  return list;
}

// A page and the ledger that watches it.
struct FakePage {
  FakePage() { ledger.SetRequestBoundMs(kBoundMs); }

  qint64 now = 0;                   // the steady clock
  qint64 wall = 1'700'000'000'000;  // the wall clock
  TRequestLedger ledger{{[this] { return now; }, [this] { return wall; }}, kSettleMs};

  // The page: its document, and what it does between two polls.
  QString document;
  qint64 created = 0;
  qint64 frames = 0;
  bool framesRun = true;   // its main thread runs animation frames
  bool longTasks = false;  // it has just run a long task
  bool answers = true;     // it answers the polls
  QStringList pending;     // its images not complete
  QStringList ended;       // what the next answer reports as finished
  QList<qint64> endedAt;   // and when, on the page's clock (the wall clock here); empty: untold
  QStringList faults;      // what the next answer reports about WebGL
  // Something the page does at a time (ms on the steady clock) before that poll's answer.
  std::multimap<qint64, std::function<void()>> at;

  void Advance(qint64 ms) {
    now += ms;
    wall += ms;
  }
  QVariantMap Answer() {
    if (framesRun) frames += 3;
    QVariantMap answer{{"id", document},
                       {"created", created},
                       {"frames", frames},
                       {"ended", List(ended)},
                       {"pending", List(pending)},
                       {"faults", List(faults)},
                       {"sinceLongTask", longTasks ? 0.0 : -1.0}};
    if (!endedAt.isEmpty()) {
      QVariantList at;
      for (const qint64 ms : endedAt) at << static_cast<double>(ms);
      answer.insert("endedAt", at);
      answer.insert("now", static_cast<double>(wall));
    }
    ended.clear();
    endedAt.clear();
    faults.clear();
    return answer;
  }
  // One poll: the page acts, answers if it does, and the ledger judges.
  bool Poll() {
    Advance(kPollMs);
    if (!ledger.PollAwaited()) ledger.PollSent();  // as the watch sends them
    for (auto it = at.begin(); it != at.end() && it->first <= now; it = at.erase(it)) it->second();
    if (answers) ledger.Answered(Answer());
    return ledger.Judge();
  }
  // A load: it starts, its document is created and answers a first poll, and it finishes.
  void Load(const QString& id) {
    ledger.LoadStarted();
    Advance(10);
    document = id;
    created = wall;
    Poll();
    ledger.LoadFinished();
  }
  // Polls until `done` holds or `limitMs` has passed: how long it took, or -1.
  qint64 PollUntil(const std::function<bool(bool quiet)>& done, qint64 limitMs) {
    const qint64 from = now;
    while (now - from < limitMs)
      if (done(Poll())) return now - from;
    return -1;
  }
  qint64 QuietAfter(qint64 limitMs) {
    return PollUntil([](bool quiet) { return quiet; }, limitMs);
  }
};

// What holds a loaded page back, and what it is called. Within a limit shorter than the
// bound, so that nothing is given up on and no page is judged restless.
TEST(RequestLedger, QuietOnlyAfterTheSettleTimeWithNothingHoldingItBack) {
  struct Case {
    const char* name;
    std::function<void(FakePage&)> page;
    qint64 quietAfter;   // ms after the load finished, -1: not within the limit
    const char* reason;  // what holds it back, when it is not quiet
  };
  const Case cases[] = {
      {"nothing open", [](auto&) {}, kSettleMs, nullptr},
      {"a request open", [](auto& t) { t.ledger.Started(Url("/a")); }, -1,
       "1 request(s) still open"},
      {"one address asked for twice",
       [](auto& t) {
         t.ledger.Started(Url("/a"));
         t.ledger.Started(Url("/a"));
       },
       -1, "2 request(s) still open"},
      {"an end for an address never started (not ours to count), 200 ms on",
       [](auto& t) { t.at.emplace(t.now + 200, [&t] { t.ended << Url("/b"); }); }, kSettleMs,
       nullptr},
      {"an image loaded, not yet complete",
       [](auto& t) {
         t.ledger.Started(Url("/tile.png"));
         t.ended = {Url("/tile.png")};
         t.pending = {Url("/tile.png")};
       },
       -1, "images still arriving"},
      {"an image never asked for (lazy, out of view)",
       [](auto& t) { t.pending = {Url("/lazy.png")}; }, kSettleMs, nullptr},
      {"a main thread that runs no frames", [](auto& t) { t.framesRun = false; }, -1,
       "its scripts kept the page busy"},
      {"a long task before every poll", [](auto& t) { t.longTasks = true; }, -1,
       "its scripts kept the page busy"},
      {"a page that stops answering 200 ms on (a script that never ends)",
       [](auto& t) { t.at.emplace(t.now + 200, [&t] { t.answers = false; }); }, -1,
       "its scripts kept running without a pause"},
      {"a request that ends 300 ms on",
       [](auto& t) {
         t.ledger.Started(Url("/a"));
         t.at.emplace(t.now + 300, [&t] { t.ended << Url("/a#part"); });  // fragment aside
       },
       300 + kSettleMs, nullptr},
      {"a fetch that ends at once, 200 ms on",
       [](auto& t) {
         t.at.emplace(t.now + 200, [&t] {
           t.ledger.Started(Url("/a"));
           t.ended << Url("/a");
         });
       },
       200 + kSettleMs, nullptr},
  };
  for (const Case& c : cases) {
    FakePage t;
    t.Load(QStringLiteral("doc"));
    c.page(t);
    EXPECT_EQ(t.QuietAfter(kBoundMs - 2 * kSettleMs), c.quietAfter) << c.name;
    if (c.reason) {
      EXPECT_EQ(t.ledger.BusyReason(), c.reason) << c.name;
    }
    EXPECT_TRUE(t.ledger.FailedUrls().isEmpty()) << c.name;
    EXPECT_TRUE(t.ledger.RestlessReason().isEmpty()) << c.name;
  }
}

TEST(RequestLedger, NotQuietBeforeTheLoadHasFinished) {
  FakePage p;
  p.ledger.LoadStarted();
  p.document = "doc";
  p.created = p.wall;
  EXPECT_EQ(p.QuietAfter(kBoundMs - kPollMs), -1);
  p.ledger.LoadFinished();
  EXPECT_EQ(p.QuietAfter(kBoundMs), kSettleMs);
}

// Starts and ends meet under the address without its fragment, as the engine encodes it.
TEST(RequestLedger, RequestsAreCountedByAddress) {
  EXPECT_EQ(RequestKey(QUrl(Url("/a?x=1#part"))), Url("/a?x=1"));
  EXPECT_EQ(RequestKey(QUrl(Url("/a b/\u00e4"))), Url("/a%20b/%C3%A4"));
  FakePage p;
  p.Load("doc");
  p.ledger.Started(RequestKey(QUrl(Url("/a b"))));
  p.ledger.Started(Url("/b"));
  p.ledger.Started(Url("/b"));
  p.Poll();
  EXPECT_EQ(p.ledger.OpenCount(), 3);
  QStringList open = p.ledger.OpenUrls();
  open.sort();
  EXPECT_EQ(open, QStringList({Url("/a%20b"), Url("/b")}));
  p.ended = {Url("/b"), Url("/a%20b#part")};
  p.Poll();
  EXPECT_EQ(p.ledger.OpenUrls(), QStringList{Url("/b")});
  EXPECT_EQ(p.ledger.BusyReason(), "1 request(s) still open");
}

// By host: what is open now and how long ago the last request ended there (an end told,
// or a request given up on), for the rule of pages per host; and the starts, for progress.
TEST(RequestLedger, EachHostTellsWhatIsOpenAndWhenItsLastRequestEnded) {
  FakePage p;
  p.Load("doc");
  const QString a1 = "http://a.example/1", a2 = "http://a.example/2", b = "http://b.example/1";
  for (const QString& url : {a1, a2, b}) p.ledger.Started(url);
  EXPECT_EQ(p.ledger.StartedCount(), 3);
  EXPECT_EQ(p.ledger.HostActivity().value("a.example").open, 2);
  EXPECT_EQ(p.ledger.HostActivity().value("b.example").msSinceLastEnd, -1);
  p.ended = {a1, a2};
  p.Poll();
  p.Advance(30);
  const QHash<QString, THostActivity> afterEnds = p.ledger.HostActivity();
  EXPECT_EQ(afterEnds.value("a.example").open, 0);
  EXPECT_EQ(afterEnds.value("a.example").msSinceLastEnd, 30);
  EXPECT_EQ(afterEnds.value("b.example").open, 1);
  // Given up on after the bound: it no longer counts as open, and ended then.
  p.PollUntil([&](bool) { return !p.ledger.FailedUrls().isEmpty(); }, 2 * kBoundMs);
  EXPECT_EQ(p.ledger.HostActivity().value("b.example").open, 0);
  EXPECT_EQ(p.ledger.HostActivity().value("b.example").msSinceLastEnd, 0);
}

// A request that a redirect (301, 302, 307, 308) turns to another address is one request,
// however its starts (the interceptor sees one under each address) and the news of the
// redirect (the protocol's events) come in, and whichever address its end names (a timing
// entry the first, a worker's events the last).
TEST(RequestLedger, ARequestThroughRedirectsIsOneRequest) {
  const QString a = Url("/redirect/301/tile"), b = Url("/tile"), c = Url("/redirect/302/tile");
  struct Case {
    const char* name;
    std::function<void(TRequestLedger&)> events;
    QString endsAs;  // the address its end names, 100 ms on
  };
  const Case cases[] = {
      {"301, told after both starts, ended as the first",
       [&](auto& l) {
         l.Started(a);
         l.Started(b);
         l.Redirected(a, b);
       },
       a},
      {"302, told between the starts, ended as the first",
       [&](auto& l) {
         l.Started(c);
         l.Redirected(c, b);
         l.Started(b);
       },
       c},
      {"307, told before either start, ended as the last",
       [&](auto& l) {
         l.Redirected(a, b);
         l.Started(a);
         l.Started(b);
       },
       b},
      {"308 after a 302 (a chain), ended as the first",
       [&](auto& l) {
         l.Started(c);
         l.Started(a);
         l.Redirected(c, a);
         l.Redirected(a, b);
         l.Started(b);
       },
       c},
      {"a chain ended as the last",
       [&](auto& l) {
         l.Started(c);
         l.Redirected(c, a);
         l.Started(a);
         l.Redirected(a, b);
         l.Started(b);
       },
       b},
      {"its first start not seen (before the watch), ended as the first",
       [&](auto& l) {
         l.Started(b);
         l.Redirected(a, b);
       },
       a},
      {"a redirect back to the first address",
       [&](auto& l) {
         l.Started(a);
         l.Redirected(a, b);
         l.Started(b);
         l.Redirected(b, a);
         l.Started(a);
       },
       a},
  };
  for (const Case& k : cases) {
    FakePage t;
    t.Load(QStringLiteral("doc"));
    k.events(t.ledger);
    EXPECT_EQ(t.ledger.OpenCount(), 1) << k.name;
    t.at.emplace(t.now + 100, [&t, &k] { t.ended << k.endsAs; });
    EXPECT_EQ(t.QuietAfter(kBoundMs - 2 * kSettleMs), 100 + kSettleMs) << k.name;
    EXPECT_TRUE(t.ledger.FailedUrls().isEmpty()) << k.name;
  }

  // The page asks for the redirect's target itself too: two requests, each ended.
  FakePage t;
  t.Load(QStringLiteral("doc"));
  t.ledger.Started(a);
  t.ledger.Started(b);
  t.ledger.Redirected(a, b);
  t.ledger.Started(b);
  EXPECT_EQ(t.ledger.OpenCount(), 2);
  t.ended = {a};
  t.Poll();
  EXPECT_EQ(t.ledger.OpenUrls(), QStringList{b});
  t.ended = {b};
  t.Poll();
  EXPECT_EQ(t.ledger.OpenCount(), 0);
}

// A request that does not finish is given up on once the bound has passed and as long
// again since anything else finished; it then counts as failed and holds nothing back.
TEST(RequestLedger, ARequestPastTheBoundCountsAsFailed) {
  struct Case {
    const char* name;
    std::function<void(FakePage&)> page;
    qint64 failedAfter;  // ms after the stalled request started
  };
  const Case cases[] = {
      {"alone", [](auto&) {}, kBoundMs},
      {"while others finish, until 2 s on",
       [](auto& t) {
         for (int i = 1; i <= 4; ++i)
           t.at.emplace(t.now + i * 500, [&t, i] {
             const QString url = Url("/other") + QString::number(i);
             t.ledger.Started(url);
             t.ended << url;
           });
       },
       2000 + kBoundMs},
      // Judged as of the page's last answer: a page too busy to answer may have finished
      // more than the ledger knows.
      {"while the page does not answer for twice the bound",
       [](auto& t) {
         t.answers = false;
         t.at.emplace(t.now + 2 * kBoundMs, [&t] { t.answers = true; });
       },
       2 * kBoundMs},
  };
  for (const Case& c : cases) {
    FakePage t;
    t.Load(QStringLiteral("doc"));
    t.ledger.Started(Url("/stalled"));
    c.page(t);
    EXPECT_EQ(t.PollUntil([&](bool) { return !t.ledger.FailedUrls().isEmpty(); }, 4 * kBoundMs),
              c.failedAfter)
        << c.name;
    EXPECT_EQ(t.ledger.FailedUrls(), QStringList{Url("/stalled")}) << c.name;
    EXPECT_EQ(t.ledger.OpenCount(), 0) << c.name;
    EXPECT_TRUE(t.Poll()) << c.name;
    // Its end, should it come after all, changes nothing.
    t.ended = {Url("/stalled")};
    EXPECT_TRUE(t.Poll()) << c.name;
    EXPECT_EQ(t.ledger.FailedUrls().size(), 1) << c.name;
  }
}

// The load event waits for every image of its document: one that never arrives holds the
// load back for ever, which the ledger says once the image is given up on.
TEST(RequestLedger, ALoadHeldBackByAnImageThatNeverArrivesIsStalled) {
  FakePage p;
  p.ledger.LoadStarted();
  p.Advance(10);
  p.document = "doc";
  p.created = p.wall;
  p.ledger.Started(Url("/never.png"));
  p.pending = {Url("/never.png")};
  p.Poll();  // the document's first answer
  EXPECT_EQ(p.PollUntil([&](bool) { return p.ledger.LoadStalled(); }, 2 * kBoundMs), kBoundMs);
  EXPECT_FALSE(p.ledger.Loaded());
  EXPECT_TRUE(p.Poll());
  EXPECT_EQ(p.ledger.FailedUrls(), QStringList{Url("/never.png")});
  EXPECT_TRUE(p.ledger.RestlessReason().isEmpty());
}

// A later load's document replaces the former one: what the former left open, failed or
// reported is dropped, and a late answer of the former document does not count as the page.
TEST(RequestLedger, ALaterDocumentDropsWhatTheFormerLeft) {
  FakePage p;
  p.Load("first");
  p.ledger.Started(Url("/stalled"));
  p.PollUntil([&](bool) { return !p.ledger.FailedUrls().isEmpty(); }, 2 * kBoundMs);
  p.ledger.Started(Url("/slow"));
  p.faults = {"the page lost its WebGL context"};
  p.Poll();
  ASSERT_EQ(p.ledger.FailedUrls().size(), 1);
  ASSERT_EQ(p.ledger.PageFaults().size(), 1);

  const qint64 firstCreated = p.created;
  p.ledger.LoadStarted();
  p.Advance(10);
  const qint64 secondCreated = p.wall;
  p.Advance(10);
  // The new document's own request, started before its first answer.
  p.ledger.Started(Url("/new"));
  p.document = "second";
  p.created = secondCreated;
  p.Poll();
  EXPECT_EQ(p.ledger.OpenUrls(), QStringList{Url("/new")});
  EXPECT_TRUE(p.ledger.FailedUrls().isEmpty());
  EXPECT_TRUE(p.ledger.PageFaults().isEmpty());

  // A late answer from the first document: its images and faults are not the page's.
  EXPECT_TRUE(p.ledger.Answered({{"id", "first"},
                                 {"created", firstCreated},
                                 {"frames", 1000},
                                 {"pending", List({Url("/new")})},
                                 {"faults", List({"the page could not create a WebGL context"})}}));
  EXPECT_TRUE(p.ledger.PageFaults().isEmpty());
  EXPECT_EQ(p.ledger.BusyReason(), "1 request(s) still open");
  p.ledger.LoadFinished();
  p.ended = {Url("/new")};
  EXPECT_EQ(p.QuietAfter(kBoundMs - kSettleMs), kPollMs + kSettleMs);
  EXPECT_TRUE(p.ledger.PageFaults().isEmpty());
}

// A page that never rests counts as quiet once it has asked for nothing new for the bound,
// with what kept it busy in words; asking again for what it asked before keeps it so, and
// anything new makes it busy again.
TEST(RequestLedger, APageThatNeverRestsIsQuietAfterTheBound) {
  struct Case {
    const char* name;
    std::function<void(FakePage&)> page;
    const char* reason;
  };
  const Case cases[] = {
      {"its scripts tick", [](auto& t) { t.longTasks = true; }, "its scripts kept the page busy"},
      {"it fetches one address over and over",
       [](auto& t) {
         for (qint64 ms = 100; ms < 5 * kBoundMs; ms += 100)
           t.at.emplace(t.now + ms, [&t] {
             t.ledger.Started(Url("/poll"));
             t.ended << Url("/poll");
           });
       },
       "it kept starting requests"},
  };
  for (const Case& c : cases) {
    FakePage t;
    t.Load(QStringLiteral("doc"));
    t.ledger.Started(Url("/poll"));  // once at first
    t.ended << Url("/poll");
    c.page(t);
    EXPECT_EQ(t.QuietAfter(2 * kBoundMs), kBoundMs) << c.name;
    EXPECT_EQ(t.ledger.RestlessReason(), c.reason) << c.name;
    EXPECT_TRUE(t.ledger.Restless()) << c.name;
    // It stays quiet while it repeats itself, also with an address it asked for before open.
    t.ledger.Started(Url("/poll"));
    EXPECT_EQ(t.PollUntil([](bool quiet) { return !quiet; }, kBoundMs), -1) << c.name;
    EXPECT_EQ(t.ledger.RestlessReason(), c.reason) << c.name;
    t.ended << Url("/poll");
    // Something new: busy again, no longer restless, until the bound has passed once more.
    t.at.emplace(t.now + kPollMs, [&t] {
      t.ledger.Started(Url("/new"));
      t.ended << Url("/new");
    });
    EXPECT_FALSE(t.Poll()) << c.name;
    EXPECT_FALSE(t.ledger.Restless()) << c.name;
    EXPECT_TRUE(t.ledger.RestlessReason().isEmpty()) << c.name;
    EXPECT_EQ(t.QuietAfter(2 * kBoundMs), kBoundMs) << c.name;
    EXPECT_EQ(t.ledger.RestlessReason(), c.reason) << c.name;
  }
}

// A page that comes to rest is quiet without a restless reason, also long after the bound.
TEST(RequestLedger, APageThatRestsIsNotRestless) {
  FakePage p;
  p.Load("doc");
  p.longTasks = true;
  p.at.emplace(p.now + 2000, [&p] { p.longTasks = false; });  // the last long task at 1950
  EXPECT_EQ(p.QuietAfter(2 * kBoundMs), 1950 + kSettleMs);
  EXPECT_EQ(p.PollUntil([](bool quiet) { return !quiet; }, 2 * kBoundMs), -1);
  EXPECT_TRUE(p.ledger.RestlessReason().isEmpty());
}

// A poll whose answer never comes (its document went away) must not stop the polling.
TEST(RequestLedger, APollUnansweredForASecondIsLost) {
  FakePage p;
  p.ledger.PollSent();
  p.Advance(999);
  EXPECT_TRUE(p.ledger.PollAwaited());
  p.Advance(1);
  EXPECT_FALSE(p.ledger.PollAwaited());
  p.ledger.PollSent();
  EXPECT_TRUE(p.ledger.PollAwaited());
  EXPECT_FALSE(p.ledger.Answered({}));  // a document without the collector
  EXPECT_FALSE(p.ledger.PollAwaited());
}

}  // namespace

// The watch polls as the settle time ends: the ledger tells how long that is when time is
// all that holds the page back, and not while anything else does.
TEST(RequestLedger, TheTimeLeftToSettleIsToldOnlyWhenTimeAloneHoldsThePageBack) {
  FakePage t;
  t.Load(QStringLiteral("doc"));
  t.Poll();
  EXPECT_EQ(t.ledger.MsUntilSettled(), kSettleMs - kPollMs);
  t.ledger.Started(Url("/a"));
  EXPECT_EQ(t.ledger.MsUntilSettled(), -1);
  t.ended << Url("/a");
  t.Poll();
  EXPECT_EQ(t.ledger.MsUntilSettled(), kSettleMs);  // from the end, told without its time
  t.framesRun = false;
  t.Poll();
  EXPECT_EQ(t.ledger.MsUntilSettled(), kSettleMs - kPollMs);
  t.ledger.Started(Url("/b"));
  t.ended << Url("/b");
  t.Poll();  // no frames have run since that end
  EXPECT_EQ(t.ledger.MsUntilSettled(), -1);
}

// An end told with its time counts from then, within the poll that told of it: no earlier
// than the answer before (the page may have taken it in only since), nor than its start.
TEST(RequestLedger, AnEndCountsFromWhenItEndedWithinThePollThatToldOfIt) {
  struct Case {
    const char* name;
    qint64 pollsOpen;  // polls answered while the request was open
    qint64 agoMs;      // when it ended, before the answer that told of it
    qint64 untilSettled;
  };
  const Case cases[] = {
      {"ended 20 ms before the answer", 0, 20, kSettleMs - 20},
      {"told as before the answer before", 3, 120, kSettleMs - kPollMs},
      {"told as before its start", 0, 400, kSettleMs - kPollMs},
      {"told as after the answer", 0, -30, kSettleMs},
  };
  for (const Case& c : cases) {
    FakePage t;
    t.Load(QStringLiteral("doc"));
    t.Poll();
    t.ledger.Started(Url("/a"));
    for (qint64 i = 0; i < c.pollsOpen; ++i) t.Poll();
    t.ended << Url("/a");
    t.endedAt << t.wall + kPollMs - c.agoMs;  // the answer comes kPollMs on
    t.Poll();
    EXPECT_EQ(t.ledger.MsUntilSettled(), c.untilSettled) << c.name;
  }
}
