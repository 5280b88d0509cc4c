#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/errors.h"
#include "common/filestream.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace orv;

using orv::test::ReadAll;
using orv::test::TempDir;

TEST(SafeFileStream, ReplacesOnlyOnCommit) {
  TempDir dir;
  const fs::path target = dir.path / "map.png";
  std::ofstream(target) << "old";
  {
    TSafeFileStream s(target.string());
    s.WriteBuffer("new content", 11);
    EXPECT_EQ(ReadAll(target), "old");  // nothing visible before the commit
    s.Commit();
  }
  EXPECT_EQ(ReadAll(target), "new content");
  {
    TSafeFileStream s(target.string());
    s.WriteBuffer("abandoned", 9);
  }  // destroyed without commit
  EXPECT_EQ(ReadAll(target), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(SafeFileStream, MissingFolderGivesCreateError) {
  TempDir dir;
  const fs::path target = dir.path / "no-such-folder" / "map.png";
  try {
    TSafeFileStream s(target.string());
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot create file \"" + target.string() + "\". No such file or directory");
  }
}

// A real short write: the file size limit makes write(2) fail with EFBIG.
TEST(SafeFileStream, ShortWriteIsAnErrorAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path target = dir.path / "big.bin";
  const std::string old(10000, 'o');
  std::ofstream(target) << old;

  bool failed = false;
  try {
    orv::test::FileSizeLimit limit(4096);
    TSafeFileStream s(target.string());
    const std::string chunk(1000, 'n');
    for (int i = 0; i < 1000; ++i) s.WriteBuffer(chunk.data(), chunk.size());
    s.Commit();
  } catch (const EWriteError& e) {
    failed = true;
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(ReadAll(target), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Replacing a file keeps what the user set up: a link is written through to its target
// (also a chain of links, and a link whose target does not exist yet), a file's own mode
// is kept, and a new file gets 0666 less the umask.
TEST(SafeFileStream, ReplacingKeepsLinksAndPermissions) {
  TempDir dir;
  const auto save = [](const fs::path& name, const std::string& text) {
    TSafeFileStream s(name.string());
    s.WriteBuffer(text.data(), text.size());
    s.Commit();
  };
  const auto mode = [](const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
  };

  std::ofstream(dir.path / "real.png") << "old";
  fs::create_directory(dir.path / "sub");
  fs::create_symlink("../real.png", dir.path / "sub" / "link.png");
  fs::create_symlink(dir.path / "sub" / "link.png", dir.path / "chain.png");
  save(dir.path / "chain.png", "new");
  EXPECT_TRUE(fs::is_symlink(dir.path / "chain.png"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "sub" / "link.png"));
  EXPECT_EQ(ReadAll(dir.path / "real.png"), "new");

  fs::create_symlink("later.png", dir.path / "dangling.png");
  save(dir.path / "dangling.png", "made");
  EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.png"));
  EXPECT_EQ(ReadAll(dir.path / "later.png"), "made");

  fs::permissions(dir.path / "real.png", fs::perms(0600));
  save(dir.path / "real.png", "private");
  EXPECT_EQ(mode(dir.path / "real.png"), 0600u);
  fs::permissions(dir.path / "real.png", fs::perms(0664));
  save(dir.path / "real.png", "shared");
  EXPECT_EQ(mode(dir.path / "real.png"), 0664u);

  const mode_t before = ::umask(027);
  save(dir.path / "fresh.png", "x");
  ::umask(before);
  EXPECT_EQ(mode(dir.path / "fresh.png"), 0640u);
  // No temporary files left beside the pictures.
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}
