// A writer's temporary file is held while it is written: a sweep of the folder leaves it
// there, however old it looks, and takes it once its writer has been killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "common/filestream.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace orv;
using orv::test::TempDir;

namespace {

std::vector<fs::path> Temporaries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (IsTemporaryFileName(e.path().filename().string())) found.push_back(e.path());
  return found;
}

// A child process in the middle of a save into `target`: its temporary file is made and
// written to, and it waits there until it is killed (at the latest when this goes).
class WriterInAnotherProcess {
 public:
  explicit WriterInAnotherProcess(const fs::path& target) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      TSafeFileStream stream(target.string());
      stream.WriteBuffer("half a picture", 14);
      if (::write(ready[1], "w", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    FWriting = FPid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~WriterInAnotherProcess() { Kill(); }
  bool Writing() const { return FWriting; }
  void Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  bool FWriting = false;
};

TEST(Temporaries, OneBeingWrittenIsKeptAndOneOfAKilledWriterRemoved) {
  TempDir dir;
  WriterInAnotherProcess writer(dir.path / "map.png");
  ASSERT_TRUE(writer.Writing());
  const std::vector<fs::path> left = Temporaries(dir.path);
  ASSERT_EQ(left.size(), 1u);
  // A write that has not touched its file for a day (a process stopped, say) is still one.
  fs::last_write_time(left[0], fs::file_time_type::clock::now() - std::chrono::hours(25));
  RemoveStaleTemporaries(dir.path.string());
  RemoveAbandonedTemporaries(dir.path.string());
  EXPECT_TRUE(fs::exists(left[0]));

  writer.Kill();
  fs::last_write_time(left[0], fs::file_time_type::clock::now());
  RemoveStaleTemporaries(dir.path.string());  // a fresh one waits for its day
  EXPECT_TRUE(fs::exists(left[0]));
  RemoveAbandonedTemporaries(dir.path.string());
  EXPECT_EQ(dir.Count(), 0u);
}

// A save of this very process is held as well, and lands after the sweep.
TEST(Temporaries, ASaveOfThisProcessIsKept) {
  TempDir dir;
  TSafeFileStream stream((dir.path / "map.png").string());
  stream.WriteBuffer("picture", 7);
  RemoveAbandonedTemporaries(dir.path.string());
  ASSERT_EQ(Temporaries(dir.path).size(), 1u);
  stream.Commit();
  EXPECT_EQ(orv::test::ReadAll(dir.path / "map.png"), "picture");
  EXPECT_EQ(dir.Count(), 1u);
}

}  // namespace
