#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "batch/BatchRun.h"
#include "sources/SourceList.h"

class QLabel;
class QPushButton;

namespace Ui {
class TForm1;
}

namespace quillmere {

// The program's one window: the source list, every setting of a run, GO and STOP, progress, the
// total and the elapsed time. It reads settings, shows progress and errors, and calls the core;
// the copying itself is BatchRun's, on worker threads: GO returns at once, the window's thread
// only hands out files and takes their results, and a close asked for during a run waits for the
// files in flight.
class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // arguments: source paths from the command line, added in order.
  explicit TForm1(const QStringList& arguments = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // What the window asks of the desktop, replaceable in tests:
  // open a file with its default program, or show a folder in the file manager: false when no
  // program could;
  std::function<bool(const QUrl& url)> openUrl;
  // the desktop's file dialogs for "Add photos…" (any number of files) and "Add folder…": the
  // chosen paths, none when cancelled;
  std::function<QStringList(QWidget* parent)> choosePhotos;
  std::function<QStringList(QWidget* parent)> chooseFolder;
  // the destination folder dialog: a folder, or nothing when cancelled;
  std::function<std::optional<QString>(QWidget* parent)> sd1;
  // the error display: a modal box with the caption "Quillmere" showing ErrorBoxText(message, details);
  std::function<void(QWidget* parent, const QString& message, const QString& details)> showError;
  // a Yes/No question captioned "Quillmere": true for Yes;
  std::function<bool(QWidget* parent, const QString& question)> askQuestion;
  // the report of the files a run skipped (its first line a heading, then one line per file, maybe
  // more headings and lines): a ReportDialog captioned "Quillmere", scrollable, never taller than
  // the screen.
  std::function<void(QWidget* parent, const QString& report)> showReport;
  // How many files a run copies at once, on worker threads: the usable cores. The window offers
  // no control for it; tests pin it.
  int jobs;

  const SourceList& Sources() const { return sourceList_; }
  // The run's choices as the controls stand now.
  RunChoices Choices() const;

  // The error display's text: the message with a full stop appended when its last character
  // sorts after ".".
  static QString ErrorText(const QString& message);
  // The error box's whole text: ErrorText(message), then details (the reason, the file) on the
  // lines below when there are any.
  static QString ErrorBoxText(const QString& message, const QString& details);
  // The question asked before copies replace photos: their own sources, or other photos in the
  // sources' folders.
  static QString ReplaceOriginalsQuestion(const PhotosReplaced& replaced);

  // What a run did, as the line in the status bar tells it.
  struct RunTally {
    int listed = 0;   // files in the list when the run began
    int written = 0;
    int failed = 0;
    int damaged = 0;  // written, but the decoder completed a damaged source
    bool stopped = false;       // by STOP or a close
    bool endedByError = false;  // by a failure, without keep-going
  };
  static QString RunEndLine(const RunTally& tally);

 signals:
  // A press of GO is over: the run (if one started) has ended and its errors and report were
  // shown; a close asked for during the run has been done.
  void runFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Settings;
  class View;

  void FormCreate(const QStringList& arguments);
  void Button1Click();
  // One step of a run, on the window's thread: takes the finished files and hands out more;
  // ends the run once nothing is left in flight.
  void AdvanceRun();
  // What follows a run: the summary or the error, the report of skipped files, a pending close.
  void EndRun();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void RadioGroup1Click();
  void RadioGroup2Click();
  void fastcopyClick();
  void addcomClick();
  void ListBox1DblClick();
  void ListBox1Drop(const QStringList& paths);
  void Selectall1Click();
  void Delete1Click();
  void Paste1Click();
  void Addphotos1Click();
  void Addfolder1Click();
  void Clearlist1Click();
  // Opens path with the desktop; shows message in the error box when nothing could.
  void OpenWithDesktop(const QString& path, const QString& message);
  // "Total: <n> source files" above the list.
  void ShowTotal();
  // The line in the status bar that says what the last press of GO did.
  void ShowRunLine(const QString& line);
  void ShowDamagedDetails();

  // Sets every control's enabled state from the settings and whether a run is going on.
  void UpdateActions();
  // Runs one handler; an error it raises goes to the error display.
  void Handle(const std::function<void()>& handler);
  void AddSourcePath(const QString& path);
  void SetTabOrder();

  std::unique_ptr<Ui::TForm1> ui;
  SourceList sourceList_;
  BatchRun run_;
  // What the run reads and shows through, from GO until the run has ended.
  std::unique_ptr<Settings> runSettings_;
  std::unique_ptr<View> runView_;
  bool stopAvailable_ = false;
  bool closeAfterRun_ = false;  // the window was asked to close during the run
  int listedAtGo_ = 0;
  // Where the keyboard focus went by itself when GO was disabled: a run that ends with the focus
  // still there gives it back to GO.
  QWidget* focusMovedByRun_ = nullptr;
  // The damaged photos of the last run, one line each, behind the status bar's "Details…".
  QStringList damaged_;
  // Paths added to the list that could not be listed, with why; named in the next run's report.
  QStringList notListed_;
  QLabel* runLine_ = nullptr;
  QPushButton* damagedDetails_ = nullptr;
};

}  // namespace quillmere
