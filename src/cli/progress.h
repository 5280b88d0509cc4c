// What a batch shows while it runs: on a terminal one line rewritten in place with the
// count and the time left; elsewhere (a log, a pipe) one plain line per finished job. A
// single capture shows where it is: what it waits for, the parts of its map, its bands.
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

// Where a single capture is, for its progress line.
enum class CapturePhase { LoadingPage, LoadingMap, Settling, WaitingForMemory, Capturing, Writing };

struct CaptureProgress {
  CapturePhase phase = CapturePhase::LoadingPage;
  int64_t partsAsked = 0;   // requests of the page seen starting
  int64_t partsLoaded = 0;  // of those, the ones that have ended
  int32_t bandsTaken = 0;   // a page taken in bands: how many are captured
  int32_t bands = 0;        // and of how many; 0: one piece
  double elapsedSeconds = 0;
  double secondsLeft = 0;  // before its timeout
};

// "big.png: loading the map, 1204 of 2441 parts of the map loaded, 0:45 so far, at most
// 2:55 more" (the parts once some were asked for, "band 3 of 12" while bands are
// captured; the time that its timeout leaves).
std::string CaptureProgressText(std::string_view output, const CaptureProgress& progress);

// "40 pictures: 38 written, 2 failed in 1:05" (", 5 skipped" after the failed when some
// were).
std::string SummaryLine(const ProgressState& state);

}  // namespace orv::cli
