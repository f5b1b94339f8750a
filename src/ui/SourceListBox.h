#pragma once

#include <QListWidget>
#include <QStringList>
#include <functional>

namespace quillmere {

// The source list's view. Accepts local files and folders dropped from a file manager (unless
// drops are refused) and reports their paths in the order of the drop data. Every entry is one
// line of the same height, so that a list of 100,000 photos lays out at once.
class SourceListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit SourceListBox(QWidget* parent = nullptr);
  void setDropsRefused(bool refused) { dropsRefused_ = refused; }
  // Shown, greyed, in the middle of the list while it is empty.
  QString placeholderText() const { return placeholderText_; }
  void setPlaceholderText(const QString& text);
  // The tooltip of the entry in a row, asked when the pointer rests on it.
  std::function<QString(int row)> toolTipOf;
  // The row whose tooltip was shown last (-1 for none).
  int toolTipRow() const { return tipRow_; }
  // Shows the tooltip of row again, with its text asked anew, when it is the one showing.
  void refreshToolTip(int row);

 signals:
  void pathsDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  bool dropsRefused_ = false;
  QString placeholderText_;
  int tipRow_ = -1;  // the row whose tooltip shows
  QPoint tipAt_;
};

// The local file paths in drop or clipboard data: text/uri-list, or a GNOME file manager's
// x-special/gnome-copied-files. Empty when the data holds no local files.
QStringList LocalPaths(const class QMimeData* data);

}  // namespace quillmere
