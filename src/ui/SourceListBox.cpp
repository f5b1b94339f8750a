#include "ui/SourceListBox.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QUrl>

namespace quillmere {

QStringList LocalPaths(const QMimeData* data) {
  QStringList paths;
  if (!data) return paths;
  QList<QUrl> urls = data->urls();
  if (urls.isEmpty() && data->hasFormat("x-special/gnome-copied-files")) {
    // "copy" or "cut", then one URL a line.
    const QList<QByteArray> lines = data->data("x-special/gnome-copied-files").split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
      if (!lines[i].trimmed().isEmpty()) urls.append(QUrl::fromEncoded(lines[i].trimmed()));
  }
  for (const QUrl& url : urls)
    if (url.isLocalFile()) paths.append(url.toLocalFile());
  return paths;
}

SourceListBox::SourceListBox(QWidget* parent) : QListWidget(parent) {
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setUniformItemSizes(true);
}

bool SourceListBox::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip || !toolTipOf) return QListWidget::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  tipRow_ = index.isValid() ? index.row() : -1;
  tipAt_ = help->globalPos();
  if (tipRow_ < 0) QToolTip::hideText();
  else QToolTip::showText(tipAt_, toolTipOf(tipRow_), viewport(), visualRect(index));
  return true;
}

void SourceListBox::refreshToolTip(int row) {
  if (row < 0 || row != tipRow_ || !QToolTip::isVisible() || !toolTipOf) return;
  QToolTip::showText(tipAt_, toolTipOf(row), viewport(), visualRect(model()->index(row, 0)));
}

void SourceListBox::setPlaceholderText(const QString& text) {
  placeholderText_ = text;
  viewport()->update();
}

void SourceListBox::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  if (count() > 0 || placeholderText_.isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, placeholderText_);
}

void SourceListBox::dragEnterEvent(QDragEnterEvent* event) {
  if (!dropsRefused_ && !LocalPaths(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void SourceListBox::dragMoveEvent(QDragMoveEvent* event) {
  if (!dropsRefused_ && !LocalPaths(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void SourceListBox::dropEvent(QDropEvent* event) {
  const QStringList paths = dropsRefused_ ? QStringList() : LocalPaths(event->mimeData());
  if (paths.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit pathsDropped(paths);
}

}  // namespace quillmere
