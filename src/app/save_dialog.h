// The picture save dialog: a filter text of "description|pattern" pairs, a one-based
// file-type index, a default extension and a file name that it keeps from one confirmed
// save to the next. Qt's own dialog (not the desktop's), so that the file-type change is
// reported while it is open and tests can drive it.
#pragma once

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace orv {

class TSavePictureDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)

 public:
  explicit TSavePictureDialog(QObject* parent = nullptr);

  QString Filter() const { return FFilter; }
  void SetFilter(const QString& filter) { FFilter = filter; }
  int FilterIndex() const { return FFilterIndex; }
  void SetFilterIndex(int index) { FFilterIndex = index; }
  QString DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const QString& ext) { FDefaultExt = ext; }
  QString FileName() const { return FFileName; }
  void SetFileName(const QString& name) { FFileName = name; }

  // While open: the file-type index the user has picked so far.
  int CurrentFilterIndex() const;
  // Shows the dialog, modal to `parent`'s window, and returns at once; Closed tells how it
  // ended (FileName() and FilterIndex() are the confirmed ones then). Nothing happens while
  // one is open already.
  void Open(QWidget* parent);
  // The dialog while it is open (tests drive it), else null.
  QFileDialog* OpenDialog() const { return FDialog; }

 signals:
  void OnTypeChange();
  // The dialog has closed: `accepted` when the user confirmed a file name.
  void Closed(bool accepted);

 private:
  QString FFilter;
  int FFilterIndex = 1;
  QString FDefaultExt;
  QString FFileName;
  QPointer<QFileDialog> FDialog;
};

}  // namespace orv
