// The start of the program before its window exists.
#pragma once

namespace orv {

// Starts the translation layer, sets the application title to the translation of
// "Orvanta", loads Qt's own translations for the chosen language (the file dialog's texts)
// and sets the program's icon as every window's icon. Runs once a QApplication exists; a
// later call replaces what an earlier one loaded.
void InitializeApplication();

}  // namespace orv
