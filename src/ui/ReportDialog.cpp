#include "ui/ReportDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace quillmere {

ReportDialog::ReportDialog(QWidget* parent, const QString& report) : QDialog(parent) {
  setObjectName("ReportDialog");
  setWindowTitle(QApplication::applicationName());
  QStringList lines = report.split('\n');
  heading_ = new QLabel(lines.takeFirst(), this);
  heading_->setObjectName("ReportHeading");
  heading_->setWordWrap(true);
  auto* icon = new QLabel(this);
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
  lines_ = new QListWidget(this);
  lines_->setObjectName("ReportList");
  lines_->setSelectionMode(QAbstractItemView::ExtendedSelection);  // lines can be copied
  for (const QString& line : lines) {
    auto* item = new QListWidgetItem(line, lines_);
    item->setToolTip(line);
    if (line.endsWith(':')) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(heading_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(lines_, 1);
  layout->addWidget(buttons);

  // As tall as the lines need, up to two thirds of the screen; the list scrolls beyond that.
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  const int rows = lines_->count() * std::max(1, lines_->sizeHintForRow(0)) + 2 * lines_->frameWidth();
  lines_->setMinimumHeight(std::min(rows, available.height() / 2));
  resize(std::min(sizeHint().width() + 200, available.width() * 2 / 3), sizeHint().height());
  setMaximumHeight(available.height() * 2 / 3);
}

}  // namespace quillmere
