#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/RunChoices.h"
#include "imaging/common/Errors.h"
#include "imaging/common/Warnings.h"
#include "imaging/copy/Operations.h"
#include "imaging/copy/Recipe.h"

namespace quillmere {

class SourceList;

// The run's own messages.
inline constexpr char kSlashInAddedText[] = "Error: The added text may not contain \"/\".";
inline constexpr char kNoDestination[] = "Error: No destination folder.";
inline constexpr char kWouldReplaceOriginal[] = "Error: The copy would replace its original.";

// The run's settings: the choices as they stand at the moment the run reads them. The run reads
// them as it hands out each file, so a change made while a run is going on applies from the next
// file (the comment switch and the job count are taken once, when the run starts). The window
// builds them from its controls; the command line returns fixed ones.
class RunSettings {
 public:
  virtual ~RunSettings() = default;
  virtual RunChoices Choices() = 0;
};

// One file's copy as the run plans it: every choice fixed when the file's turn comes.
struct CopyJob {
  std::string source;
  std::string destination;
  bool renamed = false;     // another source of this run had taken the name the naming rule gives
  bool overwrite = true;    // replace a file at the destination; otherwise keep it as backupName
  std::string backupName;   // where an existing destination is kept (empty: none planned)
  Recipe recipe;            // what the copy is (with the comment only when comments are on)
};

// What became of one job.
struct CopyOutcome {
  bool written = false;
  Message message{};      // why not, in the program's words
  std::string reason{};   // and in the system's, when there is one
  DecodeWarnings warnings{};
  std::uintmax_t sourceBytes = 0;  // the source's size before the copy
  std::string keptAs{};  // where the file the copy took the place of was kept (backups only)
  CopyReport report{};   // what the copy met: its size, quality, encodes, shrinking
};

// Makes one copy with the job's operation. Never raises: a failure is the outcome.
CopyOutcome RunJob(const CopyJob& job);

// Why a press of GO has nothing to copy: an empty list, or a destination folder text of fewer than
// 3 characters.
enum class NothingToCopy { kNo, kEmptyList, kNoDestination };
NothingToCopy WhyNothingToCopy(const SourceList& list, RunSettings& settings);

// What a run did.
struct RunSummary {
  int written = 0;
  int failed = 0;
  int renamed = 0;
  bool stopped = false;
  // The run did not start: this many copies would have replaced their own sources, and that was
  // not agreed to.
  int originalsRefused = 0;
  // The run did not start: there was nothing to copy.
  NothingToCopy nothingToCopy = NothingToCopy::kNo;
};

// What a run shows while it goes on.
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual void SetProgress(int value) = 0;
  virtual void SetStopAvailable(bool available) = 0;
  virtual void SetTimeText(const Message& text) = 0;  // TimeText
  // Lets the front end handle what happened meanwhile (STOP, setting changes) between two files.
  virtual void ProcessPendingEvents() = 0;
  // One file done, written or failed. Front ends that report sizes, renamed outputs, warnings or
  // (when the run keeps going) failures hook here.
  virtual void FileDone(const CopyJob& job, const CopyOutcome& outcome) { (void)job, (void)outcome; }
  // Asked once before anything is written when count copies would replace their own sources
  // (same file: the destination folder is the sources' own and no text is added) and the
  // settings do not already allow it. True lets the run go on.
  virtual bool ConfirmReplaceOriginals(int count) { return (void)count, false; }
};

// A failed file: the operation's message and reason, and which source it was.
class RunError : public Error {
 public:
  RunError(const Error& error, std::string source) : Error(error.what(), error.Reason()), source_(std::move(source)) {}
  const std::string& Source() const { return source_; }

 private:
  std::string source_;
};

// What a run would write, planned as Run plans it.
struct RunPlan {
  std::vector<CopyJob> jobs;       // the copies, in list order
  std::vector<RunError> failures;  // the files the run would fail before copying them, in list order
  // As in RunSummary: this many copies would replace their own sources unasked, so nothing would
  // be written (and nothing is planned).
  int originalsRefused = 0;
};

// Characters, not bytes, of a UTF-8 text.
std::size_t CharacterCount(const std::string& text);
// The part of path after its last "/".
std::string FileNameOf(const std::string& path);
// Prefix puts text in front of name; Postfix puts it before the first "." (in front when there is
// none); any other mode leaves name as it is.
std::string ApplyNaming(const std::string& name, int naming, const std::string& text);
// The name of a copy of name: a fast copy keeps it; a JPEG copy of a source of another format (by
// its extension, FormatOfExtension) gets ".jpg" in place of its extension ("phone.heic" ->
// "phone.jpg") while other names keep theirs; a copy in another output format gets that format's
// extension in place of the name's ("a.jpg" -> "a.webp"; appended to a name without one).
std::string CopyName(const std::string& name, bool fastCopy, OutputFormatId format = OutputFormatId::kJpeg);
// name with " (n)" before its last "." (at the end when there is none): "IMG_1.jpg" -> "IMG_1 (2).jpg".
std::string NumberedName(const std::string& name, int n);
// "Time: <seconds> secs" with two decimals and the locale's decimal separator.
inline constexpr char kTimePattern[] = "Time: %1 secs";
Message TimeText(double seconds);

// One press of GO: copies every listed file into the destination folder with one operation each,
// from first to last, showing progress (full at the start, one less per file), and the elapsed
// time at the end. Does nothing for an empty list or a destination folder text of fewer than 3
// characters.
//
// Nothing is lost: a run whose copies would replace their own sources asks first (and does
// nothing without consent); an added text holding "/" is refused before anything is written; a
// name another source of the same run already took, or that names another source of the run
// ("a.png" copied beside the listed "a.jpg"), gets a number ("IMG_1 (2).jpg"), and so does a
// backup name; a destination folder emptied during the run fails the files that follow.
//
// With several jobs, files are handed out in list order and may finish in another; each is made
// by one worker with the same operation, so the bytes are those of a one-job run. Settings are
// read on the run's thread as each file is handed out. Progress counts finished files.
//
// STOP (RequestStop) takes effect between files: nothing new starts, files in flight finish. The
// first failure ends the run the same way unless the settings keep going: files already written
// stay, STOP becomes unavailable, the progress and time text stay as they were, and the error (of
// the first failing file in list order) leaves Run as a RunError. Keeping going, every failure is
// reported through FileDone and counted.
class BatchRun {
 public:
  BatchRun();
  ~BatchRun();

  // The whole run, returning when it is over.
  RunSummary Run(const SourceList& list, RunSettings& settings, RunView& view);

  // The same run in steps, for a front end whose own thread must stay free: the copies are made
  // on worker threads (Jobs() of them, at least one). Begin checks and hands out the first files
  // (false: nothing started; End then tells why). Each time a file finishes, onFileFinished is
  // called on the worker's thread; the front end then calls Advance on its own thread, which takes
  // the finished files, reports them and hands out more, and returns false once nothing is left in
  // flight. End, on the same thread, waits for the workers and gives the summary, or raises the
  // error that ended the run. list, settings and view must outlive the run.
  bool BeginInSteps(const SourceList& list, RunSettings& settings, RunView& view) {
    stepped_ = true;
    return Begin(list, settings, view);
  }
  bool Advance();
  RunSummary End();
  std::function<void()> onFileFinished;

  // The copies a run with these settings would make now: the same names, numbers and backup names,
  // found without writing, moving or removing anything and without asking the view. Copies that
  // would replace their own sources are refused unless the settings allow them. Raises Error for an
  // added text holding "/"; plans nothing for an empty list or a destination folder text of fewer
  // than 3 characters.
  static RunPlan Plan(const SourceList& list, RunSettings& settings);

  void RequestStop() { StopRequested = true; }
  bool Running() const { return running_; }

  // Cleared when a run starts, set by STOP, read before each file is handed out.
  bool StopRequested = false;
  // Taken from the settings when a run starts and held for the whole run.
  bool AddComments = false;

 private:
  // Names this run has given out, so that no copy or backup replaces another of the same run, and
  // the files the run copies (device and inode), so that no copy replaces another one's source.
  struct Claims {
    std::set<std::string> outputs;
    std::set<std::string> backups;
    std::set<std::pair<unsigned long long, unsigned long long>> sources;
  };
  struct State;
  bool Begin(const SourceList& list, RunSettings& settings, RunView& view);
  static CopyJob PlanJob(const std::string& source, const RunChoices& choices, Claims& claims, bool replaceOriginals,
                         bool addComments);
  void HandOut();
  void Finish(std::size_t index, const CopyJob& job, const CopyOutcome& outcome);

  std::unique_ptr<State> state_;
  bool stepped_ = false;
  bool running_ = false;
};

}  // namespace quillmere
