/*
 * Lays out the save options at fixed places and carries them between the widgets and a
 * TSaveOptionsFields. The constructor builds everything once; SetFields and Fields then copy
 * values in and out without judging them. OK only emits OkPressed, so the dialog stays open until
 * the receiver accepts it or puts a refusal in the message label.
 */
#include "app/save_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orv {

namespace {
// Hands the object back with its own type, so a widget can be created, named and assigned in one
// expression.
template <class T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}

QLabel* FieldLabel(QWidget* parent, const char* name, const char* text, QWidget* buddy, int top) {
  auto* label = Named(new QLabel(QString::fromUtf8(text), parent), name);
  // The offset of 4 centres a 13 pixel label on a 21 pixel field: for top 60 the field spans 60 to
  // 81 and the label 64 to 77.
  label->setGeometry(12, top + 4, 92, 13);
  label->setBuddy(buddy);
  return label;
}
}  // namespace

TSaveOptionsDialog::TSaveOptionsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlgSaveOptions"));
  setWindowTitle(QStringLiteral("Save Options"));
  // The window's font (and its translation) reaches the dialog as it reaches the controls:
  // the places below are measured for it.
  setAttribute(Qt::WA_WindowPropagation);
  // The width leaves a margin of 12 on both sides of the 276 wide rows: 12 + 276 + 12 = 300.
  setFixedSize(300, 252);

  chkWorldFile = Named(new QCheckBox(QStringLiteral("Write a world file"), this), "chkWorldFile");
  chkWorldFile->setGeometry(12, 12, 276, 18);
  chkWorldFile->setToolTip(QStringLiteral("World file, .prj and .aux.xml beside the picture"));
  chkGeoTiff = Named(new QCheckBox(QStringLiteral("Also save a GeoTIFF"), this), "chkGeoTiff");
  chkGeoTiff->setGeometry(12, 34, 276, 18);
  chkGeoTiff->setToolTip(QStringLiteral("A .tif of the same pixels beside the picture"));

  edDpi = Named(new QLineEdit(this), "edDpi");
  edDpi->setGeometry(108, 60, 64, 21);
  edDpi->setToolTip(QStringLiteral("Dots per inch written into the files; empty: none"));
  lblDpi = FieldLabel(this, "lblDpi", "DPI:", edDpi, 60);

  edArea = Named(new QLineEdit(this), "edArea");
  edArea->setGeometry(108, 88, 180, 21);
  edArea->setPlaceholderText(QStringLiteral("west,south,east,north"));
  edArea->setToolTip(QStringLiteral("The area to show, in degrees; empty: the place box"));
  lblArea = FieldLabel(this, "lblArea", "Area:", edArea, 88);

  cbbSheet = Named(new QComboBox(this), "cbbSheet");
  // Editable, so a size outside the list, such as 300x200mm, can be typed; the empty first entry
  // stands for no sheet.
  cbbSheet->setEditable(true);
  cbbSheet->setGeometry(108, 116, 90, 21);
  // The sheet names are the rule book's, the same in every language.
  for (const char* sheet : {"", "A5", "A4", "A3", "A2", "A1", "A0", "letter", "legal"})
    cbbSheet->addItem(QString::fromLatin1(sheet));
  cbbSheet->setToolTip(QStringLiteral("A sheet of paper at the DPI gives the picture's size"));
  lblSheet = FieldLabel(this, "lblSheet", "Sheet:", cbbSheet, 116);
  chkLandscape = Named(new QCheckBox(QStringLiteral("Landscape"), this), "chkLandscape");
  chkLandscape->setGeometry(206, 117, 82, 18);
  // Set by hand because the box starts on its empty entry and the connection below acts only on
  // later changes.
  chkLandscape->setEnabled(false);
  // Text of blanks alone counts as no sheet, as it does in ApplySaveOptions.
  connect(cbbSheet, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { chkLandscape->setEnabled(!text.trimmed().isEmpty()); });

  lblMessage = Named(new QLabel(this), "lblMessage");
  lblMessage->setGeometry(12, 144, 276, 66);
  // The dialog cannot grow, so a long refusal has to wrap inside the label.
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblMessage->setStyleSheet(QStringLiteral("color: #b00000"));

  btnsConfirm = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this),
                      "btnsConfirm");
  btnsConfirm->setGeometry(108, 218, 180, 25);
  btnsConfirm->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
  btnsConfirm->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
  // Not connected to accept(), which would close the dialog before the fields are checked.
  connect(btnsConfirm, &QDialogButtonBox::accepted, this, &TSaveOptionsDialog::OkPressed);
  connect(btnsConfirm, &QDialogButtonBox::rejected, this, &QDialog::reject);

  QWidget* order[] = {chkWorldFile, chkGeoTiff, edDpi, edArea, cbbSheet, chkLandscape, btnsConfirm};
  // Each call links one neighbouring pair, so the loop starts at 1 and the array order is the tab
  // order.
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// The texts go out as typed, untrimmed. Landscape can be reported as checked while its box is
// disabled; ApplySaveOptions ignores it when there is no sheet.
TSaveOptionsFields TSaveOptionsDialog::Fields() const {
  TSaveOptionsFields fields;
  fields.WorldFile = chkWorldFile->isChecked();
  fields.GeoTiff = chkGeoTiff->isChecked();
  fields.Dpi = edDpi->text().toStdString();
  fields.Area = edArea->text().toStdString();
  fields.Sheet = cbbSheet->currentText().toStdString();
  fields.Landscape = chkLandscape->isChecked();
  return fields;
}

void TSaveOptionsDialog::SetFields(const TSaveOptionsFields& fields) {
  chkWorldFile->setChecked(fields.WorldFile);
  chkGeoTiff->setChecked(fields.GeoTiff);
  edDpi->setText(QString::fromStdString(fields.Dpi));
  edArea->setText(QString::fromStdString(fields.Area));
  // On an editable box this keeps text that is not in the list, and the change signal it sends
  // enables or disables Landscape to match.
  cbbSheet->setCurrentText(QString::fromStdString(fields.Sheet));
  chkLandscape->setChecked(fields.Landscape);
  lblMessage->clear();
}

void TSaveOptionsDialog::ShowRefusal(const QString& message) { lblMessage->setText(message); }

QString TSaveOptionsDialog::Refusal() const { return lblMessage->text(); }

}  // namespace orv
