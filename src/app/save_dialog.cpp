/*
 * Runs one file dialog at a time without blocking and keeps what the user confirmed. Open builds
 * the dialog from the stored filter, index, suffix and name; its finished signal writes the chosen
 * name and type back, then emits Closed, so a listener reads the new values. A cancel leaves the
 * stored name and index as they were.
 */
#include "save_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "capture/save_rules.h"

namespace orv {

TSavePictureDialog::TSavePictureDialog(QObject* parent) : QObject(parent) {}

int TSavePictureDialog::CurrentFilterIndex() const {
  if (!FDialog) return FFilterIndex;
  // indexOf counts from 0 and gives -1 for no match, so the result is one-based and 0 means no
  // match.
  return static_cast<int>(FDialog->nameFilters().indexOf(FDialog->selectedNameFilter())) + 1;
}

void TSavePictureDialog::Open(QWidget* parent) {
  if (FDialog) return;
  auto* dialog = new QFileDialog(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);  // existing files are replaced silently
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const std::string& f : QtNameFilters(FFilter.toStdString()))
    filters << QString::fromStdString(f);
  dialog->setNameFilters(filters);
  if (FFilterIndex >= 1 && FFilterIndex <= filters.size())
    dialog->selectNameFilter(filters[FFilterIndex - 1]);
  dialog->setDefaultSuffix(FDefaultExt.startsWith('.') ? FDefaultExt.mid(1) : FDefaultExt);
  if (!FFileName.isEmpty()) {
    const QFileInfo info(FFileName);
    dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
  }
  connect(dialog, &QFileDialog::filterSelected, this, &TSavePictureDialog::OnTypeChange);
  connect(dialog, &QDialog::finished, this, [this, dialog, filters](int result) {
    const bool accepted = result == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
    if (accepted) {
      FFileName = dialog->selectedFiles().first();
      FFilterIndex = static_cast<int>(filters.indexOf(dialog->selectedNameFilter())) + 1;
    }
    // Cleared before Closed goes out, so a listener can call Open again; deletion is deferred
    // because the dialog is still sending its signal.
    FDialog = nullptr;
    dialog->deleteLater();
    emit Closed(accepted);
  });
  FDialog = dialog;
  dialog->open();
}

}  // namespace orv
