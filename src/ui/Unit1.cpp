#include "ui/Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <exception>
#include <optional>
#include <vector>

#include "batch/JobPool.h"
#include "batch/Memory.h"
#include "batch/OptionTable.h"
#include "imaging/decoding/SourceFormats.h"
#include "imaging/encoding/OutputFormats.h"
#include "imaging/files/Folders.h"
#include "ui/FolderDialog.h"
#include "ui/ReportDialog.h"
#include "ui/RadioGroup.h"
#include "ui/SourceListBox.h"
#include "ui/SpinEdit.h"
#include "ui/Wording.h"
#include "ui_Unit1.h"

namespace quillmere {
namespace {

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

constexpr int kDefined = 4;  // RadioGroup1: Full, Half, Quarter, Eighth, Defined
constexpr int kPercentRule = 3;

// The formats' filter ("Name (*.a;*.b)|*.a;*.b|...") as Qt's file dialogs take it
// ("Name (*.a *.b);;...").
QString FileDialogFilter() {
  const QStringList parts = QString::fromStdString(SourceFilterText()).split('|');
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) filters << QString(parts[i]).replace(';', ' ');
  return filters.join(QStringLiteral(";;"));
}

// A path given on the command line, made absolute against the folder the program started in, so
// that nothing done later (a dialog, the desktop) can change what it names. Only "." steps are
// dropped: ".." through a symbolic link is not the folder above.
QString AbsoluteArgument(const QString& path) {
  if (path.isEmpty()) return path;
  const QString whole = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + '/' + path;
  QStringList steps = whole.split('/');
  for (qsizetype i = steps.size() - 2; i > 0; --i)  // keeps the leading "" and the last step
    if (steps[i] == "." || steps[i].isEmpty()) steps.removeAt(i);
  return steps.join('/');
}

}  // namespace

// The run reads the choices from the controls at the moment it needs them, on the window's thread.
class TForm1::Settings : public RunSettings {
 public:
  explicit Settings(TForm1& form) : form_(form) {}
  RunChoices Choices() override { return form_.Choices(); }

 private:
  TForm1& form_;
};

class TForm1::View : public RunView {
 public:
  explicit View(TForm1& form) : form_(form) {}
  void SetProgressMaximum(int maximum) override { form_.ui->ProgressBar1->setMaximum(maximum); }
  void SetProgress(int value) override { form_.ui->ProgressBar1->setValue(value); }
  void SetStopAvailable(bool available) override {
    form_.stopAvailable_ = available;
    form_.UpdateActions();
  }
  void SetTimeText(const Message& text) override { form_.ui->Label1->setText(Worded(text)); }
  // The run goes on in steps between the window's own events: there is nothing to pump here.
  void ProcessPendingEvents() override {}
  void FileDone(const CopyJob& job, const CopyOutcome& outcome) override {
    if (outcome.written) {
      ++written;
      if (outcome.warnings.count)
        damaged << QStringLiteral("%1: %2").arg(PathText(FileNameOf(job.source)),
                                                 QString::fromUtf8(outcome.warnings.first));
      for (const std::string& dropped : outcome.report.metadataDropped)
        damaged << QStringLiteral("%1: %2").arg(PathText(FileNameOf(job.source)),
                                                 TForm1::tr("camera data left out: %1").arg(QString::fromUtf8(dropped)));
      return;
    }
    const QString why = outcome.reason.empty() ? Worded(outcome.message)
                                               : Worded(outcome.message) + " (" + QString::fromUtf8(outcome.reason) + ')';
    failures.push_back({job.source, QStringLiteral("%1: %2").arg(PathText(FileNameOf(job.source)), why),
                        outcome.destinationWide});
  }
  void WaitingForFolder(const std::string& folder) override {
    form_.ShowRunLine(TForm1::tr("Waiting for another run into %1 to end…").arg(PathText(folder)));
  }
  bool ConfirmReplaceOriginals(const PhotosReplaced& replaced) override {
    return form_.askQuestion(&form_, ReplaceOriginalsQuestion(replaced));
  }

  struct Failure {
    std::string source;
    QString line;  // the file's name, the message and the reason
    bool destinationWide = false;  // the folder's failure, told once by the error box
  };
  // Every file that failed, in the order the run reported them.
  std::vector<Failure> failures;
  int written = 0;
  // The photos written from damaged sources: the file's name and the decoder's first warning.
  QStringList damaged;

 private:
  TForm1& form_;
};

TForm1::TForm1(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), jobs(UsableCores()), ui(std::make_unique<Ui::TForm1>()), sourceList_([this] { return ui->IncSubs->isChecked(); }, [this] { return PathBytes(ui->Edit2->text()); }) {
  ui->setupUi(this);
  openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  choosePhotos = [](QWidget* owner) {
    return QFileDialog::getOpenFileNames(owner, tr("Add photos"), QString(), FileDialogFilter());
  };
  chooseFolder = [](QWidget* owner) {
    const QString folder = QFileDialog::getExistingDirectory(owner, tr("Add folder"));
    return folder.isEmpty() ? QStringList() : QStringList{folder};
  };
  sd1 = [](QWidget* owner) { return FolderDialog::Execute(owner); };
  showError = [](QWidget* owner, const QString& message, const QString& details) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), ErrorBoxText(message, details),
                    QMessageBox::Ok, owner);
    box.exec();
  };
  askQuestion = [](QWidget* owner, const QString& question) {
    // No is the default: a stray Enter must not replace anyone's photos.
    return QMessageBox::question(owner, QApplication::applicationName(), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  showReport = [](QWidget* owner, const QString& report) { ReportDialog(owner, report).exec(); };

  // A field that belongs with a group's item sits in the group's free cell.
  ui->SizeColumn->removeWidget(ui->maxpix);
  ui->RadioGroup2->placeWidget(ui->maxpix, 0, 4);
  ui->NamingColumn->removeWidget(ui->Thing);
  ui->Addition->placeWidget(ui->Thing, 1, 1);
  SetTabOrder();
  ui->SpinEdit1->setRange(kQualityRange.min, kQualityRange.max);
  for (const OutputFormat& format : OutputFormats()) ui->saveas->addItem(QString::fromUtf8(format.name));
  ui->SpinEdit2->setRange(kBufferKbRange.min, kBufferKbRange.max);
  ui->maxpix->setRange(kPixelSizeRange.min, kPixelSizeRange.max);
  ui->ListBox1->setPlaceholderText(tr("Drop photos or folders here"));

  sourceList_.onAdded = [this](const std::string& path) {
    auto* item = new QListWidgetItem(PathText(path), ui->ListBox1);
    item->setToolTip(item->text());  // a long path is cut at the list's edge
  };
  sourceList_.onTotalChanged = [this](const std::string&) { ShowTotal(); };
  sourceList_.onSkipped = [this](const std::string& path, const std::string& reason) {
    notListed_ << QStringLiteral("%1: %2").arg(PathText(path), QString::fromUtf8(reason));
  };

  connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(ui->RadioGroup1, &RadioGroup::clicked, this, &TForm1::RadioGroup1Click);
  connect(ui->RadioGroup2, &RadioGroup::clicked, this, &TForm1::RadioGroup2Click);
  connect(ui->fastcopy, &QCheckBox::clicked, this, &TForm1::fastcopyClick);
  connect(ui->addcom, &QCheckBox::clicked, this, &TForm1::addcomClick);
  // The output choices that enable others.
  connect(ui->saveas, &QComboBox::currentIndexChanged, this, &TForm1::UpdateActions);
  connect(ui->encoder, &QComboBox::currentIndexChanged, this, &TForm1::UpdateActions);
  connect(ui->atmost, &QCheckBox::toggled, this, &TForm1::UpdateActions);
  connect(ui->ListBox1, &QListWidget::itemDoubleClicked, this, &TForm1::ListBox1DblClick);
  connect(ui->ListBox1, &SourceListBox::pathsDropped, this, &TForm1::ListBox1Drop);
  connect(ui->Selectall1, &QAction::triggered, this, &TForm1::Selectall1Click);
  connect(ui->Delete1, &QAction::triggered, this, &TForm1::Delete1Click);
  connect(ui->Paste1, &QAction::triggered, this, &TForm1::Paste1Click);
  connect(ui->Addphotos1, &QAction::triggered, this, &TForm1::Addphotos1Click);
  connect(ui->Addfolder1, &QAction::triggered, this, &TForm1::Addfolder1Click);
  connect(ui->Clearlist1, &QAction::triggered, this, &TForm1::Clearlist1Click);
  // The list's keys, as in any list of files: they act while the list has the focus.
  ui->Selectall1->setShortcut(QKeySequence::SelectAll);
  ui->Delete1->setShortcut(QKeySequence::Delete);
  ui->Paste1->setShortcut(QKeySequence::Paste);
  for (QAction* action : {ui->Selectall1, ui->Delete1, ui->Paste1}) {
    action->setShortcutContext(Qt::WidgetShortcut);
    ui->ListBox1->addAction(action);
  }
  connect(ui->ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu PopupMenu1(this);
    PopupMenu1.setObjectName("PopupMenu1");
    PopupMenu1.addActions({ui->Selectall1, ui->Delete1, ui->Paste1});
    PopupMenu1.addSeparator();
    PopupMenu1.addActions({ui->Addphotos1, ui->Addfolder1, ui->Clearlist1});
    PopupMenu1.exec(ui->ListBox1->viewport()->mapToGlobal(at));
  });

  // The status bar's own line: what the last press of GO did. Hints from the controls cover it
  // while the pointer is over them.
  runLine_ = new QLabel(this);
  runLine_->setObjectName("RunLine");
  // A long line is cut rather than pushing "Details…" out of the window; its tooltip has it whole.
  runLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  damagedDetails_ = new QPushButton(tr("Details…"), this);
  damagedDetails_->setObjectName("DamagedDetails");
  damagedDetails_->setFlat(true);
  damagedDetails_->hide();
  ui->StatusBar1->addWidget(runLine_, 1);
  ui->StatusBar1->addWidget(damagedDetails_);
  connect(damagedDetails_, &QPushButton::clicked, this, &TForm1::ShowDamagedDetails);

  // Fixed size, minimise but no maximise, always on top, centred.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFixedSize(sizeHint().expandedTo(QSize(483, 522)));
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  UpdateActions();
  FormCreate(arguments);
}

TForm1::~TForm1() {
  if (!run_.Running()) return;
  // Closed without its close event (the program ends): the files in flight still finish whole.
  run_.RequestStop();
  try {
    run_.End();
  } catch (const std::exception&) {
    // Nobody is left to tell; what was written stays.
  }
}

void TForm1::FormCreate(const QStringList& arguments) {
  Handle([&] {
    for (const QString& path : arguments) AddSourcePath(AbsoluteArgument(path));
  });
}

QString TForm1::ErrorText(const QString& message) {
  if (!message.isEmpty() && message.back() > QChar('.')) return message + '.';
  return message;
}

QString TForm1::ErrorBoxText(const QString& message, const QString& details) {
  return details.isEmpty() ? ErrorText(message) : ErrorText(message) + '\n' + details;
}

QString TForm1::RunEndLine(const RunTally& t) {
  const int finished = t.written + t.failed;
  QString line;
  if (t.endedByError)
    line = tr("Stopped by an error: %1 written, %2 failed, %3 not tried")
               .arg(t.written)
               .arg(t.failed)
               .arg(std::max(0, t.listed - finished));
  else if (t.stopped)
    line = tr("Stopped after %1 of %2").arg(finished).arg(t.listed);
  else if (t.failed)
    line = t.written == 1 ? tr("1 copy written, %1 failed").arg(t.failed)
                          : tr("%1 copies written, %2 failed").arg(t.written).arg(t.failed);
  else if (!t.damaged)
    line = t.written == 1 ? tr("1 copy written") : tr("%1 copies written").arg(t.written);
  if (!t.damaged) return line;
  // Every file written, some from damaged sources: that is the news.
  if (line.isEmpty())
    return t.damaged == 1 ? tr("1 of %1 photos was damaged and completed with grey (see details)")
                                .arg(t.listed)
                          : tr("%1 of %2 photos were damaged and completed with grey (see details)")
                                .arg(t.damaged)
                                .arg(t.listed);
  return line + tr("; %1 damaged, completed with grey (see details)").arg(t.damaged);
}

QString TForm1::ReplaceOriginalsQuestion(const PhotosReplaced& replaced) {
  const int count = replaced.Count();
  if (replaced.others) {
    if (count == 1) return tr("A copy would replace 1 photo in its own folder. Replace it?");
    return tr("Copies would replace %1 photos in their own folders. Replace them?").arg(count);
  }
  if (count == 1) return tr("1 photo would replace its original. Replace it?");
  return tr("%1 photos would replace their originals. Replace them?").arg(count);
}

void TForm1::Handle(const std::function<void()>& handler) {
  // The box shows over a window that is idle again.
  try {
    handler();
  } catch (const RunError& error) {
    UpdateActions();
    QStringList details;
    if (!error.Reason().empty()) details << QString::fromUtf8(error.Reason());
    // A failure of the folder itself is the folder's, whichever file met it.
    if (!error.DestinationWide()) details << PathText(error.Source());
    showError(this, Worded(error.What()), details.join('\n'));
  } catch (const Error& error) {
    UpdateActions();
    showError(this, Worded(error.What()), QString::fromUtf8(error.Reason()));
  } catch (const std::exception& error) {
    UpdateActions();
    showError(this, QString::fromUtf8(error.what()), {});
  }
}

void TForm1::UpdateActions() {
  const bool running = run_.Running();
  // The settings a run reads stay as they were at GO until it ends: a half-typed destination or a
  // size changed midway would reach the copies still to be made.
  const bool idle = !running;
  const bool fast = ui->fastcopy->isChecked();
  const bool userSize = !fast && ui->RadioGroup1->itemIndex() == kDefined;
  ui->Edit2->setEnabled(idle);
  ui->Button2->setEnabled(idle);
  ui->RadioGroup1->setEnabled(idle && !fast);
  ui->RadioGroup2->setEnabled(idle && userSize);
  ui->maxpix->setEnabled(idle && userSize);
  ui->SpinEdit1->setEnabled(idle);
  ui->Addition->setEnabled(idle);
  ui->Thing->setEnabled(idle);
  ui->Overwrite->setEnabled(idle);
  ui->fastcopy->setEnabled(idle);
  ui->SpinEdit2->setEnabled(idle);
  // A fast copy keeps the bytes as they are; only the file dates apply to it.
  ui->upright->setEnabled(idle && !fast);
  const bool jpeg = ui->saveas->currentIndex() <= 0;
  ui->saveas->setEnabled(idle && !fast);
  ui->atmost->setEnabled(idle && !fast);
  ui->maxkb->setEnabled(idle && !fast && ui->atmost->isChecked());
  ui->encoder->setEnabled(idle && !fast && jpeg);
  ui->optimize->setEnabled(idle && !fast && jpeg && ui->encoder->currentIndex() == 0);
  ui->cleanresize->setEnabled(idle && !fast);
  ui->cameradata->setEnabled(idle && !fast);
  ui->neverlarger->setEnabled(idle && !fast);
  ui->shrinkonly->setEnabled(idle && !fast);
  ui->keepdate->setEnabled(idle);
  ui->skipfails->setEnabled(idle);
  ui->addcom->setEnabled(idle);
  ui->Memo1->setEnabled(idle && ui->addcom->isChecked());
  ui->Button1->setEnabled(!running);
  ui->Button3->setEnabled(stopAvailable_);
  // The list must not change while a run reads it.
  ui->Delete1->setEnabled(!running);
  ui->Paste1->setEnabled(!running);
  ui->Addphotos1->setEnabled(!running);
  ui->Addfolder1->setEnabled(!running);
  ui->Clearlist1->setEnabled(!running);
  ui->ListBox1->setDropsRefused(running);
}

void TForm1::AddSourcePath(const QString& path) { sourceList_.AddSourcePath(PathBytes(path)); }

RunChoices TForm1::Choices() const {
  RunChoices c;
  c.destination = PathBytes(ui->Edit2->text());
  c.naming = ui->Addition->itemIndex();
  c.addedText = PathBytes(ui->Thing->text());
  c.overwrite = ui->Overwrite->isChecked();
  c.addComments = ui->addcom->isChecked();
  c.keepGoing = ui->skipfails->isChecked();
  c.jobs = jobs;
  Recipe& r = c.recipe;
  r.fastCopy = ui->fastcopy->isChecked();
  r.bufferBytes = static_cast<std::size_t>(ui->SpinEdit2->Value()) * 1024;
  const int sizeMode = ui->RadioGroup1->itemIndex();
  if (sizeMode < kDefined)
    r.size = {.kind = SizeKind::kScale, .scale = sizeMode};
  else if (ui->RadioGroup2->itemIndex() == kPercentRule)
    r.size = {.kind = SizeKind::kPercent, .value = ui->maxpix->Value()};
  else
    r.size = {.kind = SizeKind::kBox, .rule = ui->RadioGroup2->itemIndex(), .value = ui->maxpix->Value()};
  r.resampling = ui->cleanresize->isChecked() ? Resampling::kClean : Resampling::kRecipe;
  r.output.quality = ui->SpinEdit1->Value();
  r.output.format = OutputFormats()[std::max(0, ui->saveas->currentIndex())].id;
  r.output.maxBytes = ui->atmost->isChecked() ? static_cast<std::uint64_t>(ui->maxkb->Value()) * 1000 : 0;
  r.output.neverLarger = ui->neverlarger->isChecked();
  r.output.jpegCoding = ui->encoder->currentIndex() == 1 ? JpegCoding::kSmallest
                        : ui->optimize->isChecked()      ? JpegCoding::kOptimized
                                                         : JpegCoding::kStandard;
  // The memo's lines joined by CR LF, as UTF-8; none unless comments are on.
  if (c.addComments)
    r.output.comment = ui->Memo1->toPlainText().replace('\n', QStringLiteral("\r\n")).toUtf8().toStdString();
  r.photo.turnUpright = ui->upright->isChecked();
  r.photo.metadata = static_cast<MetadataMode>(std::clamp(ui->cameradata->currentIndex(), 0, 3));
  r.photo.keepDate = ui->keepdate->isChecked();
  r.photo.shrinkOnly = ui->shrinkonly->isChecked();
  return c;
}

void TForm1::Button1Click() {
  if (run_.Running()) return;
  // GO takes the focus: typed values come into range first.
  for (SpinEdit* field : {ui->SpinEdit1, ui->SpinEdit2, ui->maxpix}) field->Normalise();
  ShowRunLine({});
  listedAtGo_ = static_cast<int>(sourceList_.Count());
  runSettings_ = std::make_unique<Settings>(*this);
  runView_ = std::make_unique<View>(*this);
  // A typed destination that does not exist yet is offered for creation before anything starts.
  const QString folder = ui->Edit2->text();
  if (WhyNothingToCopy(sourceList_, *runSettings_) == NothingToCopy::kNo && !QFileInfo::exists(folder)) {
    bool created = false;
    if (askQuestion(this, tr("The folder \"%1\" does not exist. Create it?").arg(folder)))
      Handle([&] {
        CreateFolders(PathBytes(folder));
        created = true;
      });
    if (!created) {
      runView_.reset();
      runSettings_.reset();
      ShowRunLine(tr("Nothing copied: the destination folder does not exist"));
      emit runFinished();
      return;
    }
  }
  // Called on a worker's thread: the step itself is the window thread's.
  run_.onFileFinished = [this] { QMetaObject::invokeMethod(this, &TForm1::AdvanceRun, Qt::QueuedConnection); };
  bool started = false;
  QWidget* focusAtGo = QApplication::focusWidget();
  Handle([&] { started = run_.BeginInSteps(sourceList_, *runSettings_, *runView_); });
  // Disabling GO moved a focus it had to the next control.
  focusMovedByRun_ = focusAtGo == ui->Button1 ? QApplication::focusWidget() : nullptr;
  if (!started) {
    EndRun();
    return;
  }
  // GO returns with the first files handed out. One step comes anyway: every file may have been
  // settled while being handed out, leaving no worker to report.
  QMetaObject::invokeMethod(this, &TForm1::AdvanceRun, Qt::QueuedConnection);
}

void TForm1::AdvanceRun() {
  if (!run_.Running()) return;  // the notice of a file an earlier step already took
  bool inFlight = false;
  Handle([&] { inFlight = run_.Advance(); });
  // An error box shown meanwhile may have let another step end the run.
  if (!inFlight && run_.Running()) EndRun();
}

void TForm1::EndRun() {
  std::optional<std::string> ended;  // the file whose failure ended the run
  RunSummary summary;
  bool endedByError = false;
  const bool wasRunning = run_.Running();
  Handle([&] {
    try {
      summary = run_.End();
    } catch (const Error& error) {
      endedByError = true;
      if (const auto* failure = dynamic_cast<const RunError*>(&error)) ended = failure->Source();
      throw;
    }
  });
  ReleaseKeptMemory();  // the window may stay open for long
  UpdateActions();
  if (focusMovedByRun_ && QApplication::focusWidget() == focusMovedByRun_) ui->Button1->setFocus();
  focusMovedByRun_ = nullptr;
  // A press that could not copy anything says why.
  if (summary.nothingToCopy == NothingToCopy::kEmptyList) ShowRunLine(tr("Nothing to copy: the list is empty"));
  if (summary.nothingToCopy == NothingToCopy::kNoDestination)
    ShowRunLine(tr("Nothing copied: choose a destination folder first"));
  if (wasRunning && summary.refused.Count() == 0) {
    damaged_ = runView_->damaged;
    ShowRunLine(RunEndLine({.listed = listedAtGo_,
                            .written = runView_->written,
                            .failed = static_cast<int>(runView_->failures.size()),
                            .damaged = static_cast<int>(damaged_.size()),
                            .stopped = summary.stopped,
                            .endedByError = endedByError}));
    damagedDetails_->setVisible(!damaged_.isEmpty());
  }
  // The error box has shown the failure that ended the run (or the folder's own failure, which
  // every file in flight met); every other one was skipped.
  QStringList skipped;
  for (const View::Failure& failure : runView_->failures) {
    if (failure.destinationWide) continue;
    if (ended && failure.source == *ended) ended.reset();
    else skipped << failure.line;
  }
  runView_.reset();
  runSettings_.reset();
  QStringList report;
  if (!skipped.isEmpty()) {
    report << (skipped.size() == 1 ? tr("1 file could not be copied:")
                                   : tr("%1 files could not be copied:").arg(skipped.size()));
    report << skipped;
  }
  // Paths that could not be listed when they were added are not copied either: told once, here.
  if (wasRunning && !notListed_.isEmpty()) {
    report << (notListed_.size() == 1 ? tr("1 path could not be listed:")
                                      : tr("%1 paths could not be listed:").arg(notListed_.size()));
    report << notListed_;
    notListed_.clear();
  }
  if (!report.isEmpty()) showReport(this, report.join('\n'));
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    close();
  }
  emit runFinished();
}

void TForm1::ShowTotal() { ui->Label3->setText(tr("Total: %1 source files").arg(sourceList_.Count())); }

void TForm1::ShowRunLine(const QString& line) {
  runLine_->setText(line);
  runLine_->setToolTip(line);
  damagedDetails_->hide();
}

void TForm1::ShowDamagedDetails() {
  const QString head = damaged_.size() == 1 ? tr("1 photo was damaged and completed with grey:")
                                            : tr("%1 photos were damaged and completed with grey:")
                                                  .arg(damaged_.size());
  showReport(this, head + '\n' + damaged_.join('\n'));
}

void TForm1::OpenWithDesktop(const QString& path, const QString& message) {
  if (!openUrl(QUrl::fromLocalFile(path))) showError(this, message, path);
}

void TForm1::Button2Click() {
  Handle([&] {
    if (std::optional<QString> folder = sd1(this)) ui->Edit2->setText(*folder);
  });
}

void TForm1::Button3Click() {
  run_.RequestStop();
  // A run waiting for its folder has no file to report: the next step ends the wait.
  QMetaObject::invokeMethod(this, &TForm1::AdvanceRun, Qt::QueuedConnection);
}

void TForm1::Button4Click() {
  const QString folder = ui->Edit2->text();
  if (folder.size() > 2) OpenWithDesktop(QFileInfo(folder).absoluteFilePath(), tr("No application could open the folder"));
}

void TForm1::RadioGroup1Click() { UpdateActions(); }

void TForm1::RadioGroup2Click() {
  if (ui->RadioGroup2->itemIndex() == kPercentRule) {
    ui->maxpix->setRange(kWindowPercentRange.min, kWindowPercentRange.max);
    ui->maxpix->setValue(50);
  } else {
    ui->maxpix->setRange(kWindowPixelRange.min, kWindowPixelRange.max);
    ui->maxpix->setValue(600);
  }
}

void TForm1::fastcopyClick() { UpdateActions(); }

void TForm1::addcomClick() { UpdateActions(); }

void TForm1::ListBox1DblClick() {
  const int row = ui->ListBox1->currentRow();
  if (row >= 0 && row < static_cast<int>(sourceList_.Count()))
    OpenWithDesktop(PathText(sourceList_.At(row)), tr("No application could open the photo"));
}

void TForm1::ListBox1Drop(const QStringList& paths) {
  if (run_.Running()) return;
  Handle([&] {
    for (qsizetype i = paths.size() - 1; i >= 0; --i) AddSourcePath(paths[i]);
  });
}

void TForm1::Selectall1Click() { ui->ListBox1->selectAll(); }

void TForm1::Delete1Click() {
  if (run_.Running()) return;
  for (int row = ui->ListBox1->count() - 1; row >= 0; --row) {
    if (!ui->ListBox1->item(row)->isSelected()) continue;
    delete ui->ListBox1->takeItem(row);
    sourceList_.RemoveAt(static_cast<std::size_t>(row));
  }
  ShowTotal();
}

void TForm1::Paste1Click() {
  if (run_.Running()) return;
  const QStringList paths = LocalPaths(QGuiApplication::clipboard()->mimeData());
  Handle([&] {
    for (const QString& path : paths) AddSourcePath(path);
  });
}

void TForm1::Addphotos1Click() {
  if (run_.Running()) return;
  const QStringList paths = choosePhotos(this);
  Handle([&] {
    for (const QString& path : paths) AddSourcePath(path);
  });
}

void TForm1::Addfolder1Click() {
  if (run_.Running()) return;
  const QStringList folders = chooseFolder(this);
  Handle([&] {
    for (const QString& folder : folders) AddSourcePath(folder);
  });
}

void TForm1::Clearlist1Click() {
  if (run_.Running()) return;
  ui->ListBox1->clear();
  sourceList_.Clear();
  notListed_.clear();
  ShowTotal();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (run_.Running()) {
    // The files in flight finish first; the run's end closes the window.
    run_.RequestStop();
    QMetaObject::invokeMethod(this, &TForm1::AdvanceRun, Qt::QueuedConnection);
    closeAfterRun_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TForm1::SetTabOrder() {
  // Top to bottom; within the sizes and naming panel, down the left column, then the right.
  QList<QWidget*> order = {ui->ListBox1, ui->Button4, ui->Edit2, ui->Button2, ui->SpinEdit1,
                           ui->Overwrite, ui->IncSubs, ui->saveas, ui->atmost, ui->maxkb, ui->encoder, ui->optimize,
                           ui->fastcopy, ui->SpinEdit2};
  auto group = [&](RadioGroup* g) {
    for (QRadioButton* b : g->buttons()) order.append(b);
  };
  group(ui->RadioGroup1);
  group(ui->RadioGroup2);
  order << ui->maxpix << ui->cleanresize;
  group(ui->Addition);
  order << ui->Thing << ui->Button1 << ui->Button3 << ui->upright << ui->cameradata << ui->keepdate
        << ui->shrinkonly << ui->skipfails << ui->neverlarger << ui->addcom << ui->Memo1;
  for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace quillmere
