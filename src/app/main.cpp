#include <QApplication>
#include <QMessageBox>

#include "app/main_form.h"
#include "app/startup.h"
#include "cli/cli_main.h"
#include "common/guard.h"
#include "common/memory.h"
#include "mapview/engine_log.h"
#include "mapview/engine_setup.h"
#include "mapview/web_browser.h"

int main(int argc, char** argv) {
  // The window takes no arguments: any argument goes to the command line before any window
  // code runs, so a command, a help or a wrong word needs no display.
  if (orv::cli::WantsCommandLine(argc, argv)) return orv::cli::RunCommandLine(argc, argv);
  orv::KeepLargeBlocksForReuse();
  // Before the engine starts: its processes inherit the watched standard error.
  orv::WatchEngineLog();
  // The command line's rule: the sandbox stays on except as root, and a user is told when
  // it is off.
  if (const std::string off = orv::ApplySandboxRule(); !off.empty())
    orv::WriteProgramMessage("orvanta: " + off + "\n");
  orv::TWebBrowser::PrepareEnvironment();
  QApplication app(argc, argv);
  orv::InitializeApplication();
  orv::SetErrorReporter([](const std::string& text) {
    // Opened, not run: no loop inside the handler that failed, so its page, timers and
    // captures go on and cannot re-enter it.
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(),
                                QString::fromStdString(text), QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  orv::TMainForm form;
  form.show();
  return app.exec();
}
