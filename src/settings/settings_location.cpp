#include "settings/settings_location.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include "common/errors.h"
#include "common/filestream.h"
#include "settings/inifile.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// A file beside the program larger than this is not taken as a default: the settings file
// reader refuses far smaller ones for writing anyway.
constexpr std::uintmax_t kMaxDefaultFileSize = std::uintmax_t{16} << 20;

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  return {};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the file beside the program to the user's settings file, whole or not at all.
// Best effort: without the copy the built-in defaults apply, and a folder that cannot be
// created is reported by the first write.
void StartFromDefaultFile(const std::string& defaultFile, const std::string& userFile) {
  std::error_code ec;
  if (!fs::is_regular_file(defaultFile, ec)) return;
  const std::uintmax_t size = fs::file_size(defaultFile, ec);
  if (ec || size > kMaxDefaultFileSize) return;
  std::string reason;
  if (!CreateSettingsFolder(FolderOf(userFile), reason)) return;
  try {
    std::ifstream in(defaultFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return;
    TSafeFileStream out(userFile);
    out.WriteBuffer(bytes.data(), bytes.size());
    out.Commit();
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

std::string SettingsFileBesideProgram(const std::string& executablePath) {
  const size_t slash = executablePath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = executablePath.rfind('.');
  if (dot != std::string::npos && dot > nameStart) return executablePath.substr(0, dot) + ".ini";
  return executablePath + ".ini";
}

std::string UserSettingsFileName() {
  std::string configHome;
  // Only an absolute XDG_CONFIG_HOME counts; a relative one would follow the working folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    configHome = xdg;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    configHome = home + (home.back() == '/' ? "" : "/") + ".config";
  }
  if (configHome.back() != '/') configHome += '/';
  return configHome + "orvanta/orvanta.ini";
}

bool FolderIsWritable(const std::string& folder) {
  // The effective identity is the one that writes; a read-only mount refuses root too.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool CreateSettingsFolder(const std::string& folder, std::string& reason) {
  std::string path;
  size_t pos = 0;
  while (pos < folder.size()) {
    const size_t slash = folder.find('/', pos + 1);
    path = folder.substr(0, slash);
    pos = slash == std::string::npos ? folder.size() : slash;
    if (path.empty() || path.back() == '/') continue;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

std::string SettingsFileName(const std::string& executablePath) {
  const std::string beside = SettingsFileBesideProgram(executablePath);
  if (FolderIsWritable(FolderOf(beside))) return beside;
  const std::string user = UserSettingsFileName();
  if (user.empty()) return beside;
  std::error_code ec;
  if (fs::symlink_status(user, ec).type() == fs::file_type::not_found)
    StartFromDefaultFile(beside, user);
  return user;
}

}  // namespace orv
