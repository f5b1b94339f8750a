#pragma once

#include <QSpinBox>

namespace quillmere {

// An integer field with arrows. Any integer may be typed; when the field loses the focus (or
// Normalise() is called) a value outside the range becomes the nearest bound, and an empty field
// or text that is not a number returns to the last valid value.
class SpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit SpinEdit(QWidget* parent = nullptr);

  // The value as the run reads it: the text as an integer, brought into range; the last valid
  // value for an empty field or text that is not a number.
  int Value() const;
  // Replaces the text with Value(), as leaving the field does.
  void Normalise();

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 private:
  // The number in a text of the field: without its prefix and suffix (" KB"), trimmed.
  QString NumberText(const QString& text) const;
};

}  // namespace quillmere
