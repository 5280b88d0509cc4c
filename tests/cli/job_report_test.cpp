// The report's lines, its file, which failures are tried again and how long the pause
// is, --resume's world files, and the options of all these.
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "capture/world_file.h"
#include "cli/command_line.h"
#include "cli/job_report.h"
#include "cli/progress.h"
#include "cli/resume.h"
#include "settings/user_agent.h"
#include "support/test_files.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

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
    TJobReport full("/dev/full");
    EXPECT_THROW(full.Write(JobReportEntry{}), Exception);
  }
}

// A link planted by another user in a sticky folder that everybody may write is not
// followed, as the pictures' links are not (the kernel's rule, also where it is off).
TEST(JobReportTest, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  TempDir dir;
  const auto shared = dir.path / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);  // a folder of another user
  const auto target = dir.path / "victim";
  WriteAll(target, "keep");
  const auto link = shared / "report.jsonl";
  fs::create_symlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), 65533, 65533), 0);  // a third user's link
  EXPECT_THROW(TJobReport{link.string()}, Exception);
  EXPECT_EQ(ReadAll(target), "keep");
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
  for (const int status : {408, 429, 500, 502, 503, 504, 599})
    EXPECT_EQ(HttpFailureKind(status), FailureKind::ServerBusy) << status;
  for (const int status : {400, 401, 403, 404, 410, 451})
    EXPECT_EQ(HttpFailureKind(status), FailureKind::ServiceRefused) << status;
  const int pauses[][2] = {{2, 1000}, {3, 2000}, {4, 4000}, {7, 32000}, {8, 60000}, {50, 60000}};
  for (const auto& [next, ms] : pauses) EXPECT_EQ(RetryPauseMs(next), ms) << next;
}

TEST(ResumeTest, AnExistingPictureIsSkippedAndItsMissingWorldFilesWritten) {
  TempDir dir;
  Job job;
  job.place = "18.25,109.5";
  job.zoom = 12;
  job.width = 320;
  job.height = 240;
  job.scale = 2;
  job.output = (dir.path / "a.png").string();
  EXPECT_FALSE(PictureAlreadyWritten(job));  // not there: taken
  WriteAll(job.output, "picture");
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
  EXPECT_EQ(ChooseUserAgent("bad\x01", ""), DefaultUserAgent());  // never sent as it is
}

TEST(ProgressTest, SkippedPicturesAreCountedApartAndTakeNoTime) {
  ProgressState st{10, 1, 40, 20};
  st.skipped = 5;
  EXPECT_EQ(SummaryLine(st), "40 pictures: 4 written, 1 failed, 5 skipped, 30 not done in 0:20");
  EXPECT_EQ(*SecondsLeft(st), 20.0 / 5 * 30);
}

}  // namespace
}  // namespace orv::cli
