// The report's lines, its file, which failures are tried again and how long the pause
// is, --resume's judgement of a picture there and its world files, and the options of all
// these.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "capture/picture_files.h"
#include "capture/world_file.h"
#include "cli/command_line.h"
#include "cli/job_files.h"
#include "cli/job_report.h"
#include "cli/progress.h"
#include "cli/resume.h"
#include "cli/run_files.h"
#include "common/bitmap24.h"
#include "settings/user_agent.h"
#include "support/test_files.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Every byte that cannot be part of valid UTF-8 turns into its own U+FFFD (EF BF BD): the overlong
// C0 AF gives two, the surrogate ED A0 80 gives three. The nul case passes its length, 13, because
// a plain C string would end at the nul, and its literal is split after \x07 because the hex
// escape would otherwise take in the "de" of "del".
TEST(JobReportTest, StringsAreEscapedAndStayValidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Sanya, China", "\"Sanya, China\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\""},
      {std::string("nul\0bell\x07"
                   "del\x7f",
                   13),
       "\"nul\\u0000bell\\u0007del\\u007f\""},
      {"\xE5\x8C\x97\xE4\xBA\xAC", "\"\xE5\x8C\x97\xE4\xBA\xAC\""},  // kept as it is
      {"\xF0\x9F\x97\xBA", "\"\xF0\x9F\x97\xBA\""},                  // four bytes
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                            // not UTF-8
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

// A file name that is not UTF-8 cannot be told in JSON text as it is: its exact bytes go
// beside it as base64, so that the file can be found; a name that is UTF-8 has none.
TEST(JobReportTest, AnOutputNameThatIsNotUtf8IsAlsoGivenAsItsBytes) {
  struct Case {
    std::string output;
    const char* bytes;  // nullptr: no output_bytes
  } cases[] = {
      {"out/a.png", nullptr},
      {"out/\xE5\x8C\x97\xE4\xBA\xAC.png", nullptr},
      {"", nullptr},
      {"out/n\xFF.png", "b3V0L27/LnBuZw=="},
      {"n\xFF", "bv8="},
      {"\xC3", "ww=="},                // cut short
      {"\xC0\xAF.png", "wK8ucG5n"},    // overlong
      {"ab\xED\xA0\x80", "YWLtoIA="},  // a surrogate
  };
  for (const Case& c : cases) {
    JobReportEntry e;
    e.output = c.output;
    const std::string line = JobReportLine(e);
    const size_t at = line.find(",\"output_bytes\":");
    if (!c.bytes) {
      EXPECT_EQ(at, std::string::npos) << line;
      continue;
    }
    // Right after the readable name, which keeps its U+FFFD.
    EXPECT_NE(
        line.find("\"output\":" + JsonString(c.output) + ",\"output_bytes\":\"" + c.bytes + "\","),
        std::string::npos)
        << line;
  }
}

TEST(JobReportTest, OneObjectALine) {
  JobReportEntry e;
  e.line = 7;
  e.place = "Haikou";
  e.status = ReportStatus::Written;
  e.output = "out/a.png";
  e.seconds = 2.5;
  e.bytes = 1234;
  e.tries = 2;
  e.warning = "slow";
  EXPECT_EQ(JobReportLine(e),
            "{\"line\":7,\"place\":\"Haikou\",\"status\":\"written\",\"output\":\"out/a.png\","
            "\"seconds\":2.500,\"bytes\":1234,\"tries\":2,\"warning\":\"slow\"}\n");
  // Left at its defaults apart from the error, so this also fixes what an unset entry means:
  // failed, with null for the line instead of 0. The warning and error keys appear only when they
  // have text, while the other keys stay even when empty or zero.
  JobReportEntry failed;  // a capture's job has no line
  failed.error = "HTTP 503";
  EXPECT_EQ(JobReportLine(failed),
            "{\"line\":null,\"place\":\"\",\"status\":\"failed\",\"output\":\"\","
            "\"seconds\":0.000,\"bytes\":0,\"tries\":0,\"error\":\"HTTP 503\"}\n");
}

// The one road from a job and what came of it to its line: the job's own fields (a
// feature's name, its zoom, scale and area), a written picture's bytes from the disk, and
// a broken line with nothing but its line and why.
TEST(JobReportTest, AnEntryIsMadeFromTheJobAndItsOutcome) {
  TempDir dir;
  JobEntry feature;
  feature.line = 3;
  feature.job = Job{};
  feature.job->place = "18.25,109.5";
  feature.job->name = "Harbour \"North\"";
  feature.job->zoom = 14;
  feature.job->scale = 1.375;
  feature.job->area = GeoBox{109.45, 18.2, 109.55, 18.26};
  feature.job->output = (dir.path / "Harbour.png").string();
  WriteAll(feature.job->output, "12345");
  EXPECT_EQ(JobReportLine(ReportEntryFor(feature, {ReportStatus::Written, "slow", 1.5, 2})),
            "{\"line\":3,\"place\":\"18.25,109.5\",\"status\":\"written\",\"output\":" +
                JsonString(feature.job->output) +
                ",\"seconds\":1.500,\"bytes\":5,\"tries\":2,\"warning\":\"slow\","
                "\"name\":\"Harbour \\\"North\\\"\",\"zoom\":14,\"scale\":1.375,"
                "\"area\":[109.45,18.2,109.55,18.26]}\n");
  // A failed job has no bytes, also when an old file of its name is there.
  const JobReportEntry failed = ReportEntryFor(feature, {ReportStatus::Failed, "HTTP 503"});
  EXPECT_EQ(failed.bytes, 0u);
  EXPECT_EQ(failed.error, "HTTP 503");
  EXPECT_TRUE(failed.warning.empty());
  JobEntry broken;
  broken.line = 4;
  broken.error = "line 4: broken CSV";
  EXPECT_EQ(JobReportLine(ReportEntryFor(broken, {ReportStatus::Failed, broken.error})),
            "{\"line\":4,\"place\":\"\",\"status\":\"failed\",\"output\":\"\","
            "\"seconds\":0.000,\"bytes\":0,\"tries\":0,\"error\":\"line 4: broken CSV\"}\n");
}

TEST(JobReportTest, TheFileIsEmptiedWrittenLineByLineAndNamedWhenItFails) {
  TempDir dir;
  const auto file = dir.path / "report.jsonl";
  WriteAll(file, "an old run's lines\n");
  {
    TJobReport report(file.string());
    JobReportEntry e;
    e.line = 2;
    report.Write(e);
    // On disk before the report is closed: a killed run keeps it.
    EXPECT_EQ(ReadAll(file), JobReportLine(e));
    e.line = 3;
    report.Write(e);
  }
  const std::string lines = ReadAll(file);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  try {
    TJobReport missing((dir.path / "no" / "r.jsonl").string());
    ADD_FAILURE() << "opened a report in a folder that is not there";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("no/r.jsonl"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("No such file"), std::string::npos) << e.Message();
  }
  {
    TJobReport full((dir.path / "full.jsonl").string());
    const test::FileSizeLimit limit(10);  // a line comes up short, as on a full disk
    EXPECT_THROW(full.Write(JobReportEntry{}), Exception);
  }
}

// A link planted by another user in a sticky folder that everybody may write is not
// followed, as the pictures' links are not (the kernel's rule, also where it is off).
TEST(JobReportTest, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  // Giving files to other user ids needs root; without it the chown calls below would fail.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  TempDir dir;
  const auto shared = dir.path / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  // The kernel does follow a link in such a folder when the link's owner is the one opening it or
  // the folder's owner. So three ids are needed: root opens, 65534 owns the folder and 65533 the
  // link.
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);  // a folder of another user
  const auto target = dir.path / "victim";
  WriteAll(target, "keep");
  const auto link = shared / "report.jsonl";
  fs::create_symlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), 65533, 65533), 0);  // a third user's link
  EXPECT_THROW(TJobReport{link.string()}, Exception);
  // The exception alone would not prove enough: an open that followed the link and emptied its
  // target before failing would throw as well.
  EXPECT_EQ(ReadAll(target), "keep");
}

// Relative names are the working folder's: a test that uses them works in a folder of its
// own, and the process's is given back.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : FSaved(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() { fs::current_path(FSaved); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path FSaved;
};

// The report may be neither the job file nor a picture or side file of any job, however it
// is named (./, a folder and .., a link, a hard link, a folder link, a link to a picture not
// written yet); any other file may be the report.
TEST(ReportPathTest, TheReportIsNoOtherFileOfTheRun) {
  TempDir dir;
  const WorkingFolder in(dir.path);
  fs::create_directories("sub");
  fs::create_directories("out");
  WriteAll("jobs.csv", "place\nA\nB\n");
  WriteAll("out/a.png", "an earlier run's picture");  // as --resume finds it
  fs::create_hard_link("jobs.csv", "hard.csv");
  fs::create_symlink("jobs.csv", "jobs-link.csv");
  fs::create_symlink("out/b.png", "b-link.jsonl");
  fs::create_symlink(dir.path / "out", "out-link");
  Job a;
  a.output = "out/a.png";
  Job b;
  b.output = "out/./b.png";
  b.worldFile = true;
  std::vector<RunFile> files = {{"jobs.csv", "the job file"}};
  for (const RunFile& f : FilesOfJob(a, "line 2 (place \"A\")")) files.push_back(f);
  for (const RunFile& f : FilesOfJob(b, "line 3 (place \"B\")")) files.push_back(f);
  struct Case {
    std::string report;
    std::string role;  // empty: may be the report
  } cases[] = {
      {"jobs.csv", "the job file"},
      {"./jobs.csv", "the job file"},
      {"sub/../jobs.csv", "the job file"},
      {(dir.path / "jobs.csv").string(), "the job file"},
      {"hard.csv", "the job file"},
      {"jobs-link.csv", "the job file"},
      {"out/a.png", "the picture of line 2 (place \"A\")"},
      {"out-link/a.png", "the picture of line 2"},
      {"out//b.png", "the picture of line 3"},
      {"b-link.jsonl", "the picture of line 3"},
      {"sub/../out/b.pgw", "the world file of line 3"},
      {"out/b.prj", "the .prj of line 3"},
      {"out-link/b.png.aux.xml", "the .aux.xml of line 3"},
      {"report.jsonl", ""},
      {"-", ""},
      {"out/a.pgw", ""},  // line 2 writes no world file
      {"out/c.png", ""},
      {"sub/jobs.csv", ""},
  };
  for (const Case& c : cases) {
    const std::string why = ReportFileProblem(c.report, files);
    if (c.role.empty()) {
      EXPECT_EQ(why, "") << c.report;
      continue;
    }
    EXPECT_EQ(why.rfind("--report \"" + c.report + "\" is " + c.role, 0), 0u)
        << c.report << ": " << why;
  }
  // The command line's own job: its picture and side files.
  Job capture;
  capture.output = "map.png";
  capture.worldFile = true;
  EXPECT_NE(ReportFileProblem("./map.pgw", FilesOfJob(capture)).find("the picture's world file"),
            std::string::npos);
  EXPECT_NE(ReportFileProblem("map.png", FilesOfJob(capture)).find("is the picture;"),
            std::string::npos);
}

// Opens a FIFO's reading end after a while unless the test is over first: an open that
// waits for a reader is let go then, so that the test fails instead of hanging.
class LateReader {
 public:
  explicit LateReader(const fs::path& fifo)
      : FThread([this, fifo] {
          std::unique_lock lock(FMutex);
          if (FDone.wait_for(lock, std::chrono::seconds(5), [this] { return FOver; })) return;
          FFd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }) {}
  ~LateReader() {
    {
      const std::lock_guard lock(FMutex);
      FOver = true;
    }
    FDone.notify_all();
    FThread.join();
    if (FFd >= 0) ::close(FFd);
  }
  LateReader(const LateReader&) = delete;
  LateReader& operator=(const LateReader&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FOver = false;
  int FFd = -1;
  std::thread FThread;
};

// A socket file at `path`, as another program's would be.
void MakeSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// A picture that plants a FIFO where it is being written, as another process could
// while the rows are encoded.
class PlantsAFifo : public TPictureRows {
 public:
  PlantsAFifo(const TPictureRows& rows, fs::path where) : FRows(rows), FWhere(std::move(where)) {}
  int32_t Width() const override { return FRows.Width(); }
  int32_t Height() const override { return FRows.Height(); }
  const uint8_t* Row(int32_t y, uint8_t* scratch) const override {
    if (y == Height() - 1) {
      EXPECT_EQ(::mkfifo(FWhere.c_str(), 0600), 0);
    }
    return FRows.Row(y, scratch);
  }

 private:
  const TPictureRows& FRows;
  fs::path FWhere;
};

// Something other than a file where a picture, a side file or the report goes (a FIFO, a
// device, a socket, a folder; a link to one) is refused and stays as it was: nothing is
// renamed over it, and the report never waits for a FIFO's reader.
TEST(NotAFileTest, NothingIsWrittenOverWhatIsNotAFile) {
  TempDir dir;
  const fs::path fifo = dir.path / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir.path / "link.png", socket = dir.path / "socket.png";
  fs::create_symlink(fifo, link);
  MakeSocket(socket);
  fs::create_directory(dir.path / "folder.png");
  WriteAll(dir.path / "file.png", "old");
  struct Case {
    fs::path path;
    const char* kind;  // nullptr: may be written
  } cases[] = {
      {fifo, "is a FIFO"},
      {link, "is a link to a FIFO"},
      {"/dev/null", "is a character device"},
      {socket, "is a socket"},
      {dir.path / "folder.png", "is a folder"},
      {dir.path / "file.png", nullptr},
      {dir.path / "none.png", nullptr},
  };
  for (const Case& c : cases) {
    const std::string why = NotARegularFileProblem(c.path.string());
    if (!c.kind) {
      EXPECT_EQ(why, "") << c.path;
      continue;
    }
    EXPECT_NE(why.find("\"" + c.path.string() + "\" " + c.kind), std::string::npos) << why;
  }

  // A job's picture, or one of its side files.
  Job job;
  job.place = "18.25,109.5";
  job.output = (dir.path / "file.png").string();
  job.worldFile = true;
  EXPECT_EQ(JobFilesProblem(job), "");
  ASSERT_EQ(::mkfifo(PrjFileName(job.output).c_str(), 0600), 0);
  EXPECT_NE(JobFilesProblem(job).find("file.prj\" is a FIFO"), std::string::npos)
      << JobFilesProblem(job);

  // The report: a FIFO without a reader and with one, a device, a socket, a folder.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(TJobReport{fifo.string()}, Exception);
  ::close(reader);
  for (const Case& c : cases) {
    if (!c.kind) continue;
    const LateReader late(fifo);
    try {
      TJobReport report(c.path.string());
      ADD_FAILURE() << "a report opened at " << c.path;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.kind), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("- for standard output"), std::string::npos) << e.Message();
    }
  }
  EXPECT_NO_THROW(TJobReport{"-"});

  // The file road refuses them too, right before its rename would replace them (here as
  // if the run's own check had come before one was planted).
  std::vector<fs::path> targets = {fifo, link, socket};
  if (::geteuid() == 0) {
    targets.push_back(dir.path / "device.png");
    ASSERT_EQ(::mknod(targets.back().c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  Bitmap24 picture;
  picture.SetSize(4, 4);
  for (const fs::path& target : targets) {
    Job j;
    j.output = target.string();
    EXPECT_THROW(WriteJobPicture(picture, j, "", 0), Exception) << target;
    struct stat st {};
    EXPECT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << target << " was replaced";
  }
  EXPECT_THROW(WriteJobPicture(picture, job, "", 0), Exception);  // its .prj is a FIFO
  // One planted while the picture is being written: refused right before the rename.
  const PlantsAFifo planting(picture, dir.path / "late.png");
  Job late;
  late.output = (dir.path / "late.png").string();
  EXPECT_THROW(WriteJobPicture(planting, late, "", 0), Exception);
  EXPECT_FALSE(fs::is_regular_file(late.output));
  EXPECT_EQ(ReadAll(job.output), "old");
  EXPECT_FALSE(fs::exists(WorldFileName(job.output)));
}

TEST(RetryTest, OnlyFailuresThatMayPassAreTriedAgain) {
  struct Case {
    FailureKind kind;
    bool again;
  } cases[] = {
      {FailureKind::LoadFailed, true},        {FailureKind::ServerBusy, true},
      {FailureKind::PartsNotLoaded, true},    {FailureKind::RendererDied, true},
      {FailureKind::NotLoadedInTime, true},   {FailureKind::Input, false},
      {FailureKind::ServiceRefused, false},   {FailureKind::GraphicsMissing, false},
      {FailureKind::NotSettledInTime, false}, {FailureKind::CaptureFailed, false},
      {FailureKind::WriteFailed, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayPassOnRetry(c.kind), c.again) << int(c.kind);
  // 408 and 429 count as busy although they are 4xx codes, because both can pass with time. The
  // other 4xx codes below are final answers, and their kind is not tried again.
  for (const int status : {408, 429, 500, 502, 503, 504, 599})
    EXPECT_EQ(HttpFailureKind(status), FailureKind::ServerBusy) << status;
  for (const int status : {400, 401, 403, 404, 410, 451})
    EXPECT_EQ(HttpFailureKind(status), FailureKind::ServiceRefused) << status;
  // Pairs of the number of the coming try and the pause before it, starting at 2 because the first
  // try follows no failure. The pause doubles from one second: try 7 waits 1000 * 2^5 = 32000 ms,
  // try 8 would wait 64000 and is held at 60000. Try 50 shows that the doubling does not overflow
  // on the way to that limit.
  const int pauses[][2] = {{2, 1000}, {3, 2000}, {4, 4000}, {7, 32000}, {8, 60000}, {50, 60000}};
  for (const auto& [next, ms] : pauses) EXPECT_EQ(RetryPauseMs(next), ms) << next;
}

// A picture of the job's device pixels written by the file road.
void WritePicture(const Job& job, int32_t width, int32_t height) {
  Bitmap24 picture;
  picture.SetSize(width, height);
  TPictureFiles files;
  files.Output = job.output;
  files.Format = job.format;
  if (job.format == OutputFormat::GeoTiff)
    files.World = ComputeWorldFile(PlaceForWorldFile(job.place), job.zoom, width, height, 1.0);
  WritePictureFiles(picture, files);
}

TEST(ResumeTest, AWholePictureIsSkippedAndItsMissingWorldFilesWritten) {
  TempDir dir;
  Job job;
  job.place = "18.25,109.5";
  job.zoom = 12;
  job.width = 320;
  job.height = 240;
  job.scale = 2;
  job.output = (dir.path / "a.png").string();
  EXPECT_FALSE(PictureAlreadyWritten(job));  // not there: taken
  WritePicture(job, 640, 480);
  EXPECT_TRUE(PictureAlreadyWritten(job));
  EXPECT_EQ(dir.Count(), 1u);  // no world file asked for
  job.worldFile = true;
  WriteAll(PrjFileName(job.output), "kept");
  EXPECT_TRUE(PictureAlreadyWritten(job));
  EXPECT_EQ(ReadAll(WorldFileName(job.output)),
            WorldFileText(ComputeWorldFile(PlaceForWorldFile(job.place), 12, 640, 480, 2)));
  EXPECT_TRUE(fs::exists(AuxXmlFileName(job.output)));
  // A folder in the picture's place is no picture: the job runs and fails on its own.
  job.output = (dir.path / "folder.png").string();
  fs::create_directory(job.output);
  EXPECT_FALSE(PictureAlreadyWritten(job));
}

// A picture that is empty, cut off (a copy that broke off, a full disk of another tool)
// or of another size than the job's device pixels is taken again, in every format; its
// missing world files are not written for it.
TEST(ResumeTest, AnEmptyCutOffOrWrongSizedPictureIsTakenAgain) {
  for (const OutputFormat format :
       {OutputFormat::Png, OutputFormat::JpegLow, OutputFormat::Bmp, OutputFormat::GeoTiff}) {
    SCOPED_TRACE(FormatName(format));
    TempDir dir;
    Job job;
    job.place = "18.25,109.5";
    job.width = 200;
    job.height = 150;
    job.scale = 1.5;  // 300 x 225 device pixels
    job.format = format;
    job.output = (dir.path / ("a" + FormatExtension(format))).string();
    job.worldFile = true;
    WritePicture(job, 300, 225);
    const std::string whole = ReadAll(job.output);
    struct Case {
      const char* name;
      std::string bytes;
    } cases[] = {{"empty", ""},
                 {"cut off", whole.substr(0, whole.size() * 2 / 3)},
                 {"its end missing", whole.substr(0, whole.size() - 1)}};
    for (const Case& c : cases) {
      WriteAll(job.output, c.bytes);
      EXPECT_FALSE(PictureAlreadyWritten(job)) << c.name;
    }
    for (const auto& [width, height] : {std::pair{300, 224}, {301, 225}, {200, 150}}) {
      WritePicture(job, width, height);
      EXPECT_FALSE(PictureAlreadyWritten(job)) << width << " x " << height;
    }
    EXPECT_FALSE(fs::exists(WorldFileName(job.output)));
    WritePicture(job, 300, 225);
    EXPECT_TRUE(PictureAlreadyWritten(job));
  }
}

TEST(ResumeTest, OptionsAndTheirMistakes) {
  const CommandLine cl = ParseCommandLine(
      {"batch", "j.csv", "-o", "out", "--report", "-", "--resume", "--retries", "3", "--user-agent",
       "MapShop/2 (ops@example.org)", "--pages-per-host", "1", "-j", "5"});
  EXPECT_EQ(cl.reportFile, "-");
  EXPECT_TRUE(cl.resume);
  EXPECT_EQ(cl.job.retries, 3);
  EXPECT_EQ(cl.userAgent, "MapShop/2 (ops@example.org)");
  EXPECT_EQ(cl.pagesPerHost, 1);
  EXPECT_EQ(cl.jobs, 5);
  const CommandLine defaults = ParseCommandLine({"capture", "--place", "x", "-o", "a.png"});
  EXPECT_EQ(defaults.job.retries, 1);
  EXPECT_EQ(defaults.pagesPerHost, 2);
  EXPECT_EQ(defaults.jobs, 0);  // chosen from the cores and the memory
  EXPECT_FALSE(defaults.resume);
  struct Case {
    std::vector<std::string> extra;
    std::string part;
  } cases[] = {
      {{"--retries", "-1"}, "--retries \"-1\""},
      {{"--retries", "11"}, "0 to 10"},
      {{"--retries", "x"}, "--retries \"x\""},
      {{"--pages-per-host", "0"}, "--pages-per-host \"0\""},
      {{"--jobs", "0"}, "--jobs \"0\""},
      {{"--jobs", "17"}, "1 to 16"},
      {{"--report", ""}, "--report \"\""},
      {{"--user-agent", "a\r\nX-Evil: 1"}, "control character"},
      {{"--user-agent", " "}, "empty"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"capture", "--place", "x", "-o", "a.png"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    try {
      ParseCommandLine(args);
      ADD_FAILURE() << "accepted " << c.extra[0] << " " << c.extra[1];
    } catch (const EJobError& e) {
      EXPECT_NE(e.Message().find(c.part), std::string::npos) << e.Message();
    }
  }
}

TEST(UserAgentTest, TheOptionThenTheSettingThenTheProgramsOwn) {
  EXPECT_EQ(DefaultUserAgent().rfind("Orvanta/", 0), 0u);
  EXPECT_EQ(ChooseUserAgent("", ""), DefaultUserAgent());
  EXPECT_EQ(ChooseUserAgent("Setting/1", ""), "Setting/1");
  EXPECT_EQ(ChooseUserAgent("Setting/1", "Option/2"), "Option/2");
  // A setting with a control character is dropped whole in favour of the default, not sent with
  // the character removed.
  EXPECT_EQ(ChooseUserAgent("bad\x01", ""), DefaultUserAgent());  // never sent as it is
}

TEST(ProgressTest, SkippedPicturesAreCountedApartAndTakeNoTime) {
  // Ten of 40 pictures are done in 20 seconds, one of them failed. With five skipped, 10 - 1 - 5 =
  // 4 were written and 40 - 10 = 30 remain.
  ProgressState st{10, 1, 40, 20};
  st.skipped = 5;
  EXPECT_EQ(SummaryLine(st), "40 pictures: 4 written, 1 failed, 5 skipped, 30 not done in 0:20");
  // Only the 10 - 5 = 5 pictures that were really taken share the 20 seconds: 4 seconds each, so
  // 120 for the remaining 30. Counting the skipped ones would halve the estimate.
  EXPECT_EQ(*SecondsLeft(st), 20.0 / 5 * 30);
}

}  // namespace
}  // namespace orv::cli
