// Program-wide state shared by the window's handlers.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

namespace orv {

class TMainForm;

extern TMainForm* MainForm;
// The executable's file name without folder and last extension: the text domain.
extern std::string AppBaseName;
// The map URL templates in force (built-in until the settings file says otherwise).
extern std::string ChinaMapUrl;
extern std::string GlobalMapUrl;
// The browser's document window, found once by the watch timer.
extern QPointer<QWidget> DocumentWindow;

// "a.b.exe" gives "a.b"; a name without a dot stays whole.
std::string BaseNameOf(const std::string& executablePath);

}  // namespace orv
