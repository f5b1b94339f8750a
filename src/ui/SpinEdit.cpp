#include "ui/SpinEdit.h"

#include <QLineEdit>
#include <algorithm>

namespace quillmere {

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int SpinEdit::Value() const {
  bool ok = false;
  const long long typed = text().trimmed().toLongLong(&ok);
  // While the text is not a number the spin box keeps its last accepted value.
  if (!ok) return value();
  return static_cast<int>(std::clamp<long long>(typed, minimum(), maximum()));
}

void SpinEdit::Normalise() {
  const int value = Value();
  setValue(value);
  lineEdit()->setText(QString::number(value));
}

QValidator::State SpinEdit::validate(QString& input, int&) const {
  const QString text = input.trimmed();
  if (text.isEmpty() || text == "-" || text == "+") return QValidator::Intermediate;
  bool ok = false;
  const long long value = text.toLongLong(&ok);
  if (!ok) return QValidator::Invalid;
  return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

void SpinEdit::fixup(QString& input) const {
  bool ok = false;
  const long long value = input.trimmed().toLongLong(&ok);
  input = QString::number(ok ? std::clamp<long long>(value, minimum(), maximum()) : this->value());
}

}  // namespace quillmere
