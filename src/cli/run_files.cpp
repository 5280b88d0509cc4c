#include "cli/run_files.h"

#include <sys/stat.h>

#include <filesystem>

#include "capture/world_file.h"

namespace orv::cli {

namespace {

namespace fs = std::filesystem;

// The absolute name the kernel would reach `path` by when the file is not there (yet):
// every link on the way followed, the last part's too (a link to a picture not written
// yet), then "." and ".." taken away.
std::string ResolvedName(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's limit of links on one name
    const fs::path w = fs::weakly_canonical(p, ec);
    if (ec) break;
    if (!fs::is_symlink(fs::symlink_status(w, ec))) return w.string();
    const fs::path to = fs::read_symlink(w, ec);
    if (ec) return w.string();
    p = to.is_absolute() ? to : w.parent_path() / to;
  }
  return p.lexically_normal().string();
}

}  // namespace

std::string FileKindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

std::vector<RunFile> FilesOfJob(const Job& job, const std::string& jobName) {
  const auto role = [&](const std::string& what) {
    return jobName.empty() ? (what == "picture" ? "the picture" : "the picture's " + what)
                           : "the " + what + " of " + jobName;
  };
  std::vector<RunFile> files = {{job.output, role("picture")}};
  if (job.worldFile) {
    files.push_back({WorldFileName(job.output), role("world file")});
    files.push_back({PrjFileName(job.output), role(".prj")});
    files.push_back({AuxXmlFileName(job.output), role(".aux.xml")});
  }
  return files;
}

std::string ReportFileProblem(const std::string& report, const std::vector<RunFile>& files) {
  if (report.empty() || report == "-") return {};
  // Two names of one file: the same file when it is there; the same resolved name when it
  // is not. A name of a file that is there and one of a file that is not never meet.
  struct stat reportStat {};
  const bool reportExists = ::stat(report.c_str(), &reportStat) == 0;
  std::string reportName;
  for (const RunFile& f : files) {
    if (f.path.empty() || f.path == "-") continue;
    struct stat st {};
    const bool exists = ::stat(f.path.c_str(), &st) == 0;
    if (exists != reportExists) continue;
    bool same = false;
    if (exists) {
      same = st.st_dev == reportStat.st_dev && st.st_ino == reportStat.st_ino;
    } else {
      if (reportName.empty()) reportName = ResolvedName(report);
      same = ResolvedName(f.path) == reportName;
    }
    if (same)
      return "--report \"" + report + "\" is " + f.role + "; give the report a file of its own";
  }
  return {};
}

std::string NotARegularFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  struct stat own {};
  const bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  return "\"" + path + "\" is " + (link ? "a link to " : "") + FileKindName(st.st_mode) +
         ", not a regular file";
}

std::string JobFilesProblem(const Job& job) {
  for (const RunFile& f : FilesOfJob(job))
    if (std::string why = NotARegularFileProblem(f.path); !why.empty()) return why;
  return {};
}

}  // namespace orv::cli
