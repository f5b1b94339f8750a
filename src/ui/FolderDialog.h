#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLineEdit;
class QTreeView;
class QListView;
class QFileSystemModel;

namespace quillmere {

// Raised when an empty folder name was confirmed for creation.
inline constexpr char kUnableToCreateDirectory[] = "Unable to create directory";

// The destination folder dialog, "Select Directory": a folder tree, the chosen folder's files (read
// only) and a "Directory Name" field. The first dialog opens in the process's current folder; the
// next ones open where the last one was left. The process's current folder never changes, so
// relative paths keep their meaning. A folder typed in the field that does not exist is created,
// with its parents, once the user confirms.
class FolderDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FolderDialog(QWidget* parent = nullptr);

  // Asks whether to create a missing folder; tests replace it.
  std::function<bool(QWidget* parent)> confirmCreate;

  QString folder() const;  // the name field's text
  // True when the user confirmed creating a folder with an empty name.
  bool emptyNameConfirmed() const { return emptyNameConfirmed_; }

  // Shows the dialog and returns the chosen folder, or nothing when cancelled. Raises
  // Error(kUnableToCreateDirectory) when an empty name was confirmed for creation.
  static std::optional<QString> Execute(QWidget* parent);

 public slots:
  void accept() override;

 private:
  void browseTo(const QString& path);

  // Where the last dialog of this process was left; empty before the first.
  static QString lastFolder_;

  QLineEdit* name_;
  QTreeView* folders_;
  QListView* files_;
  QFileSystemModel* folderModel_;
  QFileSystemModel* fileModel_;
  bool emptyNameConfirmed_ = false;
};

}  // namespace quillmere
