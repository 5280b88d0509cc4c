/*
 * Asks the user for a picture's file name and type with Qt's own dialog. Execute fills a dialog
 * from the members, runs it modally and copies the choice back after it is accepted, so the next
 * call starts from the last answer.
 */
#include "save_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "capture/save_rules.h"

namespace orv {

TSavePictureDialog::TSavePictureDialog(QObject* parent) : QObject(parent) {}

int TSavePictureDialog::CurrentFilterIndex() const {
  if (!FDialog) return FFilterIndex;
  // A selected filter missing from the list gives -1 from indexOf and so 0 here, which is no
  // one-based type.
  return static_cast<int>(FDialog->nameFilters().indexOf(FDialog->selectedNameFilter())) + 1;
}

bool TSavePictureDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // existing files are replaced silently
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const std::string& f : QtNameFilters(FFilter.toStdString()))
    filters << QString::fromStdString(f);
  dialog.setNameFilters(filters);
  // An index outside the list leaves the dialog on its own first choice.
  if (FFilterIndex >= 1 && FFilterIndex <= filters.size())
    dialog.selectNameFilter(filters[FFilterIndex - 1]);
  dialog.setDefaultSuffix(FDefaultExt.startsWith('.') ? FDefaultExt.mid(1) : FDefaultExt);
  if (!FFileName.isEmpty()) {
    const QFileInfo info(FFileName);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  connect(&dialog, &QFileDialog::filterSelected, this, &TSavePictureDialog::OnTypeChange);

  // The dialog lives on this stack frame, so the pointer holds just while exec runs and is cleared
  // before either return.
  FDialog = &dialog;
  const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  FDialog = nullptr;
  if (!accepted) return false;
  FFileName = dialog.selectedFiles().first();
  FFilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

}  // namespace orv
