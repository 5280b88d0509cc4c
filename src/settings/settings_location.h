// Where the settings file lives.
//
// The file beside the program stays the first choice while the program's folder can be
// written: a copy of the program kept in a folder of its own carries its settings with it.
// An installed program's folder (/usr/bin) cannot be written by its users, so they get
//
//   $XDG_CONFIG_HOME/orvanta/orvanta.ini   (~/.config/orvanta/orvanta.ini when unset)
//
// The first time that file is needed it starts as a copy of the file beside the program
// when there is one (a default for every user of the machine); otherwise it does not exist
// yet and the built-in defaults apply until the first write creates it.
#pragma once

#include <string>

namespace orv {

// The settings file beside an executable: its extension replaced by ".ini", or ".ini"
// appended when the file name has none. Dots in folder names and a leading dot of the file
// name do not start an extension.
std::string SettingsFileBesideProgram(const std::string& executablePath);

// $XDG_CONFIG_HOME/orvanta/orvanta.ini; a relative or empty XDG_CONFIG_HOME is ignored and
// $HOME/.config stands in (the home folder of the user's account when HOME is unset).
// Empty when no home folder can be found.
std::string UserSettingsFileName();

// Whether the program's identity may create and replace files in `folder` (a read-only
// file system counts as not writable, also for root).
bool FolderIsWritable(const std::string& folder);

// Creates `folder` and the folders above it that are missing, each new one readable only by
// its owner. Returns false with the system's reason when that fails.
bool CreateSettingsFolder(const std::string& folder, std::string& reason);

}  // namespace orv
