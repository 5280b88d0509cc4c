#include <gtest/gtest.h>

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
