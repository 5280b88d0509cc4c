// The render service's own options, checked with the command line's kind of message.
// No Qt.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::serve {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int32_t port = 8080;
  std::vector<std::string> allowedUrlPrefixes;
  int32_t maxQueue = 16;
  double timeoutSeconds = 60;
  double graceSeconds = 30;
  std::string logFile;    // empty: standard error
  std::string tokenFile;  // empty: no token asked for
};

// From the options by long name (CommandLine::serveValues). Raises EJobError.
ServeOptions ParseServeOptions(const std::map<std::string, std::string>& values);

}  // namespace orv::serve
