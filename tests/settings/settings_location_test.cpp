// Where the settings file lives, through the real rule: real folders with real permissions
// and the real environment variables, never the user's own configuration folder.
#include "settings/settings_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "settings/inifile.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace orv;
using orv::test::ReadAll;
using orv::test::TempDir;
using orv::test::WriteAll;

namespace {

// Root may write into any folder, so as root the cases run as "nobody", for whom a folder's
// permissions count as they do for an ordinary user.
constexpr uid_t kNobody = 65534;

bool RunningAsRoot() { return ::geteuid() == 0; }

// While alive, the process acts as "nobody" when it runs as root.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (!RunningAsRoot()) return;
    FSwitched = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    if (!FSwitched) ::setegid(0);
  }
  ~AsOrdinaryUser() {
    if (FSwitched && ::seteuid(0) == 0) ::setegid(0);
  }
  bool Usable() const { return FSwitched || !RunningAsRoot(); }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

 private:
  bool FSwitched = false;
};

// Hands a file or folder to the ordinary user ("nobody" when the test runs as root).
void GiveToOrdinaryUser(const fs::path& p) {
  if (RunningAsRoot()) {
    EXPECT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
  }
}

void MakeUserFolder(const fs::path& p) {
  fs::create_directories(p);
  GiveToOrdinaryUser(p);
}

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// Gives a read-only folder its write permission back so that the temporary folder can go.
struct RestoreWritable {
  fs::path folder;
  ~RestoreWritable() {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  }
};

enum class Config { kXdgSet, kXdgUnset, kXdgEmpty, kXdgRelative, kCannotBeCreated };
enum class Place { kBesideProgram, kUserFolder };

}  // namespace

TEST(SettingsLocation, BesideAWritableProgramElseInTheUsersConfigurationFolder) {
  const char* const kDefault = "[LastInfo]\nPOI=Default\n";
  const char* const kUsers = "[LastInfo]\nPOI=Users own\n";
  const struct Case {
    const char* name;
    bool programFolderWritable;
    const char* besideProgram;  // the file beside the program; nullptr: none
    const char* userFile;       // the user's file before the start; nullptr: none
    Config config;
    Place place;
    const char* startsAs;  // the user's file after the choice; nullptr: still none
  } cases[] = {
      {"writable folder, no file yet", true, nullptr, nullptr, Config::kXdgSet,
       Place::kBesideProgram, nullptr},
      {"writable folder with a file", true, kDefault, kUsers, Config::kXdgSet,
       Place::kBesideProgram, kUsers},
      {"read-only folder without a file: built-in defaults", false, nullptr, nullptr,
       Config::kXdgSet, Place::kUserFolder, nullptr},
      {"read-only folder with a file: the user starts from it", false, kDefault, nullptr,
       Config::kXdgSet, Place::kUserFolder, kDefault},
      {"read-only folder with a file: the user's file, once there, wins", false, kDefault, kUsers,
       Config::kXdgSet, Place::kUserFolder, kUsers},
      {"XDG_CONFIG_HOME unset: ~/.config", false, kDefault, nullptr, Config::kXdgUnset,
       Place::kUserFolder, kDefault},
      {"XDG_CONFIG_HOME empty: ~/.config", false, nullptr, nullptr, Config::kXdgEmpty,
       Place::kUserFolder, nullptr},
      {"XDG_CONFIG_HOME relative: ignored", false, nullptr, nullptr, Config::kXdgRelative,
       Place::kUserFolder, nullptr},
      {"configuration folder cannot be created", false, kDefault, nullptr, Config::kCannotBeCreated,
       Place::kUserFolder, nullptr},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::permissions(dir.path, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const fs::path program = dir.path / "program";
    const fs::path home = dir.path / "home";
    const fs::path xdg = dir.path / "xdg";
    MakeUserFolder(program);
    MakeUserFolder(home);
    MakeUserFolder(xdg);
    WriteAll(dir.path / "plain", "a file, not a folder");

    std::optional<std::string> xdgValue;
    fs::path configHome = home / ".config";
    switch (c.config) {
      case Config::kXdgSet:
        xdgValue = xdg.string();
        configHome = xdg;
        break;
      case Config::kXdgUnset:
        break;
      case Config::kXdgEmpty:
        xdgValue = "";
        break;
      case Config::kXdgRelative:
        xdgValue = "xdg";
        break;
      case Config::kCannotBeCreated:
        configHome = dir.path / "plain" / "config";
        xdgValue = configHome.string();
        break;
    }
    const fs::path beside = program / "orvanta.ini";
    const fs::path user = configHome / "orvanta" / "orvanta.ini";
    if (c.besideProgram) {
      WriteAll(beside, c.besideProgram);
      if (c.programFolderWritable) GiveToOrdinaryUser(beside);
    }
    if (c.userFile) {
      MakeUserFolder(user.parent_path());
      WriteAll(user, c.userFile);
      GiveToOrdinaryUser(user);
    }
    // Read-only for its owner too, and (as root) not the ordinary user's.
    if (!c.programFolderWritable) {
      if (RunningAsRoot()) {
        ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
      }
      fs::permissions(program, fs::perms::owner_write, fs::perm_options::remove);
    }
    RestoreWritable restore{program};
    ScopedEnv homeVar("HOME", home.string());
    ScopedEnv xdgVar("XDG_CONFIG_HOME", xdgValue);

    AsOrdinaryUser ordinary;
    if (!ordinary.Usable()) GTEST_SKIP() << "cannot act as an ordinary user";
    EXPECT_EQ(FolderIsWritable(program.string()), c.programFolderWritable);
    const std::string chosen = SettingsFileName((program / "orvanta").string());
    const fs::path expected = c.place == Place::kBesideProgram ? beside : user;
    EXPECT_EQ(chosen, expected.string());
    if (c.startsAs)
      EXPECT_EQ(ReadAll(user), c.startsAs);
    else
      EXPECT_FALSE(fs::exists(user));

    // A close writes what the next start reads, and leaves the other file alone.
    TIniFile ini(chosen);
    ini.WriteString("LastInfo", "POI", "Written");
    if (c.config == Config::kCannotBeCreated) {
      try {
        ini.UpdateFile();
        ADD_FAILURE() << "no error";
      } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + chosen + ": the folder " +
                                   user.parent_path().string() + " cannot be created (" +
                                   std::strerror(ENOTDIR) + ")");
      }
      EXPECT_EQ(ReadAll(dir.path / "plain"), "a file, not a folder");
    } else {
      ini.UpdateFile();
      EXPECT_EQ(SettingsFileName((program / "orvanta").string()), chosen);
      EXPECT_EQ(TIniFile(chosen).ReadString("LastInfo", "POI", ""), "Written");
    }
    if (c.place == Place::kUserFolder) {
      EXPECT_EQ(fs::exists(beside) ? ReadAll(beside) : "", c.besideProgram ? c.besideProgram : "");
    } else {
      EXPECT_EQ(fs::exists(user) ? ReadAll(user) : "", c.userFile ? c.userFile : "");
    }
  }
}

// A new configuration folder is private to its owner; an existing one keeps its mode.
TEST(SettingsLocation, CreatesMissingFoldersPrivateToTheirOwner) {
  TempDir dir;
  fs::create_directory(dir.path / "shared");
  fs::permissions(dir.path / "shared", fs::perms(0755));
  std::string reason;
  ASSERT_TRUE(CreateSettingsFolder((dir.path / "shared" / "a" / "b").string(), reason)) << reason;
  EXPECT_EQ(fs::status(dir.path / "shared").permissions(), fs::perms(0755));
  for (const fs::path& p : {dir.path / "shared" / "a", dir.path / "shared" / "a" / "b"})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms(0077), fs::perms::none) << p;
  EXPECT_TRUE(CreateSettingsFolder((dir.path / "shared" / "a" / "b").string(), reason));

  WriteAll(dir.path / "file", "x");
  EXPECT_FALSE(CreateSettingsFolder((dir.path / "file").string(), reason));
  EXPECT_EQ(reason, std::strerror(ENOTDIR));
}
