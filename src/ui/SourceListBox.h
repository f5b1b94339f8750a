#pragma once

#include <QListWidget>
#include <QStringList>

namespace quillmere {

// The source list's view. Accepts local files and folders dropped from a file manager (unless
// drops are refused) and reports their paths in the order of the drop data.
class SourceListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit SourceListBox(QWidget* parent = nullptr);
  void setDropsRefused(bool refused) { dropsRefused_ = refused; }
  // Shown, greyed, in the middle of the list while it is empty.
  QString placeholderText() const { return placeholderText_; }
  void setPlaceholderText(const QString& text);

 signals:
  void pathsDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool dropsRefused_ = false;
  QString placeholderText_;
};

// The local file paths in drop or clipboard data: text/uri-list, or a GNOME file manager's
// x-special/gnome-copied-files. Empty when the data holds no local files.
QStringList LocalPaths(const class QMimeData* data);

}  // namespace quillmere
