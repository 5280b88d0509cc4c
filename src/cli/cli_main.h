// The command line's entry: `orvanta capture ...`, `orvanta batch ...`, --help and
// --version, run without a window and without a display.
#pragma once

namespace orv::cli {

// Whether the arguments are for the command line (a command, --help or --version) rather
// than for the window.
bool WantsCommandLine(int argc, char** argv);

// Runs the command line and returns the exit code (kExitAllWritten, kExitSomeFailed or
// kExitUsage). Creates its own QApplication; call before any other Qt object exists.
int RunCommandLine(int argc, char** argv);

}  // namespace orv::cli
