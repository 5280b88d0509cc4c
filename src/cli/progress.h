// What a batch shows while it runs: on a terminal one line rewritten in place with the
// count and the time left; elsewhere (a log, a pipe) one plain line per finished job.
// Pure text; the caller decides where it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::cli {

struct ProgressState {
  int32_t done = 0;    // jobs finished, written or failed
  int32_t failed = 0;  // of those, the failed ones
  int32_t total = 0;
  double elapsedSeconds = 0;
  int32_t skipped = 0;  // of the done ones, those whose picture was kept (--resume)
};

// "0:07", "12:05", "1:02:03" (rounded up to whole seconds).
std::string FormatDuration(double seconds);

// The time left at the pace so far (skipped jobs took no time); nullopt before the first
// job has finished.
std::optional<double> SecondsLeft(const ProgressState& state);

// "12/40 done, 2 failed, about 1:05 left" (the failed and time parts only when known).
std::string ProgressText(const ProgressState& state);

// What a terminal is sent to show `text` in place of the previous progress line.
std::string TerminalRewrite(std::string_view text);
// What a terminal is sent before a message of its own, so it does not run into the line.
std::string TerminalClear();

// One plain line for a finished job: "[12/40] wrote out/a.png" or "[12/40] failed: why".
std::string JobDoneLine(int32_t number, int32_t total, bool ok, std::string_view detail);
// The same for a picture that --resume found whole: "[12/40] kept out/a.png".
std::string KeptLine(int32_t number, int32_t total, std::string_view output);

// "40 pictures: 38 written, 2 failed in 1:05" (", 5 skipped" after the failed when some
// were).
std::string SummaryLine(const ProgressState& state);

}  // namespace orv::cli
