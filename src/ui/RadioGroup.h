#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

namespace quillmere {

// A titled group of radio buttons laid out in columns, filled column by column, with the index of
// the chosen item (-1 for none). clicked() is emitted when the user picks an item, not when the
// index is set from code.
class RadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ items WRITE setItems)
  Q_PROPERTY(int columns READ columns WRITE setColumns)
  Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)

 public:
  explicit RadioGroup(QWidget* parent = nullptr);

  QStringList items() const { return items_; }
  void setItems(const QStringList& items);
  int columns() const { return columns_; }
  void setColumns(int columns);
  int itemIndex() const;
  void setItemIndex(int index);

  const QList<QRadioButton*>& buttons() const { return buttons_; }
  // Puts another control into a free cell of the group's grid (a field that belongs with an item).
  void placeWidget(QWidget* widget, int row, int column);

 signals:
  void clicked();

 private:
  void rebuild();
  void updateTabFocus();

  QStringList items_;
  int columns_ = 1;
  int index_ = -1;
  QGridLayout* grid_;
  QButtonGroup* group_;
  QList<QRadioButton*> buttons_;
};

}  // namespace quillmere
