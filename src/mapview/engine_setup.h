// How the engine is set up to draw: the Chromium switches the program relies on, and a
// display of our own for the command line when the machine has none (WebGL needs OpenGL,
// and OpenGL needs a display connection, even when nothing is shown).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// The engine's switches: `existing` (such as QTWEBENGINE_CHROMIUM_FLAGS) with ours added
// where the user has not set them. Whole switches are compared, never parts of them.
//  - WebGL through OpenGL (the GPU's, or Mesa's software rasteriser), while the page itself
//    is composited in software: a page is then not limited by the GL texture size (16384
//    pixels on most drivers), and the pictures are the same with and without a GPU.
//    --disable-gpu given by the user turns WebGL off.
//  - The tile memory budget, `tileMemoryMiB` (see TileMemoryMiB).
std::string EngineFlags(std::string_view existing, int tileMemoryMiB);

// The renderer draws a page only as far as its tile memory reaches (512 MiB by default,
// about 130 million pixels: beyond that it leaves tiles white), and fills what the budget
// allows with tiles around the part shown, drawn ahead. The window shows pages up to the
// picture limits whole: kWholePageTileMemoryMiB, as measured. It is a ceiling, not an
// allocation; but a page laid out far larger than the part shown (a band) fills it.
inline constexpr int kWholePageTileMemoryMiB = 4096;
// The budget for frames of at most `width` x `height` device pixels: the tiles (of up to
// 512 pixels a side) that such a frame touches, twice, and at least Chromium's own 512 MiB
// for a page shown whole; a band (`band`), whose page reaches far past it, gets twice its
// tiles, so that the tiles drawn ahead stay few (at 16384 x 16384 they took as much memory
// as the budget gave them). Only at a whole-number scale: see BandDevicePixels.
int TileMemoryMiB(int64_t width, int64_t height, bool band);

// Whether `flags` holds the switch `name` (with or without "=value").
bool HasSwitch(std::string_view flags, std::string_view name);

// Chromium's sandbox stays on, except for root, where Chromium refuses to start with it
// ("Running as root without --no-sandbox is not supported"): `existing` with --no-sandbox
// added for root, and for anyone else as it is. Nothing of ours turns the sandbox off
// for a user; a renderer that a hostile page takes over then stays inside it.
std::string SandboxFlags(std::string_view existing, bool root);

// Applies that rule to this process before the engine starts (QTWEBENGINE_CHROMIUM_FLAGS,
// and QTWEBENGINE_DISABLE_SANDBOX, which Qt WebEngine reads). Returns one line that says
// why the sandbox is off where it is (root, or the user's own switch), else "".
std::string ApplySandboxRule();

// A private X server (Xvfb) for a process without a display: only its OpenGL is used, no
// window is shown on it. Access needs a cookie of our own. It ends with the process.
struct PrivateDisplay {
  std::string display;  // such as ":5"; empty when none could be started
  std::string error;    // why not, when display is empty
};

// Starts one when neither DISPLAY nor WAYLAND_DISPLAY is set and sets DISPLAY and
// XAUTHORITY for this process; otherwise, or when Xvfb is missing or fails, changes
// nothing. Call once, before the engine starts.
PrivateDisplay StartPrivateDisplayIfNone();
// Ends the display started above and removes its access cookie (also done at exit); for
// an end by a signal, where no destructor runs.
void StopPrivateDisplay();

// Why the engine may have no OpenGL (and so no WebGL), for the message of a page that
// needs it; empty when nothing is known to stand in its way.
void SetGraphicsUnavailableReason(std::string reason);
const std::string& GraphicsUnavailableReason();

}  // namespace orv
