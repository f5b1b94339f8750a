#include "ui/FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTreeView>

#include "imaging/common/Errors.h"

namespace quillmere {

QString FolderDialog::lastFolder_;

FolderDialog::FolderDialog(QWidget* parent)
    : QDialog(parent),
      name_(new QLineEdit(this)),
      folders_(new QTreeView(this)),
      files_(new QListView(this)),
      folderModel_(new QFileSystemModel(this)),
      fileModel_(new QFileSystemModel(this)) {
  setWindowTitle(tr("Select Directory"));
  setObjectName("sd1");
  name_->setObjectName("DirectoryName");
  confirmCreate = [](QWidget* owner) {
    return QMessageBox::question(owner, tr("Confirm"), tr("The specified directory does not exist. Create it?"),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };

  folderModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  folderModel_->setRootPath("/");
  folders_->setModel(folderModel_);
  for (int column = 1; column < folderModel_->columnCount(); ++column) folders_->hideColumn(column);
  folders_->header()->hide();

  fileModel_->setFilter(QDir::Files);
  files_->setModel(fileModel_);
  files_->setEnabled(false);  // shown for orientation only

  auto* label = new QLabel(tr("Directory &Name:"), this);
  label->setBuddy(name_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(label, 0, 0, 1, 2);
  grid->addWidget(name_, 1, 0, 1, 2);
  grid->addWidget(folders_, 2, 0);
  grid->addWidget(files_, 2, 1);
  grid->addWidget(buttons, 3, 0, 1, 2);
  connect(buttons, &QDialogButtonBox::accepted, this, &FolderDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &FolderDialog::reject);
  connect(folders_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { browseTo(folderModel_->filePath(current)); });
  resize(520, 360);

  // A folder removed since the last dialog is not offered again.
  const bool lastExists = !lastFolder_.isEmpty() && QDir(lastFolder_).exists();
  browseTo(lastExists ? lastFolder_ : QDir::currentPath());
}

QString FolderDialog::folder() const { return name_->text(); }

void FolderDialog::browseTo(const QString& path) {
  lastFolder_ = path;
  name_->setText(path);
  files_->setRootIndex(fileModel_->setRootPath(path));
  const QModelIndex index = folderModel_->index(path);
  if (folders_->currentIndex() != index) {
    folders_->setCurrentIndex(index);
    folders_->scrollTo(index);
  }
}

void FolderDialog::accept() {
  const QString text = name_->text();
  if (!text.isEmpty() && QDir(text).exists()) {
    lastFolder_ = QDir(text).absolutePath();  // a folder typed by hand is where the next one opens
    return QDialog::accept();
  }
  if (!confirmCreate(this)) return;  // "No" keeps the dialog open
  if (text.isEmpty()) {
    emptyNameConfirmed_ = true;
    return QDialog::accept();
  }
  if (QDir().mkpath(text)) lastFolder_ = QDir(text).absolutePath();  // a failure shows when the first copy is written
  QDialog::accept();
}

std::optional<QString> FolderDialog::Execute(QWidget* parent) {
  FolderDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  if (dialog.emptyNameConfirmed()) throw Error(kUnableToCreateDirectory);
  return dialog.folder();
}

}  // namespace quillmere
