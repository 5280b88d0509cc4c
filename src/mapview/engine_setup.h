// How the engine is set up to draw: the Chromium switches the program relies on, and a
// display of our own for the command line when the machine has none (WebGL needs OpenGL,
// and OpenGL needs a display connection, even when nothing is shown).
#pragma once

#include <string>
#include <string_view>

namespace orv {

// The engine's switches: `existing` (such as QTWEBENGINE_CHROMIUM_FLAGS) with ours added
// where the user has not set them. Whole switches are compared, never parts of them.
//  - WebGL through OpenGL (the GPU's, or Mesa's software rasteriser), while the page itself
//    is composited in software: a page is then not limited by the GL texture size (16384
//    pixels on most drivers), and the pictures are the same with and without a GPU.
//    --disable-gpu given by the user turns WebGL off.
//  - The tile memory budget that lets the largest pages draw whole.
std::string EngineFlags(std::string_view existing);

// The C library's tunables for the engine's processes (GLIBC_TUNABLES: `existing` with
// ours added where the user has not set them): large blocks in transparent huge pages. A
// page drawn into a canvas of 8192 x 8192 device pixels has its renderer copy the canvas
// into fresh memory for each frame; in 2 MiB pages instead of 4 KiB ones that costs a
// fraction of the page faults (measured: a large OpenLayers page whole in 47 s instead of
// 58). Read by a process as it starts, so it changes only the processes started after it.
std::string EngineTunables(std::string_view existing);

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
