// A combo box with an edit field that behaves as the window expects: OnChange reports
// changes made by the user (typing, picking, inline completion) but not texts set by the
// program; typing a beginning completes it to the first list entry that begins with it,
// without regard to letter case, with the completed rest selected; Enter is reported
// through OnKeyPress and never inserts anything by itself.
#pragma once

#include <QComboBox>

namespace orv {

class TEditComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TEditComboBox(QWidget* parent = nullptr);
  QStringList Items() const;
  // The first entry equal to text without regard to letter case, or -1.
  int IndexOfText(const QString& text) const;
  QString Text() const { return currentText(); }
  // Sets the text as the program does: no OnChange.
  void SetText(const QString& text);

 signals:
  void OnChange();
  void OnKeyPress(int key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TextEdited(const QString& text);
  QString FLastEdited;
};

}  // namespace orv
