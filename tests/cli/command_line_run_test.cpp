// The built program answers help, its version and wrong words as a user over ssh starts
// it: no display, no platform chosen. None of these may touch Qt's platform (which aborts
// without a display), and a wrong word exits 2 naming it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_files.h"

extern char** environ;

namespace orv::test {
namespace {

struct Result {
  int code = -1;
  std::string out, err;
};

Result RunProgram(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
        name != "XDG_CONFIG_HOME")
      env.push_back(entry);
  }
  env.push_back("XDG_CONFIG_HOME=" + dir.path.string());
  // A hang ends after a minute instead of holding the suite (timeout exits 124).
  std::vector<std::string> argv = {"timeout", "60", ORVANTA_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> argp = pointers(argv), envp = pointers(env);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Result r;
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "timeout", &files, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  if (spawned != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CommandLineRun, HelpVersionAndWrongWordsNeedNoDisplay) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> out, err;  // each must be there
  } cases[] = {
      {{"foo"}, 2, {}, {"Unknown command \"foo\"", "orvanta help"}},
      {{"--versoin"}, 2, {}, {"Unknown option \"--versoin\"", "--version?"}},
      {{"capture", "--zom", "3"}, 2, {}, {"Unknown option \"--zom\"", "orvanta help capture"}},
      {{"batch", "jobs.csv", "-o", "out", "--bbox", "1,2,3,4"}, 2, {}, {"--bbox", "capture"}},
      {{"help"}, 0, {"Usage: orvanta capture", "--bbox", "--shard", "Exit status"}, {}},
      {{"help", "capture"}, 0, {"Usage: orvanta capture", "--bbox", "--map-scale"}, {}},
      {{"capture", "--help"}, 0, {"Usage: orvanta capture", "--bbox"}, {}},
      {{"batch", "-h"}, 0, {"Usage: orvanta batch", "--shard", "JOBS"}, {}},
      // The engine's version too: a user who renders pages they do not trust needs to know
      // how old the browser is that renders them.
      {{"-V"}, 0, {"orvanta ", "\nQt WebEngine 6.", "(Chromium ", ", security fixes to "}, {}},
      {{"--version"},
       0,
       {"orvanta ", "\nQt WebEngine 6.", "(Chromium ", ", security fixes to "},
       {}},
  };
  for (const Case& c : cases) {
    const Result r = RunProgram(c.args);
    const std::string shown = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.code, c.code) << shown << ": " << r.err;
    for (const std::string& part : c.out) EXPECT_TRUE(Has(r.out, part)) << shown << ": " << part;
    for (const std::string& part : c.err) EXPECT_TRUE(Has(r.err, part)) << shown << ": " << r.err;
    // Qt's platform was never asked for: it aborts (134) naming its plugins without one.
    EXPECT_FALSE(Has(r.err, "platform plugin") || Has(r.err, "xcb")) << shown << ": " << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "") << shown;
    }
  }
  // Each command's help is its own.
  EXPECT_EQ(RunProgram({"help", "capture"}).out, RunProgram({"capture", "--help"}).out);
  EXPECT_NE(RunProgram({"help", "capture"}).out, RunProgram({"help", "batch"}).out);
}

}  // namespace
}  // namespace orv::test
