#include <malloc.h>

#include <QApplication>
#include <QMessageBox>

#include "app/main_form.h"
#include "common/guard.h"
#include "app/startup.h"
#include "mapview/web_browser.h"

int main(int argc, char** argv) {
  // Every capture of a large page takes a picture-sized block; glibc hands blocks over
  // 32 MiB back to the system and takes fresh pages next time, and first touching fresh
  // memory dominates the cost (measured by bench/capture: a click on a 4096 x 4096 page
  // 682 -> 135 ms). Keep such blocks in the process for reuse instead.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  orv::TWebBrowser::PrepareEnvironment();
  QApplication app(argc, argv);
  orv::InitializeApplication();
  orv::SetErrorReporter([](const std::string& text) {
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), QString::fromStdString(text));
  });
  orv::TMainForm form;
  form.show();
  return app.exec();
}
