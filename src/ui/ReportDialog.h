#pragma once

#include <QDialog>

class QLabel;
class QListWidget;

namespace quillmere {

// The report of what a run could not do: a warning icon, the report's first line as a heading and
// every other line in a scrollable list ("ReportList"; a later heading, a line ending in ":", is
// shown in bold), with OK. However long the report, the dialog is never taller than the screen.
class ReportDialog : public QDialog {
  Q_OBJECT

 public:
  ReportDialog(QWidget* parent, const QString& report);

 private:
  QLabel* heading_;
  QListWidget* lines_;
};

}  // namespace quillmere
