// The window's save options: a world file and a GeoTIFF beside the saved picture, a DPI
// written into the files, and an area and a sheet of paper that set the window's place,
// zoom and size. The dialog only holds the fields; the window checks them when OK is
// pressed (app/save_options.h) and closes it, or shows the refusal in it and keeps it open.
#pragma once

#include <QDialog>

#include "app/save_options.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace orv {

class TSaveOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSaveOptionsDialog(QWidget* parent);

  TSaveOptionsFields Fields() const;
  // Fills the fields and clears the message.
  void SetFields(const TSaveOptionsFields& fields);
  // Shows why OK did not take the fields; the dialog stays open.
  void ShowRefusal(const QString& message);
  QString Refusal() const;

  QCheckBox* chkWorldFile;
  QCheckBox* chkGeoTiff;
  QLineEdit* edDpi;
  QLabel* lblDpi;
  QLineEdit* edArea;
  QLabel* lblArea;
  QComboBox* cbbSheet;
  QLabel* lblSheet;
  QCheckBox* chkLandscape;
  QLabel* lblMessage;
  QDialogButtonBox* btnsConfirm;

 signals:
  // OK was pressed: the window checks Fields(), then accept()s or ShowRefusal()s.
  void OkPressed();
};

}  // namespace orv
