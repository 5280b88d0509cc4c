// One access log line per request: the time (UTC), the client, the method and path, the
// parameters, the status, the bytes of the answer and the seconds it took. Control
// characters and quotes of the client's text are escaped, so that one request is one line
// and cannot forge another; no header is logged, so the token never is. No Qt.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace orv::serve {

struct AccessRecord {
  std::time_t time = 0;
  std::string client;  // "127.0.0.1:54321"
  std::string method;
  std::string path;
  std::string params;  // the query, or the JSON body as sent
  int status = 0;
  uint64_t bytes = 0;
  double seconds = 0;
};

// `2027-01-04T00:31:02Z 127.0.0.1:54321 GET /render "zoom=12&place=..." 200 5123 0.412`,
// without a line end; the parameters quoted and cut to at most 400 bytes.
std::string AccessLogLine(const AccessRecord& record);

}  // namespace orv::serve
