// The start of the program before its window exists.
#pragma once

namespace orv {

// Starts the translation layer and sets the application title to the translation of
// "Orvanta". Runs once a QApplication exists.
void InitializeApplication();

}  // namespace orv
