// A combo box with an edit field that behaves as the window expects: OnChange reports
// changes made by the user (typing, picking, inline completion) but not texts set by the
// program; typing a beginning completes it to the first list entry that begins with it,
// without regard to letter case, with the completed rest selected; Enter (Return or the
// keypad's Enter) is reported through OnKeyPress and never inserts anything by itself,
// whether the key reaches the box itself (where focus lands when the box is clicked or
// tabbed into) or its edit field.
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
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TextEdited(const QString& text);
  // Reports Enter; true when the key was Enter.
  bool HandleEnter(const QKeyEvent* key);
  QString FLastEdited;
};

}  // namespace orv
