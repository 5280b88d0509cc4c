// The runner as a long-lived service uses it: jobs submitted one by one, cancelled while
// queued or while their page loads, each told once; real pages from the local map server.
#include "cli/capture_runner.h"

#include <QImage>
#include <QTest>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "support/map_server.h"
#include "support/test_files.h"

namespace orv::test {
namespace {

using cli::JobOutcome;
using cli::JobStatus;
using cli::TCaptureRunner;

class CaptureRunnerTest : public ::testing::Test {
 protected:
  Job MapJob(const std::string& target, const std::string& output) const {
    Job job;
    job.mapUrl = QStringLiteral("http://127.0.0.1:%1%2")
                     .arg(server.Port())
                     .arg(QString::fromStdString(target))
                     .toStdString();
    job.width = 320;
    job.height = 240;
    job.output = (dir.path / output).string();
    job.readiness.timeoutSeconds = 60;
    job.retries = 0;
    return job;
  }
  bool WaitFor(const std::function<bool()>& what) { return QTest::qWaitFor(what, 120000); }

  MapServer server;
  TempDir dir;
  std::map<TCaptureRunner::JobId, std::vector<JobOutcome>> told;
  TCaptureRunner::OutcomeFn Tell(TCaptureRunner::JobId* id) {
    return [this, id](const JobOutcome& o) { told[*id].push_back(o); };
  }
};

TEST_F(CaptureRunnerTest, CancelledJobsAreToldOnceAndTheNextOneRuns) {
  TCaptureRunner runner(1);
  int freed = 0, finished = 0;
  QObject::connect(&runner, &TCaptureRunner::PageFreed, [&] { ++freed; });
  QObject::connect(&runner, &TCaptureRunner::Finished, [&] { ++finished; });
  TCaptureRunner::JobId stuck = 0, queued = 0, last = 0;
  stuck = runner.Submit(MapJob("/neverloads", "stuck.png"), Tell(&stuck));
  queued = runner.Submit(MapJob("/maps?q=a&z=3", "queued.png"), Tell(&queued));
  last = runner.Submit(MapJob("/maps?q=b&z=3", "last.png"), Tell(&last));
  EXPECT_EQ(runner.Queued(), 3u);
  ASSERT_TRUE(WaitFor([&] { return runner.PagesAtWork() == 1; }));
  EXPECT_EQ(runner.Queued(), 2u);

  // Queued: leaves the queue and is told before Cancel returns.
  runner.Cancel(queued);
  ASSERT_EQ(told[queued].size(), 1u);
  EXPECT_EQ(told[queued][0].kind, cli::FailureKind::Stopped);
  EXPECT_EQ(told[queued][0].tries, 0);
  EXPECT_EQ(runner.Queued(), 1u);

  // Running (its page never loads): stopped, told once its try has ended, page freed.
  ASSERT_TRUE(WaitFor([&] { return server.TilesAnswered() > 0; }));
  runner.Cancel(stuck);
  ASSERT_TRUE(WaitFor([&] { return !told[stuck].empty(); }));
  EXPECT_EQ(told[stuck][0].status, JobStatus::Failed);
  EXPECT_EQ(told[stuck][0].kind, cli::FailureKind::Stopped);

  ASSERT_TRUE(WaitFor([&] { return !told[last].empty(); }));
  EXPECT_EQ(told[last][0].status, JobStatus::Written) << told[last][0].message;
  EXPECT_EQ(QImage(QString::fromStdString((dir.path / "last.png").string())).size(),
            QSize(320, 240));
  EXPECT_FALSE(fs::exists(dir.path / "stuck.png"));
  EXPECT_FALSE(fs::exists(dir.path / "queued.png"));
  EXPECT_FALSE(server.Requests().filter("q=a").size() > 0);

  // Cancelling what has ended, or twice, changes nothing.
  runner.Cancel(stuck);
  runner.Cancel(last);
  for (const auto& [id, outcomes] : told) EXPECT_EQ(outcomes.size(), 1u) << id;
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(runner.Running());
  EXPECT_EQ(runner.PagesAtWork(), 0);

  // The runner takes more jobs after it has gone idle.
  TCaptureRunner::JobId later = 0;
  later = runner.Submit(MapJob("/maps?q=c&z=3", "later.png"), Tell(&later));
  ASSERT_TRUE(WaitFor([&] { return !told[later].empty(); }));
  EXPECT_EQ(told[later][0].status, JobStatus::Written) << told[later][0].message;
  EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace orv::test
