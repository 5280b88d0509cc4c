/*
 * Reads the service's bearer token from a file and checks Authorization headers against it.
 * AuthorizationCarries strips the scheme and surrounding blanks, then leaves the comparison to
 * TokensEqual.
 */
#include "serve/bearer_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/quoted_input.h"
#include "job/job_error.h"

namespace orv::serve {

bool TokensEqual(std::string_view given, std::string_view expected) {
  // Every byte of the longer one is looked at, whatever differs first.
  const size_t n = std::max(given.size(), expected.size());
  // A length difference is recorded at the start, because the zero padding below would otherwise
  // make "abc" equal to "abc" followed by a zero byte.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ b);
  }
  // An empty expected token matches nothing, not even an empty given one.
  return diff == 0 && !expected.empty();
}

bool AuthorizationCarries(std::string_view header, std::string_view expected) {
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() < kScheme.size()) return false;
  // The scheme is compared without regard to case, so "Bearer x" and "BEARER x" both yield the
  // token "x".
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return false;
  std::string_view token = header.substr(kScheme.size());
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  return TokensEqual(token, expected);
}

std::string ReadTokenFile(const std::string& fileName) {
  const std::string what = "--token-file " + QuotedInput(fileName);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below then
  // turns it away.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw EJobError(what + ": " + std::strerror(errno));
  struct stat st {};
  std::string text;
  // The open descriptor is examined, not the name, so the mode checked belongs to the very file
  // that is read.
  const bool statOk = ::fstat(fd, &st) == 0;
  if (statOk && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
    char buf[4096];
    ssize_t got = 0;
    while (text.size() < 65536 && (got = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, got);
  }
  ::close(fd);
  // The errors are raised only after the close above, so a refused file leaves no descriptor open.
  if (!statOk || !S_ISREG(st.st_mode)) throw EJobError(what + ": it is not a regular file");
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw EJobError(what + ": others than its owner may read or write it (chmod 600 it)");
  const size_t end = text.find_first_of("\r\n");
  // Without a line break `end` is npos and the whole text counts as the first line.
  std::string token = text.substr(0, end);
  const size_t first = token.find_first_not_of(" \t");
  const size_t last = token.find_last_not_of(" \t");
  token = first == std::string::npos ? std::string() : token.substr(first, last - first + 1);
  if (token.empty()) throw EJobError(what + ": its first line holds no token");
  return token;
}

}  // namespace orv::serve
