// What the service's pages may fetch: no address inside the network the service runs in
// (loopback, private, link-local, carrier-grade NAT and unique-local addresses, and
// "localhost"), except the hosts of the map services it is set up with and of the prefixes
// of --allow-url. A page (or a redirect, or a page's script) of a client's allowed address
// that reaches for such an address gets nothing. Names that resolve to such addresses are
// the operator's to keep out (an egress firewall, a network policy).
#pragma once

#include <QUrl>
#include <set>
#include <string>

#include "serve/request_job.h"

namespace orv::serve {

// "host:port" of a URL (its scheme's port when it names none), lower case.
std::string Authority(const QUrl& url);

// Whether a page may fetch `url`: `trusted` holds the authorities of the set-up services.
bool EgressAllowed(const QUrl& url, const std::set<std::string>& trusted);

// The authorities of the settings file's services and of the allowed prefixes.
std::set<std::string> TrustedAuthorities(const RequestRules& rules);

// Installs the rule on the engine's profile, for every page of the process.
void InstallEgressGuard(const RequestRules& rules);

}  // namespace orv::serve
