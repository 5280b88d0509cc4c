#include "cli/host_slots.h"

#include <algorithm>

namespace orv::cli {

THostSlots::THostSlots(int perHost, int64_t lingerMs)
    : FPerHost(std::max(1, perHost)), FLingerMs(std::max<int64_t>(0, lingerMs)) {}

void THostSlots::Begin(uint64_t page, std::string host, int64_t nowMs) {
  TPage& p = FPages[page];
  p = TPage{};
  p.host = std::move(host);
  p.beganMs = nowMs;
  FLearned[p.host].insert(p.host);
}

void THostSlots::Saw(uint64_t page, const THostUses& uses, bool loaded, bool quiet, int64_t nowMs) {
  const auto found = FPages.find(page);
  if (found == FPages.end()) return;
  TPage& p = found->second;
  bool anyOpen = false;
  int64_t latestUse = p.beganMs;
  for (const auto& [host, use] : uses) {
    if (host.empty()) continue;
    TUse& mine = p.hosts[host];
    mine.open = use.open;
    if (use.open > 0) {
      anyOpen = true;
      mine.lastUseMs = nowMs;
    } else if (use.msSinceLastEnd >= 0) {
      // What ended before this job began was the last job's.
      const int64_t endedAt = nowMs - use.msSinceLastEnd;
      if (endedAt >= p.beganMs) mine.lastUseMs = std::max(mine.lastUseMs, endedAt);
    }
    if (mine.lastUseMs < 0) continue;
    FLearned[p.host].insert(host);
    latestUse = std::max(latestUse, mine.lastUseMs);
  }
  p.wentQuiet = p.wentQuiet || (loaded && quiet);
  // Its network has settled: what pages of its host ask for is known from now on.
  if (p.wentQuiet) FKnown.insert(p.host);
  if (!p.young) return;
  // Its network has settled: it has asked what it will. Before that, a page whose kind is
  // known has paused once after asking every host its kind asks; of a kind not yet known,
  // the pause says nothing (its tiles may be a timer away).
  if (p.wentQuiet) {
    p.young = false;
    return;
  }
  if (!loaded || anyOpen || nowMs - latestUse < FLingerMs || !FKnown.contains(p.host)) return;
  const auto learned = FLearned.find(p.host);
  const bool askedAll =
      learned == FLearned.end() ||
      std::all_of(learned->second.begin(), learned->second.end(), [&](const std::string& h) {
        // (Its own host gave it its document: it is loaded.)
        const auto use = p.hosts.find(h);
        return h == p.host || (use != p.hosts.end() && use->second.lastUseMs >= 0);
      });
  if (askedAll) p.young = false;
}

void THostSlots::End(uint64_t page) {
  FPages.erase(page);
}

bool THostSlots::CountsOn(const TPage& page, std::string_view host, int64_t nowMs) const {
  // A young page is about to ask its own host for more, and the hosts its kind asked.
  if (page.young && page.host == host) return true;
  const auto use = page.hosts.find(host);
  if (use == page.hosts.end() || use->second.lastUseMs < 0) {
    if (!page.young) return false;
    const auto learned = FLearned.find(page.host);
    return learned != FLearned.end() && learned->second.contains(host);
  }
  return use->second.open > 0 ||
         (use->second.lastUseMs >= 0 && nowMs - use->second.lastUseMs < FLingerMs);
}

int THostSlots::Fetching(std::string_view host, int64_t nowMs) const {
  return static_cast<int>(std::count_if(FPages.begin(), FPages.end(), [&](const auto& entry) {
    return CountsOn(entry.second, host, nowMs);
  }));
}

bool THostSlots::HasRoom(std::string_view host, int64_t nowMs) const {
  if (Fetching(host, nowMs) >= FPerHost) return false;
  const auto learned = FLearned.find(host);
  if (learned == FLearned.end()) return true;
  return std::all_of(learned->second.begin(), learned->second.end(),
                     [&](const std::string& h) { return Fetching(h, nowMs) < FPerHost; });
}

}  // namespace orv::cli
