// How many pages a batch loads at once when --jobs does not say: a page spends most of its
// time waiting for its network and for its map to settle, so two a core keep the cores
// busy, as far as the free memory holds them all. And how many of them from one host. No Qt.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::cli {

// What one page of the engine takes beyond its picture, measured at 1920 x 1080 (the
// program and the engine's processes together, proportional set size).
constexpr uint64_t kPageBaseBytes = uint64_t{220} << 20;
// The most the rule below chooses, and the most --jobs (or ORVANTA_BATCH_PAGES) may ask.
constexpr int32_t kMostPagesAtOnce = 8;
constexpr int32_t kMaxPagesAtOnce = 16;

// `cores` the processors this process may run on, `availableBytes` the free memory (0:
// unknown), `pictureBytes` what the largest job's capture takes. At least 1.
int32_t PagesAtOnce(int32_t cores, uint64_t availableBytes, uint64_t pictureBytes);

// Pages loading at once from one host when --pages-per-host does not say: few, to be
// polite to a map service (and the engine opens at most 6 connections to a host anyway).
constexpr int32_t kPolitePagesPerHost = 2;

// Whether `host` (as a URL names it: "127.0.0.1", "::1", "localhost") is this machine
// itself, where no service of somebody else's is asked; an empty host (a file) too.
bool IsOwnMachine(std::string_view host);

// The pages that may load at once from `host`: `asked` (--pages-per-host; 0: not given)
// for every host; otherwise no limit of its own for this machine (a tile server of the
// user's own), kPolitePagesPerHost for any other.
int32_t PagesPerHost(std::string_view host, int32_t asked);

}  // namespace orv::cli
