/*
 * Builds the progress texts of a run as plain strings and leaves sending them to the caller.
 * Counts and seconds come in through the two state structs; the batch line takes its estimate from
 * SecondsLeft, and the durations shown go through FormatDuration. Nothing is kept between calls,
 * so they may come in any order.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>

namespace orv::cli {

std::string FormatDuration(double seconds) {
  // Rounding up keeps a last fraction of a second from showing as 0:00: 0.2 gives 0:01 and 64.1
  // gives 1:05. The comparison is also false for a NaN, so that and negative values become 0
  // before the cast.
  const int64_t total = seconds > 0 ? static_cast<int64_t>(std::ceil(seconds)) : 0;
  const int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (h > 0) return std::to_string(h) + ":" + two(m) + ":" + two(s);
  return std::to_string(m) + ":" + two(s);
}

std::optional<double> SecondsLeft(const ProgressState& st) {
  // Only jobs that took time set the pace. With 12 done, 2 of them skipped, 40 in total and 50
  // seconds gone, 10 jobs took 5 seconds each, so the 28 left need 140.
  const int32_t taken = st.done - st.skipped;
  if (taken <= 0 || st.total <= 0) return std::nullopt;
  const int32_t left = st.total > st.done ? st.total - st.done : 0;
  return st.elapsedSeconds / taken * left;
}

std::string ProgressText(const ProgressState& st) {
  std::string text = std::to_string(st.done) + "/" + std::to_string(st.total) + " done";
  if (st.failed > 0) text += ", " + std::to_string(st.failed) + " failed";
  // While every finished job was a skipped one there is no pace yet, and the time is left out.
  if (const auto left = SecondsLeft(st); left && st.done < st.total)
    text += ", about " + FormatDuration(*left) + " left";
  return text;
}

std::string TerminalRewrite(std::string_view text) {
  // Back to the start of the line, the text, then erase what a longer line left behind.
  return "\r" + std::string(text) + "\x1b[K";
}

std::string TerminalClear() { return "\r\x1b[K"; }

std::string JobDoneLine(int32_t number, int32_t total, bool ok, std::string_view detail) {
  return "[" + std::to_string(number) + "/" + std::to_string(total) + "] " +
         (ok ? "wrote " : "failed: ") + std::string(detail);
}

std::string KeptLine(int32_t number, int32_t total, std::string_view output) {
  return "[" + std::to_string(number) + "/" + std::to_string(total) + "] kept " +
         std::string(output);
}

std::string CaptureProgressText(std::string_view output, const CaptureProgress& p) {
  const char* phase = "loading the page";
  switch (p.phase) {
    case CapturePhase::LoadingPage:
      break;
    case CapturePhase::LoadingMap:
      phase = "loading the map";
      break;
    case CapturePhase::Settling:
      phase = "waiting for the map to settle";
      break;
    case CapturePhase::WaitingForMemory:
      phase = "waiting for memory that other pictures hold";
      break;
    case CapturePhase::Capturing:
      phase = "capturing";
      break;
    case CapturePhase::Writing:
      phase = "writing";
      break;
  }
  std::string text = std::string(output) + ": " + phase;
  if (p.partsAsked > 0)
    text += ", " + std::to_string(std::min(p.partsLoaded, p.partsAsked)) + " of " +
            std::to_string(p.partsAsked) + " parts of the map loaded";
  // The band under way is the one after those taken; the minimum keeps the count at 12 of 12 once
  // the last is taken.
  if (p.bands > 0 && p.phase == CapturePhase::Capturing)
    text += ", band " + std::to_string(std::min(p.bandsTaken + 1, p.bands)) + " of " +
            std::to_string(p.bands);
  return text + ", " + FormatDuration(p.elapsedSeconds) + " so far, at most " +
         FormatDuration(p.secondsLeft) + " more";
}

std::string SummaryLine(const ProgressState& st) {
  // The written pictures are what remains of the done ones: 40 done with 2 failed and 5 skipped
  // give 33.
  return std::to_string(st.total) + (st.total == 1 ? " picture: " : " pictures: ") +
         std::to_string(st.done - st.failed - st.skipped) + " written, " +
         std::to_string(st.failed) + " failed" +
         (st.skipped > 0 ? ", " + std::to_string(st.skipped) + " skipped" : "") +
         (st.done < st.total ? ", " + std::to_string(st.total - st.done) + " not done" : "") +
         " in " + FormatDuration(st.elapsedSeconds);
}

}  // namespace orv::cli
