#include "serve/egress_guard.h"

#include <QHostAddress>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include "mapview/web_browser.h"

namespace orv::serve {

namespace {

bool InsideNetwork(const QHostAddress& a) {
  if (a.isLoopback() || a.isLinkLocal() || a.isNull() || a == QHostAddress::AnyIPv4 ||
      a == QHostAddress::AnyIPv6 || a.isSiteLocal() || a.isUniqueLocalUnicast() || a.isMulticast())
    return true;
  bool v4 = false;
  const quint32 ip = a.toIPv4Address(&v4);  // also an IPv4-mapped IPv6 address
  if (!v4) return false;
  const auto in = [ip](quint32 net, int bits) {
    return (ip >> (32 - bits)) == (net >> (32 - bits));
  };
  return in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||  // private
         in(0x7F000000, 8) || in(0xA9FE0000, 16) ||                        // loopback, link-local
         in(0x64400000, 10) || in(0x00000000, 8);                          // CGNAT, "this" net
}

class TEgressInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  TEgressInterceptor(std::set<std::string> trusted, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), FTrusted(std::move(trusted)) {}
  // Called on the engine's IO thread: reads only its own constant set.
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!EgressAllowed(info.requestUrl(), FTrusted)) info.block(true);
  }

 private:
  const std::set<std::string> FTrusted;
};

}  // namespace

std::string Authority(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const int port = url.port(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
  return (url.host().toLower() + ":" + QString::number(port)).toStdString();
}

bool EgressAllowed(const QUrl& url, const std::set<std::string>& trusted) {
  const QString scheme = url.scheme().toLower();
  // The engine's own pages and data the page made itself reach no network.
  if (scheme == "data" || scheme == "blob" || scheme == "about") return true;
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return false;
  if (trusted.count(Authority(url))) return true;
  const QString host = url.host().toLower();
  if (host == "localhost" || host.endsWith(".localhost")) return false;
  QHostAddress address;
  if (!address.setAddress(host)) return true;  // a name: the operator's network rules
  return !InsideNetwork(address);
}

std::set<std::string> TrustedAuthorities(const RequestRules& rules) {
  std::set<std::string> trusted;
  const auto add = [&](const std::string& text) {
    if (text.empty()) return;
    // A template's %s and %d stand in the query: its host and port are as written.
    const QUrl url(QString::fromStdString(text));
    if (url.isValid() && !url.host().isEmpty()) trusted.insert(Authority(url));
  };
  if (rules.jobRules.services) {
    add(rules.jobRules.services->china);
    add(rules.jobRules.services->global);
  }
  for (const std::string& prefix : rules.allowedUrlPrefixes) add(prefix);
  return trusted;
}

void InstallEgressGuard(const RequestRules& rules) {
  const std::set<std::string> trusted = TrustedAuthorities(rules);
  QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
  profile->setUrlRequestInterceptor(new TEgressInterceptor(trusted, profile));
  // The interceptor alone let a frame's redirect through now and then under load (about one
  // in four runs of the test at full load): a navigation's redirect is refused before it is
  // followed as well.
  TWebPage::SetNavigationRule([trusted](const QUrl& url) { return EgressAllowed(url, trusted); });
}

}  // namespace orv::serve
