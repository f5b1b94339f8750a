#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
inline constexpr char kPresetsClashPattern[] = "Error: The presets \"%1\" and \"%2\" would give copies of %3 the same name.";
inline constexpr char kDestinationMissingPattern[] = "Error: The destination folder \"%1\" does not exist.";
inline constexpr char kDestinationIsFilePattern[] = "Error: The destination \"%1\" is a file, not a folder.";
inline constexpr char kDestinationClosedPattern[] = "Error: The destination folder \"%1\" cannot be entered.";
inline constexpr char kDestinationReadOnlyPattern[] = "Error: The destination folder \"%1\" cannot be written to.";
inline constexpr char kDestinationFailedPattern[] = "Error: The destination folder \"%1\" cannot take the copies.";

// What keeps the copies out of folder before any is made: it does not exist, is a file, cannot be
// entered or cannot be written to, as an Error naming the folder with the system's reason; nothing
// when it can take copies.
std::optional<Error> DestinationProblem(const std::string& folder);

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
  // Written whole but put in place by the run, with others after one sync (CopyOutcome's
  // report.staged); otherwise each copy syncs and takes its name itself.
  bool stage = false;
};

// What became of one job.
struct CopyOutcome {
  bool written = false;
  // The failure is the destination folder's (gone, read-only, full), not the file's: it ends the
  // run, and front ends tell it once, naming the folder.
  bool destinationWide = false;
  Message message{};      // why not, in the program's words
  std::string reason{};   // and in the system's, when there is one
  DecodeWarnings warnings{};
  std::uintmax_t sourceBytes = 0;  // the source's size before the copy
  std::string keptAs{};  // where the file the copy took the place of was kept (backups only)
  CopyReport report{};   // what the copy met: its size, quality, encodes, shrinking
  bool backupReplaced = false;  // an older file of that backup name was replaced
  // STOP came while the copy waited for memory: it was not begun, and counts as not tried.
  bool notTried = false;
};

// Makes one copy with the job's operation. Never raises: a failure is the outcome.
CopyOutcome RunJob(const CopyJob& job);
// Makes the copies of one source (the jobs of one listed file, one per copy asked), each as RunJob
// would make it, reading the source once for the copies that share a decoder scale.
std::vector<CopyOutcome> RunJobs(const std::vector<CopyJob>& jobs);

// Why a press of GO has nothing to copy: an empty list, or a relative destination folder text of
// fewer than 3 characters ("", "a": half-typed; an absolute one such as "/" or "/m" is a folder).
enum class NothingToCopy { kNo, kEmptyList, kNoDestination };
NothingToCopy WhyNothingToCopy(const SourceList& list, RunSettings& settings);

// Copies a run would make in place of photos nobody asked it to replace: their own sources (the
// destination is the sources' folder and no text is added), or other photos (files the source
// list would take) in a folder the run takes sources from, as IMG_0001.heic's copy would replace
// the IMG_0001.jpg beside it.
struct PhotosReplaced {
  int originals = 0;  // copies replacing their own sources
  int others = 0;     // copies replacing another photo in a sources' folder
  std::vector<std::string> first{};  // the first few photos that would be replaced (paths)
  int Count() const { return originals + others; }
};

// What a run did.
struct RunSummary {
  int written = 0;
  int failed = 0;
  int renamed = 0;
  bool stopped = false;
  // The run did not start: its copies would have replaced these photos, and that was not agreed to.
  PhotosReplaced refused;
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
  // Asked once before anything is written when copies would replace photos (their own sources,
  // or other photos in the sources' folders; see PhotosReplaced) and the settings do not already
  // allow it. True lets the run go on.
  virtual bool ConfirmReplaceOriginals(const PhotosReplaced& replaced) { return (void)replaced, false; }
  // Another run holds the destination folder: this run waits for it (STOP ends the wait) and goes
  // on by itself once it is free.
  virtual void WaitingForFolder(const std::string& folder) { (void)folder; }
};

// A failed file: the operation's message and reason, and which source it was; or, when
// DestinationWide(), the destination folder's failure (the message names the folder) met while
// copying that source.
class RunError : public Error {
 public:
  RunError(const Error& error, std::string source, bool destinationWide = false)
      : Error(error.What(), error.Reason()), source_(std::move(source)), destinationWide_(destinationWide) {}
  const std::string& Source() const { return source_; }
  bool DestinationWide() const { return destinationWide_; }

 private:
  std::string source_;
  bool destinationWide_ = false;
};

// What a run would write, planned as Run plans it.
struct RunPlan {
  std::vector<CopyJob> jobs;       // the copies, in list order
  std::vector<RunError> failures;  // the files the run would fail before copying them, in list order
  // As in RunSummary: these photos would be replaced unasked, so nothing would be written (and
  // nothing is planned).
  PhotosReplaced refused;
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
// time at the end. Does nothing for an empty list or a relative destination folder text of fewer
// than 3 characters.
//
// Nothing is lost: a destination that cannot take copies is refused before anything is read
// (Error naming the folder, see DestinationProblem); a run whose copies would replace photos
// (PhotosReplaced) asks first and does nothing without consent; an added text holding "/" is
// refused before anything is written; a name another source of the same run already took, or
// that names another source of the run ("a.png" copied beside the listed "a.jpg"), gets a number
// ("IMG_1 (2).jpg"), and so does a backup name, names being compared as the destination's file
// system compares them (letter case ignored on FAT, exFAT or CIFS); in a run that replaces
// photos, a backup never replaces an older backup (it is numbered instead); a destination folder
// emptied during the run fails the files that follow. A run holds an advisory lock on its
// destination folder: a second run into it waits (RunView::WaitingForFolder) until the first ends.
//
// With several jobs, files are handed out in list order and may finish in another; each is made
// by one worker with the same operation, so the bytes are those of a one-job run. Settings are
// read on the run's thread as each file is handed out. Progress counts finished files.
//
// STOP (RequestStop) takes effect between files: nothing new starts, files in flight finish. The
// first failure ends the run the same way unless the settings keep going: files already written
// stay, STOP becomes unavailable, the progress and time text stay as they were, and the error (of
// the first failing file in list order) leaves Run as a RunError. Keeping going, every failure is
// reported through FileDone and counted. A failure of the destination folder itself (it is gone,
// read-only or full) ends the run even so, as a RunError that is DestinationWide().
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

  // Nothing new starts; copies still waiting for memory are not made (CopyOutcome::notTried).
  void RequestStop();
  bool Running() const { return running_; }

  // Cleared when a run starts, set by STOP, read before each file is handed out (and by the
  // thread that waits for the destination folder's lock).
  std::atomic<bool> StopRequested{false};
  // Taken from the settings when a run starts and held for the whole run.
  bool AddComments = false;
  // A whole run (Run) puts its copies in place in groups: each copy is written whole, and up to 64
  // of them (or those made within 100 ms) take their names together after one sync of their file
  // system, instead of one sync each; their outcomes, progress and pending events then come
  // group by group. No copy takes its name before its data is on the disk either way. Off: each
  // copy syncs and takes its name by itself, and is reported at once.
  bool placeInGroups = false;

 private:
  // Names this run has given out, so that no copy or backup replaces another of the same run, and
  // the files the run copies, so that no copy replaces another one's source. Names are kept as the
  // destination's file system compares them (NameKey).
  struct Claims {
    using FileId = std::pair<unsigned long long, unsigned long long>;  // device and inode
    explicit Claims(bool mayProbe_) : mayProbe(mayProbe_) {}
    std::set<std::string> outputs;
    std::set<std::string> backups;
    // Per name that was taken, the next number to try: numbering many copies of one name stays
    // linear.
    std::map<std::string, int> nextNumber;
    std::set<FileId> sources;
    // The sources' folders, and each source's name there in upper case: where a file system gives
    // one file another inode under each spelling of its name (exFAT through FUSE), a
    // case-insensitive destination recognises a source by its name.
    std::set<FileId> sourceFolders;
    std::set<std::pair<FileId, std::string>> sourceNames;
    std::map<std::string, bool> caseInsensitive;  // per destination folder, probed once a run
    bool mayProbe;  // the probe may create a file (not while only planning)
    void AddSources(const SourceList& list);
    bool CaseInsensitive(const std::string& folder);
    std::string NameKey(const std::string& folder, const std::string& name);
  };
  struct State;
  bool Begin(const SourceList& list, RunSettings& settings, RunView& view);
  // Takes the destination folder's lock, or starts waiting for it; false while waiting.
  bool LockDestination();
  static CopyJob PlanJob(const std::string& source, const RunChoices& choices, Claims& claims, bool replaceOriginals,
                         bool addComments, bool keepOlderBackups);
  void HandOut();
  void Finish(std::size_t index, const std::vector<CopyJob>& jobs, const std::vector<CopyOutcome>& outcomes);
  // Puts the staged copies in place once their data is on the disk (one sync for all), then counts
  // them: when enough wait, or the oldest has waited long enough, or always with force.
  void PlaceStagedCopies(bool force);
  // One copy's outcome, counted and told; false when it ends the run.
  bool Count(std::size_t index, const CopyJob& job, const CopyOutcome& outcome);

  std::unique_ptr<State> state_;
  bool stepped_ = false;
  bool running_ = false;
};

}  // namespace quillmere
