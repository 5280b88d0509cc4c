// Translation of a window and everything it holds, and the Qt side of the layer's start.
#pragma once

#include <string>

class QObject;

namespace orv {

// Translates every writable text property of `window` and of the objects it holds,
// breadth-first, each object once: combo box items one by one, font family names too.
// Skips "objectName" and the pairs excluded with TP_GlobalIgnoreClassProperty (matched on
// the class and its descendants). An empty `domain` means the default domain. A window is
// translated once; later calls for it do nothing.
void TranslateComponent(QObject* window, const std::string& domain);

// The system's default locale from QLocale::system() as language_COUNTRY when both are
// two letters, else "C".
std::string SystemLocaleCode();

// Starts the process-wide layer with the system locale hook and a message box (no owner
// window, an OK button) for the charset message. Call once a QApplication exists.
void StartTranslation();

}  // namespace orv
