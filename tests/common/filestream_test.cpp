#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "common/errors.h"
#include "common/filestream.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace orv;

using orv::test::ReadAll;
using orv::test::TempDir;
using orv::test::WriteAll;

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
    EXPECT_EQ(e.Message(), "Cannot write file \"" + target.string() + "\". File too large");
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(ReadAll(target), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Another user's link in a shared (sticky, world-writable) folder would turn a save onto a
// file of ours: it is refused, as the kernel refuses it. A link of our own there, or of the
// folder's owner, is followed.
TEST(SafeFileStream, LinksInASharedFolderAreFollowedOnlyAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  const fs::path shared = dir.path / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  const fs::path victim = dir.path / "victim.txt";
  std::ofstream(victim) << "mine";
  const auto save = [](const fs::path& name) {
    TSafeFileStream s(name.string());
    s.WriteBuffer("picture", 7);
    s.Commit();
  };
  const auto plant = [&](const std::string& name, uid_t owner) {
    fs::create_symlink(victim, shared / name);
    EXPECT_EQ(::lchown((shared / name).c_str(), owner, owner), 0);
    return shared / name;
  };

  const uid_t nobody = 65534;
  const fs::path planted = plant("out.png", nobody);
  try {
    save(planted);
    ADD_FAILURE() << "another user's link was followed";
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find("another user"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ReadAll(victim), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);

  // The folder's owner may link, and so may we.
  ASSERT_EQ(::chown(shared.c_str(), nobody, nobody), 0);
  save(planted);
  EXPECT_EQ(ReadAll(victim), "picture");
  std::ofstream(victim) << "mine";
  ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
  save(plant("own.png", 0));
  EXPECT_EQ(ReadAll(victim), "picture");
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
    EXPECT_FALSE(IsTemporaryFileName(entry.path().filename().string())) << entry.path();
}

namespace {

void Save(const fs::path& name, const std::string& text) {
  TSafeFileStream s(name.string());
  s.WriteBuffer(text.data(), text.size());
  s.Commit();
}

// A small file system of its own that really fills up; only root may mount one.
struct SmallFileSystem {
  TempDir dir;
  bool mounted = false;
  explicit SmallFileSystem(const char* size) {
    const std::string options = std::string("size=") + size;
    mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
  }
};

// Runs `work` in a child process as the user nobody (65534), as root only. Returns the
// child's message ("" when `work` raised nothing).
constexpr uid_t kNobody = 65534;
std::string AsNobody(const std::function<void()>& work) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string message;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      message = "setuid failed";
    } else {
      try {
        work();
      } catch (const Exception& e) {
        message = e.Message();
      }
    }
    (void)!::write(pipeFds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return message;
}

}  // namespace

// The same rule for a link that stands for a folder on the way to the file: another user's
// link in a shared folder must not turn root's save into a private folder. It holds for the
// folder a link lies in, also one reached through a link of its own.
TEST(SafeFileStream, FolderLinksInASharedFolderAreFollowedOnlyAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kOther = 65534;
  enum Way {
    Direct,        // shared/sub -> private
    Relative,      // shared/sub -> ../private
    Chain,         // shared/sub (root's) -> shared/hop -> private
    BelowAFolder,  // shared/plain/sub -> private, plain a root folder of 0755
    ThroughALink,  // mine -> shared (root's link), then shared/sub -> private
  };
  const struct {
    const char* what;
    unsigned folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    Way way;
    bool followed;
  } cases[] = {
      {"another user's link in a shared folder", 01777, kRoot, kOther, Direct, false},
      {"the same, its target relative", 01777, kRoot, kOther, Relative, false},
      {"our own link", 01777, kRoot, kRoot, Direct, true},
      {"the folder owner's link", 01777, kOther, kOther, Direct, true},
      {"a folder that is not sticky", 0777, kRoot, kOther, Direct, true},
      {"a sticky folder that only its owner may write", 01755, kRoot, kOther, Direct, true},
      {"our link on to another user's", 01777, kRoot, kOther, Chain, false},
      {"a link in a plain folder inside the shared one", 01777, kRoot, kOther, BelowAFolder, true},
      {"the shared folder reached through a link", 01777, kRoot, kOther, ThroughALink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path secret = dir.path / "private";
    fs::create_directory(secret);
    fs::permissions(secret, fs::perms(0700));
    WriteAll(secret / "x.png", "secret");
    fs::permissions(secret / "x.png", fs::perms(0600));
    const fs::path shared = dir.path / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    const auto plant = [](const fs::path& target, const fs::path& link, uid_t owner) {
      fs::create_symlink(target, link);
      ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    };

    fs::path folder = shared / "sub";  // the link that stands for a folder
    fs::path name = folder / "x.png";  // the name saved to
    switch (c.way) {
      case Direct:
        plant(secret, folder, c.linkOwner);
        break;
      case Relative:
        plant("../private", folder, c.linkOwner);
        break;
      case Chain:
        plant(secret, shared / "hop", c.linkOwner);
        plant(shared / "hop", folder, kRoot);
        break;
      case BelowAFolder:
        fs::create_directory(shared / "plain");
        folder = shared / "plain" / "sub";
        name = folder / "x.png";
        plant(secret, folder, c.linkOwner);
        break;
      case ThroughALink:
        plant(secret, folder, c.linkOwner);
        plant(shared, dir.path / "mine", kRoot);
        name = dir.path / "mine" / "sub" / "x.png";
        break;
    }
    try {
      Save(name, "picture");
      EXPECT_TRUE(c.followed) << "another user's link was followed";
    } catch (const EFCreateError& e) {
      EXPECT_FALSE(c.followed) << e.Message();
      EXPECT_NE(e.Message().find("another user"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(name.string()), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadAll(secret / "x.png"), c.followed ? "picture" : "secret");
    EXPECT_EQ(std::distance(fs::directory_iterator(secret), fs::directory_iterator()), 1);
  }
}

// A full disk: the message names the file and the system's reason, and the old file stays.
TEST(SafeFileStream, FullDiskNamesTheReasonAndKeepsTheOldFile) {
  SmallFileSystem small("64k");
  if (!small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root (the file size limit case runs)";
  const fs::path target = small.dir.path / "map.bmp";
  const std::string old(8000, 'o');
  Save(target, old);
  try {
    Save(target, std::string(200 * 1024, 'n'));
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot write file \"" + target.string() + "\". No space left on device");
  }
  EXPECT_EQ(ReadAll(target), old);
  EXPECT_EQ(small.dir.Count(), 1u);
}

// The temporary name does not grow with the target's: a name of up to 255 bytes saves.
TEST(SafeFileStream, NamesUpToTheSystemsLimitSave) {
  const struct {
    size_t length;
    bool saves;
  } cases[] = {{5, true}, {200, true}, {243, true}, {250, true}, {255, true}, {256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    const fs::path target = dir.path / (std::string(c.length - 4, 'n') + ".png");
    try {
      Save(target, "picture");
      EXPECT_TRUE(c.saves);
      EXPECT_EQ(ReadAll(target), "picture");
    } catch (const Exception& e) {
      EXPECT_FALSE(c.saves) << e.Message();
      EXPECT_NE(e.Message().find("File name too long"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(dir.Count(), c.saves ? 1u : 0u);
  }
}

// What a crash left behind is removed when a save comes to the folder: only our own
// temporary files (by their name), only plain files of this user, only when nobody has
// written to them for a day.
TEST(SafeFileStream, StaleTemporariesOfOursAreRemoved) {
  enum Kind { File, Folder, OtherUsersFile };
  const struct {
    const char* name;
    int hoursOld;
    Kind kind;
    bool removed;
  } cases[] = {
      {".orvtmp-0123abcd", 25, File, true},
      {".orvtmp-0123abcd", 23, File, false},
      {".orvtmp-0123ABCD", 48, File, false},
      {".orvtmp-0123abc", 48, File, false},
      {".orvtmp-0123abcde", 48, File, false},
      {"x.orvtmp-0123abcd", 48, File, false},
      {"map.png.tmp-0123abcd", 48, File, false},
      {".orvtmp-0123abcd", 48, Folder, false},
      {".orvtmp-0123abcd", 48, OtherUsersFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.hoursOld) + "h kind " +
                 std::to_string(c.kind));
    if (c.kind == OtherUsersFile && ::geteuid() != 0) continue;  // only root can make one
    TempDir dir;
    const fs::path left = dir.path / c.name;
    if (c.kind == Folder) {
      fs::create_directory(left);
    } else {
      WriteAll(left, "half a picture");
    }
    if (c.kind == OtherUsersFile) {
      ASSERT_EQ(::chown(left.c_str(), kNobody, kNobody), 0);
    }
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(c.hoursOld));
    Save(dir.path / "map.png", "picture");
    EXPECT_EQ(fs::exists(left), !c.removed);
    EXPECT_EQ(ReadAll(dir.path / "map.png"), "picture");
  }
}

// Another user's file replaced by root keeps its owner, group and mode.
TEST(SafeFileStream, RootKeepsTheOwnerOfAReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can replace another user's file";
  TempDir dir;
  const fs::path target = dir.path / "theirs.png";
  WriteAll(target, "old");
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  Save(target, "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(target), "new");
}

// Folders that another user sees differently: a drop box (0733) where the file can be put
// but the folder not opened for its sync, which is no failure; and a folder that cannot be
// written around a file that can, which is refused with a message naming the cause.
TEST(SafeFileStream, FoldersThatCannotBeReadOrWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::permissions(dir.path, fs::perms(0755));
  const fs::path drop = dir.path / "drop";
  fs::create_directory(drop);
  fs::permissions(drop, fs::perms(0733));
  EXPECT_EQ(AsNobody([&] { Save(drop / "letter.png", "for you"); }), "");
  EXPECT_EQ(ReadAll(drop / "letter.png"), "for you");

  const fs::path locked = dir.path / "locked";
  fs::create_directory(locked);
  const fs::path file = locked / "mine.png";
  WriteAll(file, "old");
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  const std::string message = AsNobody([&] { Save(file, "new"); });
  EXPECT_EQ(message, "Cannot save file \"" + file.string() + "\": its folder \"" + locked.string() +
                         "\" cannot be written (Permission denied). A file is replaced only "
                         "through a new file beside it, so that a failed save never damages "
                         "it; save into a folder that can be written");
  EXPECT_EQ(ReadAll(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}
