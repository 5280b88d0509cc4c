// The built program run as a child process, as a user runs it over ssh (no DISPLAY, no
// platform or engine switches in its environment), with its settings file beside a copy
// of it in a temporary folder, against the local map server.
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/map_server.h"
#include "support/test_files.h"

namespace orv::test {

struct Result {
  int code = -1;
  std::string err;
  std::string out;
};

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CliFixture : public ::testing::Test {
 protected:
  // One copy of the program for the suite (it is large); each test gets a folder of its own.
  static void SetUpTestSuite() {
    programDir = new TempDir;
    server = new MapServer;
    program = programDir->path / "orvanta";
    fs::copy_file(ORVANTA_PROGRAM, program);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  }
  static void TearDownTestSuite() {
    delete server;
    delete programDir;
  }
  static QString Url(const QString& target) {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server->Port()).arg(target);
  }
  // The settings file beside the program: both services lead to the local server.
  static void WriteSettings(const std::string& china, const std::string& global,
                            const std::string& extra = "") {
    WriteAll(programDir->path / "orvanta.ini",
             "[Maps]\nChina=" + china + "\nGlobal=" + global + "\n" + extra);
  }
  void SetUp() override {
    WriteSettings(server->MapTemplate().toStdString(), server->MapTemplate().toStdString());
  }

  // `extraEnv` is added to (or, with an empty value, taken from) the environment.
  Result Run(const QStringList& args, const std::string& input = "",
             const std::map<QString, QString>& extraEnv = {}) {
    QProcess p;
    Start(p, args, input, extraEnv);
    // The map server answers in this process: its events must run meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 180000));
    Result r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError().toStdString();
    r.out = p.readAllStandardOutput().toStdString();
    return r;
  }
  // Starts the program in `p` and returns at once.
  void Start(QProcess& p, const QStringList& args, const std::string& input = "",
             const std::map<QString, QString>& extraEnv = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX"})
      env.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : extraEnv)
      value.isEmpty() ? env.remove(name) : env.insert(name, value);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((work.path / "config").string()));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(work.path.string()));
    // ORVANTA_SHELL runs the arguments with that program instead (such as /bin/sh -c).
    const QString shell = extraEnv.count("ORVANTA_SHELL") ? extraEnv.at("ORVANTA_SHELL") : "";
    p.start(shell.isEmpty() ? QString::fromStdString(program.string()) : shell, args);
    if (!input.empty()) p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
  }
  fs::path At(const std::string& name) const { return work.path / name; }
  // Files in the work folder (a failed job must leave none, not even a temporary one).
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(work.path))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), work.path).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline TempDir* programDir = nullptr;
  static inline MapServer* server = nullptr;
  static inline fs::path program;
  TempDir work;
};

inline unsigned Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// What an outside tool (gdalinfo, gdallocationinfo, ...) prints; a failure if it is missing,
// fails or hangs.
inline QString RunTool(const QString& program, const QStringList& args) {
  if (QStandardPaths::findExecutable(program).isEmpty()) {
    ADD_FAILURE() << program.toStdString() << " is needed: bash scripts/deps.sh";
    return {};
  }
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace orv::test
