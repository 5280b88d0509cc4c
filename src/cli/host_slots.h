// The polite rule: at most so many pages fetch from one host at a time. A page counts on
// a host while it has requests open to it (and a moment after its last one ended, as a
// map asks for its tiles in waves); a page that is settling, being captured or written
// asks nothing of the host and does not count. A page that has just started counts on
// its own host and on every host that earlier pages of that host fetched from, until it
// has asked every one of those and paused once after its load (or, while no page of its
// host has gone quiet yet to show what they ask, until its own network is quiet): it is
// about to ask them. Another host it has asked already counts by what it asks. Pure: time
// is handed in, in milliseconds on one steady clock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace orv::cli {

// A page's use of one host: requests open now, and how long ago its last one ended (-1:
// none ended yet).
struct THostUse {
  int open = 0;
  int64_t msSinceLastEnd = -1;
};
using THostUses = std::map<std::string, THostUse, std::less<>>;

class THostSlots {
 public:
  // The moment after a host's last request ended that the page still counts on it: the
  // gap between one wave of tiles and the next is shorter.
  static constexpr int64_t kLingerMs = 100;

  explicit THostSlots(int perHost, int64_t lingerMs = kLingerMs);

  // `page` begins a job whose map page comes from `host`.
  void Begin(uint64_t page, std::string host, int64_t nowMs);
  // What the page's requests look like now, whether its load event has come and whether
  // its network is quiet (network_watch.h) since.
  void Saw(uint64_t page, const THostUses& uses, bool loaded, bool quiet, int64_t nowMs);
  // The page's job has ended: it counts nowhere.
  void End(uint64_t page);

  // Whether a new job whose map page comes from `host` may start: its host and the hosts
  // its kind of page fetched from each have room.
  bool HasRoom(std::string_view host, int64_t nowMs) const;
  // Pages counted on `host` now.
  int Fetching(std::string_view host, int64_t nowMs) const;

 private:
  struct TPage {
    std::string host;
    int64_t beganMs = 0;
    bool young = true;       // about to ask more (see above)
    bool wentQuiet = false;  // its network was quiet once after its load
    // Per host: requests open when last seen, and when it last had one open or ended one
    // in this job (-1: never).
    struct TUse {
      int open = 0;
      int64_t lastUseMs = -1;
    };
    std::map<std::string, TUse, std::less<>> hosts;
  };
  using TUse = TPage::TUse;
  bool CountsOn(const TPage& page, std::string_view host, int64_t nowMs) const;

  int FPerHost;
  int64_t FLingerMs;
  std::map<uint64_t, TPage> FPages;
  // Per page host, the hosts its pages fetched from; and the page hosts of which a page's
  // network has gone quiet, so that what they fetch from is known.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> FLearned;
  std::set<std::string, std::less<>> FKnown;
};

}  // namespace orv::cli
