#include "ui/SpinEdit.h"

#include <QLineEdit>
#include <algorithm>

namespace quillmere {

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QString SpinEdit::NumberText(const QString& text) const {
  QString number = text;
  if (!prefix().isEmpty() && number.startsWith(prefix())) number.remove(0, prefix().size());
  if (!suffix().isEmpty() && number.endsWith(suffix())) number.chop(suffix().size());
  return number.trimmed();
}

int SpinEdit::Value() const {
  bool ok = false;
  const long long typed = NumberText(text()).toLongLong(&ok);
  // While the text is not a number the spin box keeps its last accepted value.
  if (!ok) return value();
  return static_cast<int>(std::clamp<long long>(typed, minimum(), maximum()));
}

void SpinEdit::Normalise() {
  const int value = Value();
  setValue(value);
  lineEdit()->setText(prefix() + QString::number(value) + suffix());
}

QValidator::State SpinEdit::validate(QString& input, int&) const {
  const QString text = NumberText(input);
  if (text.isEmpty() || text == "-" || text == "+") return QValidator::Intermediate;
  bool ok = false;
  const long long value = text.toLongLong(&ok);
  if (!ok) return QValidator::Invalid;
  return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

void SpinEdit::fixup(QString& input) const {
  bool ok = false;
  const long long value = NumberText(input).toLongLong(&ok);
  input = prefix() + QString::number(ok ? std::clamp<long long>(value, minimum(), maximum()) : this->value()) + suffix();
}

}  // namespace quillmere
