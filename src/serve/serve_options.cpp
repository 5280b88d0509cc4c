/*
 * Turns the texts of the serve command's options into a ServeOptions. Options missing from the map
 * keep the defaults of that struct, and the first bad value ends the parse with an EJobError that
 * names the option and quotes its text. RunServeCommand calls this before it starts the engine or
 * listens.
 */
#include "serve/serve_options.h"

#include "common/quoted_input.h"
#include "job/job_error.h"
#include "job/value_text.h"
#include "serve/request_job.h"

namespace orv::serve {

namespace {

// The message in Seconds spells this number out, so the two must change together.
constexpr double kMostSeconds = 86400;

// Being noreturn, it lets callers dereference their optional right after the check.
[[noreturn]] void Wrong(const std::string& option, const std::string& text,
                        const std::string& why) {
  throw EJobError("--" + option + " " + QuotedInput(text) + ": " + why);
}

double Seconds(const std::string& option, const std::string& text, bool zeroAllowed) {
  const std::optional<double> s = ParseNumber(text);
  // The range test is written as the negation of what is wanted, so a NaN, for which each
  // comparison is false, is refused too.
  if (!s || !(zeroAllowed ? *s >= 0 : *s > 0) || *s > kMostSeconds)
    Wrong(option, text,
          std::string("give a number of seconds ") + (zeroAllowed ? "from 0" : "above 0") +
              ", at most 86400");
  return *s;
}

}  // namespace

ServeOptions ParseServeOptions(const std::map<std::string, std::string>& values) {
  ServeOptions o;
  // Null means the option was not given, which differs from an empty value. The pointer leads into
  // `values`.
  const auto find = [&](const char* name) -> const std::string* {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  };
  if (const std::string* v = find("listen")) {
    // HOST:PORT; an IPv6 host in brackets ([::1]:8080).
    const size_t colon = v->rfind(':');
    // The last colon splits host from port: "[::1]:8080" gives "[::1]" and 8080, and the brackets
    // then come off. Without a colon the host stays empty and is refused below.
    std::string host = colon == std::string::npos ? std::string() : v->substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    const std::optional<int64_t> port =
        colon == std::string::npos ? std::nullopt : ParseInteger(v->substr(colon + 1));
    // The range is tested on the 64-bit value, before the cast to 32 bits could change it.
    if (host.empty() || !port || *port < 0 || *port > 65535)
      Wrong("listen", *v, "give HOST:PORT, such as 127.0.0.1:8080 (port 0 picks a free one)");
    o.host = host;
    o.port = static_cast<int32_t>(*port);
  }
  if (const std::string* v = find("allow-url")) o.allowedUrlPrefixes = ParseAllowedUrls(*v);
  if (const std::string* v = find("max-queue")) {
    const std::optional<int64_t> n = ParseInteger(*v);
    if (!n || *n < 0 || *n > 10000) Wrong("max-queue", *v, "give a whole number from 0 to 10000");
    o.maxQueue = static_cast<int32_t>(*n);
  }
  if (const std::string* v = find("timeout")) o.timeoutSeconds = Seconds("timeout", *v, false);
  if (const std::string* v = find("grace")) o.graceSeconds = Seconds("grace", *v, true);
  if (const std::string* v = find("log")) {
    if (v->empty()) Wrong("log", *v, "give a file name");
    o.logFile = *v;
  }
  // RunServeCommand takes an empty tokenFile to mean that no token is asked for, so an empty name
  // must be an error here.
  if (const std::string* v = find("token-file")) {
    if (v->empty()) Wrong("token-file", *v, "give a file name");
    o.tokenFile = *v;
  }
  return o;
}

}  // namespace orv::serve
