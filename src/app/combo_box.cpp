#include "combo_box.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace orv {

TEditComboBox::TEditComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);  // completion is ours, so that it counts as a user change
  lineEdit()->installEventFilter(this);
  connect(lineEdit(), &QLineEdit::textEdited, this, &TEditComboBox::TextEdited);
  connect(this, qOverload<int>(&QComboBox::activated), this, [this] {
    FLastEdited = currentText();
    emit OnChange();
  });
}

QStringList TEditComboBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  return items;
}

int TEditComboBox::IndexOfText(const QString& text) const {
  for (int i = 0; i < count(); ++i)
    if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

void TEditComboBox::SetText(const QString& text) {
  FLastEdited = text;
  lineEdit()->setText(text);
}

void TEditComboBox::TextEdited(const QString& text) {
  QLineEdit* edit = lineEdit();
  // Complete only when the user added at the end of what they typed; deleting (also the
  // selected completion) never completes.
  const bool grew = text.size() > FLastEdited.size() && edit->cursorPosition() == text.size();
  FLastEdited = text;
  if (grew && !text.isEmpty()) {
    for (int i = 0; i < count(); ++i) {
      const QString item = itemText(i);
      if (item.size() > text.size() && item.startsWith(text, Qt::CaseInsensitive)) {
        edit->setText(item);
        edit->setSelection(item.size(), text.size() - item.size());
        break;
      }
    }
  }
  emit OnChange();
}

bool TEditComboBox::HandleEnter(const QKeyEvent* key) {
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  emit OnKeyPress(13);
  return true;
}

// The box takes the focus for its edit field and hands typed keys on by calling the
// field's event() directly, past any event filter: Enter has to be caught here.
void TEditComboBox::keyPressEvent(QKeyEvent* event) {
  if (HandleEnter(event))
    event->accept();
  else
    QComboBox::keyPressEvent(event);
}

// The edit field can still get keys of its own (a program or a test that focuses it).
bool TEditComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::KeyPress &&
      HandleEnter(static_cast<QKeyEvent*>(event)))
    return true;
  return QComboBox::eventFilter(watched, event);
}

}  // namespace orv
