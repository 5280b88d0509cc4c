// The render service's rules without a display: request parameters into jobs (and what a
// client may not ask), JSON bodies, the queue's answer, the token, the access log line,
// the answer's georeference, the metrics text, the options and what a page may fetch.
#include <sys/stat.h>

#include <QUrl>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job/job_error.h"
#include "serve/access_log.h"
#include "serve/admission.h"
#include "serve/answer_headers.h"
#include "serve/bearer_token.h"
#include "serve/egress_guard.h"
#include "serve/metrics.h"
#include "serve/request_job.h"
#include "serve/serve_options.h"
#include "support/test_files.h"

namespace orv::serve {
namespace {

// The map service fills %s with the place and %d with the zoom, as the expected mapUrl in
// BuildsTheJobTheCommandLineWould shows for the second service.
constexpr const char* kTemplate = "http://maps.example.org/maps?q=%s&z=%d";

// Baseline rules for the tests below. No URL prefix is allowed here, so a test that wants a
// client's url-template accepted must add one to its own copy.
RequestRules Rules() {
  RequestRules r;
  r.jobRules.services =
      MapServices{kTemplate, "https://global.example.net/m?q=%s&z=%d", "", "", "orvanta.ini"};
  // Has no extension on purpose: the job adds the one that goes with the format, so jpg-low ends
  // up as /tmp/request/map.jpg.
  r.outputBase = "/tmp/request/map";
  // An upper limit, not a default: a request for 120 seconds is cut to 30.
  r.timeoutCapSeconds = 30;
  return r;
}

// One request that must be turned down. The words are a fragment that the refusal message has to
// contain, and they also label the case when a check fails.
struct RefusalCase {
  Params params;
  int status;
  const char* words;
};

// Status 400 stands for a parameter that is missing, malformed, repeated or not open to clients.
// Status 403 stands for one that is understood but reaches for something the service has not
// permitted: a script, a local file or a foreign URL.
TEST(RequestJobTest, RefusesWhatAClientMayNotAsk) {
  RequestRules allowing = Rules();
  allowing.allowedUrlPrefixes = {"https://tiles.example.org/maps"};
  const std::vector<RefusalCase> cases = {
      {{{"place", "1,2"}, {"zoom", "21"}}, 400, "parameter zoom \"21\": the zoom level"},
      {{{"place", "1,2"}, {"size", "1x"}}, 400, "parameter size"},
      {{{"zoom", "3"}}, 400, "parameter place is needed"},
      {{{"place", "1,2"}, {"place", "3,4"}}, 400, "given more than once"},
      {{{"place", "1,2"}, {"output", "/etc/cron.d/x"}}, 400, "parameter output"},
      {{{"place", "1,2"}, {"world-file", "1"}}, 400, "parameter world-file"},
      {{{"place", "1,2"}, {"report", "/tmp/r"}}, 400, "unknown parameter"},
      {{{"place", "1,2"}, {"landscape", "maybe"}}, 400, "give true or false"},
      {{{"place", "1,2"}, {"wait-for", "fetch('http://10.1.1.1/')"}}, 403, "script"},
      {{{"place", "1,2"}, {"overlay", "/etc/shadow"}}, 403, "file of the service's machine"},
      {{{"place", "1,2"}, {"url-template", "https://tiles.example.org/maps?q=%s"}},
       403,
       "--allow-url"},
  };
  for (const RefusalCase& c : cases) {
    // Uses the plain Rules(), not the allowing copy, so the last case is refused although its URL
    // lies under the prefix that the second loop permits.
    const RequestJob made = BuildRequestJob(c.params, Rules());
    ASSERT_FALSE(made.job) << c.words;
    EXPECT_EQ(made.refusal.status, c.status) << made.refusal.message;
    EXPECT_NE(made.refusal.message.find(c.words), std::string::npos) << made.refusal.message;
  }
  // Under an allowed prefix as a path is: not a longer name, not another host.
  const std::vector<std::pair<std::string, bool>> templates = {
      {"https://tiles.example.org/maps?q=%s&z=%d", true},
      {"https://tiles.example.org/maps/v2?q=%s", true},
      {"https://tiles.example.org/mapsevil?q=%s", false},
      {"https://tiles.example.org.evil.net/maps?q=%s", false},
      {"http://tiles.example.org/maps?q=%s", false},
  };
  // The prefix must end where a path segment ends. After "/maps" a "?" or "/" is accepted, while
  // the "e" of "mapsevil" is not. Scheme and host must match as well, so http does not pass for
  // https.
  for (const auto& [tmpl, ok] : templates) {
    const RequestJob made = BuildRequestJob({{"place", "1,2"}, {"url-template", tmpl}}, allowing);
    EXPECT_EQ(made.job.has_value(), ok) << tmpl << ": " << made.refusal.message;
    if (!ok) {
      EXPECT_EQ(made.refusal.status, 403) << tmpl;
    }
  }
}

// Text parameters become typed job fields, with "800x600" split into its sides and "true" or
// "false" read as flags. The service name picks which template the map URL is made from.
TEST(RequestJobTest, BuildsTheJobTheCommandLineWould) {
  const RequestJob made = BuildRequestJob({{"place", "18.25,109.5"},
                                           {"zoom", "12"},
                                           {"size", "800x600"},
                                           {"service", "global"},
                                           {"format", "jpg-low"},
                                           {"metadata", "true"},
                                           {"landscape", "false"},
                                           {"timeout", "120"}},
                                          Rules());
  ASSERT_TRUE(made.job) << made.refusal.message;
  const Job& job = *made.job;
  EXPECT_EQ(job.zoom, 12);
  EXPECT_EQ(job.width, 800);
  EXPECT_EQ(job.format, OutputFormat::JpegLow);
  EXPECT_EQ(job.output, "/tmp/request/map.jpg");
  EXPECT_TRUE(job.metadata);
  // The comma between the coordinates stays as it is; it is not percent-encoded.
  EXPECT_EQ(job.mapUrl, "https://global.example.net/m?q=18.25,109.5&z=12");
  // The request's own timeout, capped by the service's.
  EXPECT_EQ(job.readiness.timeoutSeconds, 30);
}

// ParamsFromJson returns a refusal only when something is wrong, so an empty result means success
// and the parameters are in its second argument. They then go through the same BuildRequestJob as
// any other request.
TEST(RequestJobTest, ReadsJsonBodies) {
  Params params;
  ASSERT_FALSE(ParamsFromJson(
      R"({"bbox":[109.4,18.2,109.6,18.3],"width":1000,"metadata":true,"dpi":null,"service":"china"})",
      params));
  const RequestJob made = BuildRequestJob(params, Rules());
  ASSERT_TRUE(made.job) << made.refusal.message;
  EXPECT_TRUE(made.job->area);
  EXPECT_TRUE(made.job->metadata);
  // The requested width is the product of the job's width and scale, so neither is checked alone.
  // Rounding allows for a product that is not exactly whole.
  EXPECT_EQ(std::lround(made.job->width * made.job->scale), 1000);

  // In turn: JSON that is cut off, a top level that is not an object, a nested object as a value,
  // and a box whose entry is not a number.
  for (const char* body : {"{\"zoom\":", "[1,2]", R"({"place":{"a":1}})", R"({"bbox":["a"]})"}) {
    Params p;
    const std::optional<Refusal> r = ParamsFromJson(body, p);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 400) << body;
  }
}

// The arguments are the requests waiting, the free pages, all pages, the queue limit and the
// seconds a render takes. A request is admitted while the number waiting is below free pages plus
// queue limit: with 16 waiting and a limit of 16, one free page makes 16 < 17 and lets it in.
TEST(AdmissionTest, QueueAnswers) {
  EXPECT_TRUE(AdmitToQueue(0, 4, 4, 16, 0).admitted);
  EXPECT_TRUE(AdmitToQueue(15, 0, 4, 16, 2).admitted);
  // A free page takes it at once, even with no queue at all.
  EXPECT_TRUE(AdmitToQueue(0, 1, 4, 0, 2).admitted);
  EXPECT_TRUE(AdmitToQueue(2, 3, 4, 0, 2).admitted);
  EXPECT_FALSE(AdmitToQueue(3, 3, 4, 0, 2).admitted);
  EXPECT_FALSE(AdmitToQueue(0, 0, 4, 0, 2).admitted);
  const QueueAnswer full = AdmitToQueue(16, 0, 4, 16, 2.0);
  EXPECT_FALSE(full.admitted);
  // 17 x 2 / 4 is 8.5 seconds, given as the whole number 9.
  EXPECT_EQ(full.retryAfterSeconds, 9);  // 17 ahead on 4 pages, 2 s each
  EXPECT_TRUE(AdmitToQueue(16, 1, 4, 16, 2.0).admitted);
  EXPECT_FALSE(AdmitToQueue(17, 1, 4, 16, 2.0).admitted);
  // The plain estimate would be far over 600,000 seconds; the answer is capped at 120.
  EXPECT_EQ(AdmitToQueue(10000, 0, 1, 10000, 60).retryAfterSeconds, 120);
  // With no render time known the estimate is 0, yet the client must still be told to wait at
  // least a second.
  EXPECT_GE(AdmitToQueue(1, 0, 4, 1, 0).retryAfterSeconds, 1);
}

// The scheme name is matched without regard to case and spaces around the token are dropped, but
// the token itself must match in full and in case.
TEST(BearerTokenTest, ComparesWholeTokens) {
  EXPECT_TRUE(AuthorizationCarries("Bearer abc123", "abc123"));
  EXPECT_TRUE(AuthorizationCarries("bearer   abc123 ", "abc123"));
  for (const char* header : {"", "Bearer", "Bearer ", "Bearer abc12", "Bearer abc1234",
                             "Basic abc123", "abc123", "Bearer ABC123"})
    EXPECT_FALSE(AuthorizationCarries(header, "abc123")) << header;
  // Two empty tokens do not count as equal, so an empty token on the service's side cannot be met
  // by an empty one.
  EXPECT_FALSE(TokensEqual("", ""));
}

TEST(BearerTokenTest, TokenFileIsTheOwnersAlone) {
  test::TempDir dir;
  const std::string file = (dir.path / "token").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is read. Only the first line counts, with its surrounding spaces removed.
  std::ofstream(file) << "  s3cret \nsecond line\n";
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(ReadTokenFile(file), "s3cret");
  ::chmod(file.c_str(), 0640);
  EXPECT_THROW(ReadTokenFile(file), EJobError);
  // Truncating keeps the mode 0640 set above. The chmod after it is needed so that the refusal
  // comes from the blank line and not from the permissions.
  std::ofstream(file, std::ios::trunc) << "\n";
  ::chmod(file.c_str(), 0600);
  EXPECT_THROW(ReadTokenFile(file), EJobError);
  EXPECT_THROW(ReadTokenFile((dir.path / "missing").string()), EJobError);
  EXPECT_THROW(ReadTokenFile(dir.path.string()), EJobError);
}

TEST(AccessLogTest, OneLineAClientCannotForge) {
  AccessRecord r;
  r.time = 1798934400;  // 2027-01-03T00:00:00Z
  r.client = "127.0.0.1:5000";
  r.method = "POST";
  r.path = "/render";
  // The body holds both an escaped \n inside the JSON and a real line break followed by text
  // shaped like a log entry. The real one must not survive into the line.
  r.params = "{\"place\":\"a\\nb\"}\n2027-01-03T00:00:00Z 10.0.0.1:1 GET /render \"\" 200 1 0.1";
  r.status = 200;
  r.bytes = 1234;
  r.seconds = 0.4567;
  const std::string line = AccessLogLine(r);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_TRUE(line.starts_with("2027-01-03T00:00:00Z 127.0.0.1:5000 POST /render \"{\\\"place"))
      << line;
  EXPECT_TRUE(line.ends_with("\" 200 1234 0.457")) << line;
  // Long parameters are shortened, so one request cannot swell the log: 5000 characters must give
  // a line under 600.
  r.params = std::string(5000, 'x');
  EXPECT_LT(AccessLogLine(r).size(), 600u);
}

TEST(AnswerHeadersTest, TypeAndExtent) {
  EXPECT_EQ(ContentTypeOf("/t/map.png"), "image/png");
  // The extension is compared without regard to case.
  EXPECT_EQ(ContentTypeOf("/t/map.JPG"), "image/jpeg");
  EXPECT_EQ(ContentTypeOf("/t/map.tif"), "image/tiff");
  EXPECT_EQ(ContentTypeOf("/t/map.bmp"), "image/bmp");
  EXPECT_EQ(ContentTypeOf("/t/map.pdf"), "application/pdf");
  Job job;
  job.place = "0,0";
  job.zoom = 1;
  job.width = 512;
  job.height = 256;
  job.scale = 1;
  Headers h = PictureHeaders(job, "/t/map.png");
  // Captures h by reference, so after h is assigned again below it looks in the new headers. A
  // missing header reads as an empty string.
  const auto value = [&](const std::string& name) {
    for (const auto& [n, v] : h)
      if (n == name) return v;
    return std::string();
  };
  // The whole world's width at zoom 1 is 512 pixels: the picture spans it.
  EXPECT_EQ(value("X-Orvanta-Extent"),
            "-20037508.3427892,-10018754.1713946,20037508.3427892,10018754.1713946");
  EXPECT_EQ(value("X-Orvanta-Size"), "512x256");
  job.place = "Sanya";
  h = PictureHeaders(job, "/t/map.png");
  EXPECT_EQ(value("X-Orvanta-Extent"), "");  // a name has no known place on the map
}

// Buckets are cumulative, as Prometheus expects: 0.3 falls under le="0.5" and is counted again in
// the larger ones, so le="10" shows 2 once the 7 is added.
TEST(MetricsTest, PrometheusText) {
  TServeMetrics m;
  m.CountRequest(200);
  m.CountRequest(200);
  m.CountRequest(429);
  m.ObserveRender(0.3);
  m.ObserveRender(7);
  const std::string text = m.Text({3, 2, 1000, 2000, true});
  // The line break at the end of each expected text pins the whole value: "1\n" would not be found
  // in a line ending in 10.
  for (const char* line :
       {"orvanta_requests_total{status=\"200\"} 2\n", "orvanta_requests_total{status=\"429\"} 1\n",
        "orvanta_render_seconds_bucket{le=\"0.25\"} 0\n",
        "orvanta_render_seconds_bucket{le=\"0.5\"} 1\n",
        "orvanta_render_seconds_bucket{le=\"10\"} 2\n",
        "orvanta_render_seconds_bucket{le=\"+Inf\"} 2\n", "orvanta_render_seconds_sum 7.3\n",
        "orvanta_queue_length 3\n", "orvanta_pages_at_work 2\n",
        "orvanta_memory_bytes{process=\"engine\"} 2000\n", "orvanta_up 1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// The brackets of an IPv6 address are taken off the host, and a list of URLs is split at commas
// with the spaces trimmed. Zero is valid for the port, the queue and the grace time, but not for
// the timeout.
TEST(ServeOptionsTest, ChecksEachOption) {
  const ServeOptions o =
      ParseServeOptions({{"listen", "[::1]:0"},
                         {"max-queue", "0"},
                         {"grace", "0"},
                         {"timeout", "5"},
                         {"allow-url", "https://a.example/x, http://b.example/"}});
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.maxQueue, 0);
  EXPECT_EQ(o.allowedUrlPrefixes,
            (std::vector<std::string>{"https://a.example/x", "http://b.example/"}));
  // Each value is parsed alone, so the error can only come from it. An allowed URL needs http or
  // https, a path of at least "/", and no user name or password.
  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"listen", "8080"},
      {"listen", "host:99999"},
      {"listen", ":80"},
      {"max-queue", "-1"},
      {"grace", "x"},
      {"timeout", "0"},
      {"allow-url", "tiles.example.org"},
      {"allow-url", "https://tiles.example.org"},
      {"allow-url", "file:///etc/"},
      {"allow-url", "https://user:pw@tiles.example.org/"},
      {"allow-url", ","}};
  for (const auto& [name, value] : wrong) {
    try {
      ParseServeOptions({{name, value}});
      ADD_FAILURE() << name << " " << value;
    } catch (const EJobError& e) {
      // The message must open with the option's name as typed on the command line.
      EXPECT_TRUE(e.Message().starts_with("--" + name)) << e.Message();
    }
  }
}

TEST(EgressGuardTest, PagesStayOutOfTheServicesNetwork) {
  const std::set<std::string> trusted = {"127.0.0.1:8081", "maps.example.org:443"};
  const std::vector<std::pair<const char*, bool>> cases = {
      {"http://127.0.0.1:8081/maps?q=1", true},  // a set-up service
      {"https://maps.example.org/tiles/1.png", true},
      {"https://tiles.elsewhere.net/1.png", true},  // a name: the operator's network rules
      {"http://127.0.0.1:8080/metrics", false},     // the service itself
      {"http://localhost:22/", false},
      {"http://app.localhost/", false},
      {"http://10.0.0.5/", false},
      {"http://172.20.1.1/", false},
      {"http://192.168.1.1/", false},
      {"http://169.254.169.254/latest/meta-data/", false},
      {"http://100.64.0.1/", false},
      {"http://0.0.0.0:8080/", false},
      {"http://[::1]/", false},
      {"http://[::ffff:10.0.0.1]/", false},
      {"http://[fd00::1]/", false},
      {"http://8.8.8.8/", true},
      {"file:///etc/passwd", false},
      {"data:image/png;base64,AAAA", true},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(EgressAllowed(QUrl(url), trusted), allowed) << url;
  RequestRules rules = Rules();
  rules.allowedUrlPrefixes = {"https://tiles.example.org:8443/x/"};
  // Path and placeholders are dropped, and a missing port is filled in from the scheme: 80 for
  // http, 443 for https. The empty service templates add no entry.
  EXPECT_EQ(TrustedAuthorities(rules),
            (std::set<std::string>{"maps.example.org:80", "global.example.net:443",
                                   "tiles.example.org:8443"}));
}

}  // namespace
}  // namespace orv::serve
