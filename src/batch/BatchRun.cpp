#include "batch/BatchRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "batch/JobPool.h"
#include "batch/MemoryBudget.h"
#include "imaging/encoding/Comment.h"
#include "imaging/decoding/SourceFormats.h"
#include "imaging/encoding/OutputFormats.h"
#include "imaging/files/FastCopy.h"
#include "imaging/files/FileIo.h"
#include "imaging/files/Folders.h"
#include "imaging/copy/Operations.h"
#include "sources/SourceList.h"

namespace quillmere {

std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ApplyNaming(const std::string& name, int naming, const std::string& text) {
  if (naming == kPrefix) return text + name;
  if (naming == kPostfix) {
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? text + name : name.substr(0, dot) + text + name.substr(dot);
  }
  return name;
}

Message TimeText(double seconds) {
  // snprintf follows the C library's LC_NUMERIC, which front ends set from the user's locale.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return {kTimePattern, {text}};
}

std::string CopyName(const std::string& name, bool fastCopy, OutputFormatId format) {
  if (fastCopy) return name;
  const std::string extension = ExtensionOf(name);
  const std::string stem = name.substr(0, name.size() - extension.size());
  if (format != OutputFormatId::kJpeg) return stem + OutputFormatOf(format).extension;
  const SourceFormat* source = FormatOfExtension(extension);
  if (!source || !source->renamedToJpeg) return name;
  return stem + OutputFormatOf(format).extension;
}

std::string NumberedName(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::string number = " (" + std::to_string(n) + ")";
  return dot == std::string::npos ? name + number : name.substr(0, dot) + number + name.substr(dot);
}

namespace {

// True when a file (not a folder) lies at path.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<Error> DestinationProblem(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) return Error(Message(kDestinationMissingPattern, {folder}));
    return Error(Message(kDestinationClosedPattern, {folder}), ReasonOf(error));
  }
  if (!S_ISDIR(info.st_mode)) return Error(Message(kDestinationIsFilePattern, {folder}));
  if (::access(folder.c_str(), X_OK) != 0) return Error(Message(kDestinationClosedPattern, {folder}), ReasonOf(errno));
  if (::access(folder.c_str(), W_OK) != 0) return Error(Message(kDestinationReadOnlyPattern, {folder}), ReasonOf(errno));
  return std::nullopt;
}

namespace {

// What an outcome says of the files around a copy, found just before it is made: the source's size,
// and the file the copy moves aside (the file found now is the one moved, whatever the plan saw).
struct Surroundings {
  std::uintmax_t sourceBytes = 0;
  bool keepsExisting = false;
  std::string backup;
  bool backupExists = false;
};

Surroundings Look(const CopyJob& job) {
  Surroundings around;
  struct stat info {};
  if (::stat(job.source.c_str(), &info) == 0) around.sourceBytes = static_cast<std::uintmax_t>(info.st_size);
  around.keepsExisting = !job.overwrite && FileExists(job.destination);
  around.backup = job.backupName.empty() ? BackupName(job.destination) : job.backupName;
  around.backupExists = around.keepsExisting && FileExists(around.backup);
  return around;
}

// The outcome of a copy made (report) or failed (error, rethrown here to be read).
CopyOutcome OutcomeOf(const Surroundings& around, const std::optional<CopyReport>& report, std::exception_ptr error) {
  CopyOutcome outcome;
  outcome.sourceBytes = around.sourceBytes;
  try {
    if (error) std::rethrow_exception(error);
    outcome.report = report.value_or(CopyReport{});
    outcome.warnings = outcome.report.warnings;
    outcome.written = true;
    if (around.keepsExisting) {
      outcome.keptAs = around.backup;
      outcome.backupReplaced = around.backupExists;
    }
  } catch (const Error& failure) {
    outcome.message = failure.What();
    outcome.reason = failure.Reason();
  } catch (const CopyCancelled&) {
    outcome.notTried = true;
  } catch (const std::exception& failure) {
    // Settings no front end gives, or no memory left: still one file's failure.
    outcome.message = failure.what();
  }
  return outcome;
}

}  // namespace

CopyOutcome RunJob(const CopyJob& job) {
  const Surroundings around = Look(job);
  CopyTarget target(job.destination, job.overwrite, job.backupName);
  target.stage = job.stage;
  const Recipe& recipe = job.recipe;
  std::optional<CopyReport> report;
  std::exception_ptr error;
  try {
    if (recipe.fastCopy) {
      std::unique_ptr<OutputFile> staged;
      FastCopyFile(job.source, job.destination, recipe.bufferBytes, job.overwrite, recipe.photo.keepDate,
                   job.backupName, job.stage ? &staged : nullptr);
      report = CopyReport{};
      report->staged = std::move(staged);
    } else if (recipe.size.kind == SizeKind::kPercent) {
      report = ResizeByPercent(job.source, target, recipe.size.value, recipe);
    } else if (recipe.size.kind == SizeKind::kBox) {
      report = ResizeToSize(job.source, target, recipe.size.value, recipe.size.rule, recipe);
    } else {
      report = ScaleCopy(job.source, target, recipe.size.scale, recipe);
    }
  } catch (...) {
    error = std::current_exception();
  }
  return OutcomeOf(around, report, error);
}

std::vector<CopyOutcome> RunJobs(const std::vector<CopyJob>& jobs) {
  if (jobs.size() == 1) return {RunJob(jobs.front())};
  std::vector<Surroundings> around;
  std::vector<CopyOrder> orders;
  for (const CopyJob& job : jobs) {
    around.push_back(Look(job));
    orders.push_back({CopyTarget(job.destination, job.overwrite, job.backupName), job.recipe});
    orders.back().target.stage = job.stage;
  }
  const std::vector<CopyResult> results = jobs.empty() ? std::vector<CopyResult>() : MakeCopies(jobs.front().source, orders);
  std::vector<CopyOutcome> outcomes;
  for (std::size_t i = 0; i < jobs.size(); ++i) outcomes.push_back(OutcomeOf(around[i], results[i].report, results[i].error));
  return outcomes;
}

namespace {

// A relative text this short is half-typed, not a folder; an absolute one ("/", "/m") is one.
bool NoDestination(const std::string& folder) { return CharacterCount(folder) < 3 && !folder.starts_with('/'); }

// An added text with "/" would put copies outside the destination folder.
void RefuseSlashInAddedText(const RunChoices& choices) {
  if ((choices.naming == kPrefix || choices.naming == kPostfix) && choices.addedText.find('/') != std::string::npos)
    throw Error(kSlashInAddedText);
}

// The choices of each copy a run makes of every photo: the choices themselves, then one for each
// further copy (several presets), each with its own recipe and naming.
std::vector<RunChoices> Variants(const RunChoices& choices) {
  std::vector<RunChoices> variants(1, choices);
  variants.front().moreCopies.clear();
  for (const CopyVariant& more : choices.moreCopies) {
    RunChoices variant = variants.front();
    variant.recipe = more.recipe;
    variant.naming = more.naming;
    variant.addedText = more.addedText;
    variant.presetName = more.name;
    variants.push_back(std::move(variant));
  }
  return variants;
}

// The name a source's copy gets from the naming rule alone.
std::string OutputNameOf(const std::string& source, const RunChoices& choices) {
  const Recipe& recipe = choices.recipe;
  return ApplyNaming(CopyName(FileNameOf(source), recipe.fastCopy, recipe.output.format), choices.naming,
                     choices.addedText);
}

// The destination a source gets from the naming rule alone.
std::string DestinationOf(const std::string& source, const RunChoices& choices) {
  return JoinPath(choices.destination, OutputNameOf(source, choices));
}

// Refuses copies of several presets that would take one name for the same photo: each would
// replace the other's, or be numbered behind it.
void RefuseClashingVariants(const SourceList& list, const std::vector<RunChoices>& variants) {
  if (variants.size() < 2) return;
  for (const std::string& source : list.Paths()) {
    std::map<std::string, const RunChoices*> names;
    for (const RunChoices& variant : variants) {
      std::string name = OutputNameOf(source, variant);
      for (char& ch : name) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
      const auto [at, fresh] = names.emplace(name, &variant);
      if (!fresh) throw Error(Message(kPresetsClashPattern, {at->second->presetName, variant.presetName, FileNameOf(source)}));
    }
  }
}

using FileId = std::pair<unsigned long long, unsigned long long>;

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

constexpr std::size_t kFirstReplacedShown = 5;

// The photos the copies would replace unasked: their own sources, and other photos in a folder the
// run takes sources from (a photo that is itself listed is not one: the plan numbers the copy
// instead of replacing it).
PhotosReplaced CountPhotosReplacedBy(const SourceList& list, const RunChoices& choices) {
  PhotosReplaced replaced;
  std::set<FileId> sources, folders, others;
  std::set<std::string> folderPaths;
  for (const std::string& source : list.Paths()) {
    if (const std::optional<FileId> id = FileIdOf(source)) sources.insert(*id);
    if (folderPaths.insert(FolderOf(source)).second)
      if (const std::optional<FileId> id = FileIdOf(FolderOf(source))) folders.insert(*id);
  }
  const std::optional<FileId> destination = FileIdOf(choices.destination);
  const bool intoSourceFolder = destination && folders.count(*destination);
  const auto note = [&](const std::string& path) {
    if (replaced.first.size() < kFirstReplacedShown) replaced.first.push_back(path);
  };
  for (const std::string& source : list.Paths()) {
    const std::string path = DestinationOf(source, choices);
    const std::optional<FileId> id = FileIdOf(path);
    if (!id) continue;
    if (SameFile(source, path)) {
      ++replaced.originals;
      note(path);
      continue;
    }
    struct stat info {};
    if (!intoSourceFolder || sources.count(*id) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !HasJpegExtension(path) || !others.insert(*id).second)
      continue;
    ++replaced.others;
    note(path);
  }
  return replaced;
}

// The same over every copy a run makes of each photo.
PhotosReplaced CountPhotosReplaced(const SourceList& list, const RunChoices& choices) {
  PhotosReplaced all;
  for (const RunChoices& variant : Variants(choices)) {
    const PhotosReplaced some = CountPhotosReplacedBy(list, variant);
    all.originals += some.originals;
    all.others += some.others;
    for (const std::string& path : some.first)
      if (all.first.size() < kFirstReplacedShown) all.first.push_back(path);
  }
  return all;
}

// The failures no other file escapes: the destination's file system is full or read-only, or the
// folder is gone or closed. Only a failure to write counts; the reason is the system's.
std::optional<std::string> DestinationWideReason(const std::string& folder, const CopyOutcome& outcome) {
  const std::string& pattern = outcome.message.pattern;
  const bool writing = pattern == kCantCreateFile || pattern == kCantWriteFile || pattern == kBackupFailed ||
                       pattern == kCannotCreateFilePattern;
  if (!writing) return std::nullopt;
  // "Cannot create file" carries its reason among its values.
  const std::string& reason =
      pattern == kCannotCreateFilePattern && outcome.message.args.size() == 2 ? outcome.message.args[1] : outcome.reason;
  for (int error : {ENOSPC, EDQUOT, EROFS})
    if (reason == ReasonOf(error)) return reason;
  if (std::optional<Error> problem = DestinationProblem(folder)) return problem->Reason().empty() ? reason : problem->Reason();
  return std::nullopt;
}

}  // namespace

void BatchRun::Claims::AddSources(const SourceList& list) {
  for (const std::string& source : list.Paths()) {
    if (const std::optional<FileId> id = FileIdOf(source)) sources.insert(*id);
    if (const std::optional<FileId> folder = FileIdOf(FolderOf(source))) {
      sourceFolders.insert(*folder);
      sourceNames.emplace(*folder, FoldCase(FileNameOf(source)));
    }
  }
}

bool BatchRun::Claims::CaseInsensitive(const std::string& folder) {
  auto known = caseInsensitive.find(folder);
  if (known == caseInsensitive.end()) known = caseInsensitive.emplace(folder, CaseInsensitiveFolder(folder, mayProbe)).first;
  return known->second;
}

std::string BatchRun::Claims::NameKey(const std::string& folder, const std::string& name) {
  return JoinPath(folder, CaseInsensitive(folder) ? FoldCase(name) : name);
}

CopyJob BatchRun::PlanJob(const std::string& source, const RunChoices& choices, Claims& claims,
                          bool replaceOriginals, bool addComments, bool keepOlderBackups) {
  CopyJob job;
  job.source = source;
  const std::string& folder = choices.destination;
  // The folder may have been emptied since the run started: the copy would land in the working folder.
  if (NoDestination(folder)) throw Error(kNoDestination);
  RefuseSlashInAddedText(choices);
  job.recipe = choices.recipe;
  if (!addComments) job.recipe.output.comment.reset();
  if (job.recipe.fastCopy && job.recipe.bufferBytes < 1) throw std::invalid_argument("fast-copy buffer must be at least 1 byte");

  // The first free name of name and its numbered forms, counting on from the number last given.
  // Taken: claimed (as the file system compares names), or what alsoTaken(path, numbered) says.
  const auto firstFree = [&](const std::string& name, std::set<std::string>& claimed, auto&& alsoTaken) {
    std::string key = claims.NameKey(folder, name);
    std::string path = JoinPath(folder, name);
    if (!claimed.count(key) && !alsoTaken(path, false)) return std::pair{path, key};
    int& next = claims.nextNumber[key];
    for (next = std::max(next, 2);; ++next) {
      const std::string numbered = NumberedName(name, next);
      key = claims.NameKey(folder, numbered);
      path = JoinPath(folder, numbered);
      if (!claimed.count(key) && !alsoTaken(path, true)) break;
    }
    ++next;
    return std::pair{path, key};
  };
  const std::string name = OutputNameOf(source, choices);
  const std::optional<FileId> sourceId = FileIdOf(source);
  const std::optional<FileId> folderId = FileIdOf(folder);
  const bool intoSourceFolder = folderId && claims.sourceFolders.count(*folderId);
  const bool foldedNames = intoSourceFolder && claims.CaseInsensitive(folder);
  const std::optional<FileId> sourceFolderId = FileIdOf(FolderOf(source));
  bool ownSource = false;  // the name last tried is the source's own file
  // A copy's name is also taken by another source of this run (a copy of "a.png" would otherwise
  // replace the listed "a.jpg" beside it before it is read), and a numbered name by any photo in a
  // folder the run takes sources from: the consent asked before the run counts the names the rule
  // gives, and a number the run chose must not replace a photo no one was asked about.
  const auto takenForCopy = [&](const std::string& destination, bool numbered) {
    const std::optional<FileId> id = FileIdOf(destination);
    const std::string folded = foldedNames ? FoldCase(FileNameOf(destination)) : std::string();
    ownSource = (id && id == sourceId) || (foldedNames && sourceFolderId == folderId && folded == FoldCase(FileNameOf(source)));
    if (ownSource) return false;
    if (foldedNames && claims.sourceNames.count({*folderId, folded})) return true;
    if (!id) return false;
    if (claims.sources.count(*id)) return true;
    return numbered && intoSourceFolder && FileExists(destination) && HasJpegExtension(destination);
  };
  const auto [destination, key] = firstFree(name, claims.outputs, takenForCopy);
  job.destination = destination;
  job.renamed = destination != JoinPath(folder, name);
  if (!replaceOriginals && ownSource) throw Error(kWouldReplaceOriginal);
  claims.outputs.insert(key);

  job.overwrite = choices.overwrite;
  if (!job.overwrite && FileExists(job.destination)) {
    // In a run that replaces photos a backup may hold the only original left: it is never replaced.
    const auto olderBackup = [&](const std::string& backup, bool) { return keepOlderBackups && FileExists(backup); };
    const auto [backup, backupKey] = firstFree(FileNameOf(BackupName(job.destination)), claims.backups, olderBackup);
    job.backupName = backup;
    claims.backups.insert(backupKey);
  }
  return job;
}

// One run's state, from Begin to End.
struct BatchRun::State {
  State(const SourceList& list, RunSettings& settings, RunView& view);
  const SourceList& list;
  RunSettings& settings;
  RunView& view;
  RunSummary summary;
  bool started = false;
  bool replaceOriginals = false;
  bool keepOlderBackups = false;
  bool keepGoing = false;
  int jobs = 1;
  std::size_t count = 0, next = 0;
  bool notTried = false;  // a copy handed out was stopped before it began
  int inFlight = 0;
  int progress = 0;
  std::chrono::steady_clock::time_point start;
  Claims claims{true};
  // The run's memory, weighed once the number of jobs is known; before the pool: its jobs hold
  // parts of it.
  std::optional<MemoryBudget> memory;
  std::optional<JobPool> pool;
  std::optional<std::pair<std::size_t, RunError>> failure;
  std::set<std::string> folders;  // the destination folders written to
  // The copies written whole and waiting for one sync before they take their names, each listed
  // file's copies together, in the order they were made.
  struct Staged {
    std::size_t index;
    std::vector<CopyJob> jobs;
    std::vector<CopyOutcome> outcomes;
  };
  std::vector<Staged> staged;
  std::size_t stagedCopies = 0;
  std::chrono::steady_clock::time_point oldestStaged;

  // The destination folder's lock, held for the whole run; while another run holds it, a helper
  // thread (in a run in steps) or the run's own loop tries again every so often.
  std::string destination;
  FileDescriptor destinationFolder;  // opened before the first copy, for syncing its file system
  FolderLock lock;
  bool waiting = false;
  std::atomic<bool> lockTaken{false};
  std::jthread waiter;
};

namespace {

NothingToCopy WhyNothingToCopy(const SourceList& list, const RunChoices& choices) {
  if (list.Count() == 0) return NothingToCopy::kEmptyList;
  if (NoDestination(choices.destination)) return NothingToCopy::kNoDestination;
  return NothingToCopy::kNo;
}

constexpr std::chrono::milliseconds kLockRetry{50};

}  // namespace

NothingToCopy WhyNothingToCopy(const SourceList& list, RunSettings& settings) {
  return WhyNothingToCopy(list, settings.Choices());
}

bool BatchRun::LockDestination() {
  State& s = *state_;
  if (s.lockTaken) return true;
  if (s.waiting && stepped_) return false;  // the helper thread tries, and owns the lock meanwhile
  if (s.lock.TryLock(s.destination) != FolderLock::Result::kBusy) {
    s.lockTaken = true;  // held, or this file system keeps no such locks: go on without
    return true;
  }
  if (!s.waiting) {
    s.waiting = true;
    s.view.WaitingForFolder(s.destination);
    if (stepped_) {
      // The front end's thread stays free: a helper tries again and wakes it once it may go on.
      s.waiter = std::jthread([this, &s](std::stop_token stop) {
        FolderLock lock;
        while (!stop.stop_requested() && !StopRequested) {
          if (lock.TryLock(s.destination) != FolderLock::Result::kBusy) {
            s.lock = std::move(lock);
            s.lockTaken = true;
            break;
          }
          std::this_thread::sleep_for(kLockRetry);
        }
        if (onFileFinished) onFileFinished();
      });
    }
  }
  return false;
}

bool BatchRun::Begin(const SourceList& list, RunSettings& settings, RunView& view) {
  state_ = std::make_unique<State>(list, settings, view);
  const RunChoices choices = settings.Choices();
  state_->summary.nothingToCopy = WhyNothingToCopy(list, choices);
  if (state_->summary.nothingToCopy != NothingToCopy::kNo) return false;
  RefuseSlashInAddedText(choices);
  for (const RunChoices& variant : Variants(choices)) RefuseSlashInAddedText(variant);
  RefuseClashingVariants(list, Variants(choices));
  // A folder that cannot take a single copy is told before any photo is read.
  if (std::optional<Error> problem = DestinationProblem(choices.destination)) throw *problem;
  State& s = *state_;
  // Before anything is written: copies that would replace photos need consent.
  s.replaceOriginals = choices.replaceOriginals;
  const PhotosReplaced replaced = CountPhotosReplaced(list, choices);
  if (replaced.Count() && !s.replaceOriginals) {
    s.replaceOriginals = view.ConfirmReplaceOriginals(replaced);
    if (!s.replaceOriginals) {
      s.summary.refused = replaced;
      return false;
    }
  }
  s.keepOlderBackups = replaced.Count() > 0;

  s.started = true;
  running_ = true;
  AddComments = choices.addComments;
  view.SetStopAvailable(true);
  StopRequested = false;
  s.start = std::chrono::steady_clock::now();
  s.count = list.Count();
  s.progress = static_cast<int>(s.count);
  view.SetProgressMaximum(s.progress);
  view.SetProgress(s.progress);
  s.keepGoing = choices.keepGoing;
  s.claims.AddSources(list);
  // Each job's thread, and a helper beside it for the last files, has a stack: under an address-space
  // limit no more jobs than leave half of it to the pictures.
  s.jobs = JobsWithinAddressSpace(std::max(1, choices.jobs));
  s.memory.emplace(MemoryBudget::Default(2 * s.jobs));
  s.destination = choices.destination;
  // Opened before any copy is written: a sync through it reports every write to its file system
  // that failed since, even one the system tried, and failed, before the sync was asked for.
  s.destinationFolder = FileDescriptor(::open(s.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Several jobs at once go to worker threads, and so does a run in steps: the front end's thread
  // must stay free. One job at a time in a whole run is made right here.
  if (s.jobs > 1 || stepped_) {
    s.pool.emplace(s.jobs);
    s.jobs = s.pool->Workers();
    s.pool->onFinished = onFileFinished;
  }
  HandOut();
  return true;
}

bool BatchRun::Count(std::size_t index, const CopyJob& job, const CopyOutcome& given) {
  State& s = *state_;
  if (given.notTried) {
    s.notTried = true;
    return true;
  }
  CopyOutcome outcome = given;
  std::optional<std::string> wide;
  if (!outcome.written && !job.destination.empty()) wide = DestinationWideReason(FolderOf(job.destination), outcome);
  outcome.destinationWide = wide.has_value();
  s.view.FileDone(job, outcome);
  if (outcome.written) {
    ++s.summary.written;
    s.summary.renamed += job.renamed;
    return true;
  }
  ++s.summary.failed;
  if (wide) {
    // No other file can be written there either: the run ends, keeping going or not, and the
    // folder's failure is the one told.
    if (!s.failure || !s.failure->second.DestinationWide())
      s.failure.emplace(index, RunError(Error(Message(kDestinationFailedPattern, {FolderOf(job.destination)}), *wide),
                                        job.source, true));
    return false;
  }
  if (!s.keepGoing) {
    // The failure that ends the run: the first in list order, when several jobs fail at once.
    if (!s.failure || (!s.failure->second.DestinationWide() && index < s.failure->first))
      s.failure.emplace(index, RunError(Error(outcome.message, outcome.reason), job.source));
    return false;
  }
  return true;
}

void BatchRun::Finish(std::size_t index, const std::vector<CopyJob>& jobs, const std::vector<CopyOutcome>& outcomes) {
  State& s = *state_;
  const bool staged = std::any_of(outcomes.begin(), outcomes.end(),
                                  [](const CopyOutcome& outcome) { return outcome.report.staged != nullptr; });
  if (staged) {
    if (s.staged.empty()) s.oldestStaged = std::chrono::steady_clock::now();
    s.staged.push_back({index, jobs, outcomes});
    s.stagedCopies += jobs.size();
    PlaceStagedCopies(false);
    // A stop the front end holds (a signal to the command line) is taken before the next file,
    // whether or not the group was placed.
    s.view.ProcessPendingEvents();
    return;
  }
  bool goesOn = true;
  for (std::size_t i = 0; i < jobs.size(); ++i) goesOn = Count(index, jobs[i], outcomes[i]) && goesOn;
  if (!goesOn) return;
  // A listed file is done when all its copies are.
  s.view.SetProgress(--s.progress);
  s.view.ProcessPendingEvents();
}

namespace {

// Copies that wait for one sync together: at most this many, and for at most this long. A sync
// costs the disk a few milliseconds whatever it carries; small photos are made far faster.
constexpr std::size_t kMostStaged = 64;
constexpr std::chrono::milliseconds kLongestStaged{100};

// Makes the data of files on one file system reach the disk together, through a folder of it
// opened before they were written; false when the system cannot, or reports a failed write
// (each file is then flushed on its own, which tells whose data did not reach the disk).
bool SyncFileSystemOf(const FileDescriptor& folder) { return folder && ::syncfs(folder.Get()) == 0; }

}  // namespace

void BatchRun::PlaceStagedCopies(bool force) {
  State& s = *state_;
  if (s.staged.empty()) return;
  if (!force && s.stagedCopies < kMostStaged && std::chrono::steady_clock::now() - s.oldestStaged < kLongestStaged)
    return;
  std::vector<State::Staged> staged;
  staged.swap(s.staged);
  s.stagedCopies = 0;
  // The data first, once for each folder's file system; a name is given only after.
  std::set<std::string> synced, unsynced;
  for (const State::Staged& file : staged)
    for (const CopyOutcome& outcome : file.outcomes)
      if (outcome.report.staged) {
        // Every copy of a run goes to its destination folder.
        const std::string folder = FolderOf(outcome.report.staged->Destination());
        if (!synced.count(folder) && !unsynced.count(folder))
          (SyncFileSystemOf(s.destinationFolder) ? synced : unsynced).insert(folder);
      }
  for (State::Staged& file : staged) {
    bool goesOn = true;
    for (std::size_t i = 0; i < file.jobs.size(); ++i) {
      CopyOutcome& outcome = file.outcomes[i];
      if (const std::shared_ptr<OutputFile> written = std::move(outcome.report.staged)) {
        try {
          if (unsynced.count(FolderOf(written->Destination())))
            if (const int error = written->Flush()) throw Error(CannotCreateFileMessage(written->Destination(), error));
          PlaceStaged(*written);
        } catch (const Error& error) {
          outcome.written = false;
          outcome.keptAs.clear();
          outcome.message = error.What();
          outcome.reason = error.Reason();
        }
      }
      goesOn = Count(file.index, file.jobs[i], outcome) && goesOn;
    }
    if (!goesOn) continue;
    s.view.SetProgress(--s.progress);
    s.view.ProcessPendingEvents();
  }
}

void BatchRun::HandOut() {
  State& s = *state_;
  if (!s.failure && !StopRequested && s.next < s.count && !LockDestination()) return;
  if (s.next == 0 && s.lockTaken && !s.failure && !StopRequested) {
    // Temporary files a killed run of ours left behind are of no use to anyone.
    RemoveStaleTemporaries(s.destination);
  }
  // Files are handed out in list order while a worker is free; their settings are read now.
  while (!s.failure && !StopRequested && s.next < s.count && s.inFlight < s.jobs) {
    const std::size_t index = s.next++;
    std::vector<CopyJob> jobs;
    std::vector<CopyOutcome> refused;  // for copies that could not even be planned
    try {
      // Fetched by index: a list that shrank meanwhile fails with its index error.
      const std::string& source = s.list.At(index);
      for (const RunChoices& variant : Variants(s.settings.Choices())) {
        jobs.push_back({.source = source});
        try {
          jobs.back() = PlanJob(source, variant, s.claims, s.replaceOriginals, AddComments, s.keepOlderBackups);
        } catch (const Error& error) {
          refused.push_back({.message = error.What(), .reason = error.Reason()});
          continue;
        } catch (const std::exception& error) {
          refused.push_back({.message = error.what()});
          continue;
        }
        refused.emplace_back();
      }
    } catch (const Error& error) {
      Finish(index, {CopyJob{}}, {{.message = error.What(), .reason = error.Reason()}});
      continue;
    }
    // The copies that could be planned go to be made; the others fail as they are.
    std::vector<CopyJob> planned;
    std::vector<CopyJob> failed;
    std::vector<CopyOutcome> failures;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (refused[i].message.pattern.empty()) {
        planned.push_back(std::move(jobs[i]));
      } else {
        failed.push_back(std::move(jobs[i]));
        failures.push_back(std::move(refused[i]));
      }
    }
    if (planned.empty()) {
      Finish(index, failed, failures);
      continue;
    }
    for (std::size_t i = 0; i < failed.size(); ++i) Count(index, failed[i], failures[i]);
    if (s.failure) continue;
    for (CopyJob& job : planned) {
      s.folders.insert(FolderOf(job.destination));
      job.recipe.photo.memory = &*s.memory;
      // A whole run puts copies in place in groups after one sync; a run in steps (the window)
      // keeps its thread free of syncs and lets each copy sync itself.
      job.stage = placeInGroups && !stepped_;
      // A helper thread (a large picture encoded beside its decoding, a HEIF's tiles decoded on
      // two threads) pays only where a core would otherwise idle: among the last files of a run of
      // several jobs, fewer files left than jobs. Earlier the other jobs keep every core busy, and a
      // helper only takes turns with them (measured: a whole run 3-8 % slower with helpers
      // throughout). A one-job run keeps to one thread, as asked.
      job.recipe.photo.helperThreads = s.jobs > 1 && s.count - s.next < static_cast<std::size_t>(s.jobs);
    }
    if (s.pool) {
      s.pool->Submit(index, std::move(planned));
      ++s.inFlight;
    } else {
      Finish(index, planned, RunJobs(planned));
    }
  }
}

bool BatchRun::Advance() {
  State& s = *state_;
  if (!s.started) return false;
  if (s.pool) {
    while (std::optional<JobPool::Finished> done = s.pool->TryTake()) {
      --s.inFlight;
      Finish(done->index, done->jobs, done->outcomes);
    }
  }
  HandOut();
  // Copies waiting for their sync go in place once nothing else is being made.
  PlaceStagedCopies(s.inFlight == 0);
  // Waiting for the folder counts as going on, until STOP.
  const bool waiting = !s.lockTaken && !StopRequested && !s.failure;
  return s.inFlight > 0 || waiting;
}

RunSummary BatchRun::End() {
  State& s = *state_;
  RunSummary summary = s.summary;
  if (!s.started) return summary;
  if (s.waiter.joinable()) {
    s.waiter.request_stop();
    s.waiter.join();
  }
  s.pool.reset();  // waits for any job still in flight
  PlaceStagedCopies(true);
  running_ = false;
  // Each copy reached the disk before it took its name; the names themselves do once the
  // folders are synced. A failure here loses nothing already written.
  for (const std::string& folder : s.folders) SyncFolder(folder);
  if (s.failure) {
    s.view.SetStopAvailable(false);
    const RunError error = s.failure->second;
    state_.reset();
    throw error;
  }
  if (s.next < s.count || s.notTried) {  // STOP: files in flight were finished, no new one started
    s.view.SetProgress(0);
    summary.stopped = true;
  }
  s.view.SetStopAvailable(false);
  s.view.SetTimeText(TimeText(std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count()));
  state_.reset();
  return summary;
}

RunSummary BatchRun::Run(const SourceList& list, RunSettings& settings, RunView& view) {
  stepped_ = false;
  if (Begin(list, settings, view)) {
    // Another run holds the folder: try again now and then, letting the front end see STOP.
    while (!state_->lockTaken && !StopRequested) {
      std::this_thread::sleep_for(kLockRetry);
      view.ProcessPendingEvents();
      HandOut();
    }
    // Copies written and waiting for their group's sync take their names within kLongestStaged,
    // also while a large picture is still being made.
    while (Advance()) {
      if (state_->staged.empty())
        state_->pool->WaitForFinished();
      else
        state_->pool->WaitForFinishedUntil(state_->oldestStaged + kLongestStaged);
    }
  }
  return End();
}

RunPlan BatchRun::Plan(const SourceList& list, RunSettings& settings) {
  RunPlan plan;
  const RunChoices choices = settings.Choices();
  if (WhyNothingToCopy(list, choices) != NothingToCopy::kNo) return plan;
  RefuseSlashInAddedText(choices);
  if (std::optional<Error> problem = DestinationProblem(choices.destination)) throw *problem;
  const bool replaceOriginals = choices.replaceOriginals;
  const PhotosReplaced replaced = CountPhotosReplaced(list, choices);
  if (!replaceOriginals && replaced.Count()) {
    plan.refused = replaced;
    return plan;
  }
  Claims claims(false);
  // As the run does: a copy never lands on another source of the run.
  claims.AddSources(list);
  const bool addComments = choices.addComments;
  const std::vector<RunChoices> variants = Variants(choices);
  for (const RunChoices& variant : variants) RefuseSlashInAddedText(variant);
  RefuseClashingVariants(list, variants);
  for (const std::string& source : list.Paths()) {
    for (const RunChoices& variant : variants) {
      try {
        plan.jobs.push_back(PlanJob(source, variant, claims, replaceOriginals, addComments, replaced.Count() > 0));
      } catch (const Error& error) {
        plan.failures.emplace_back(error, source);
      } catch (const std::exception& error) {
        plan.failures.emplace_back(Error(error.what()), source);
      }
    }
  }
  return plan;
}

void BatchRun::RequestStop() {
  StopRequested = true;
  if (state_ && state_->memory) state_->memory->Cancel();
}

BatchRun::BatchRun() = default;
BatchRun::~BatchRun() = default;

BatchRun::State::State(const SourceList& l, RunSettings& st, RunView& v) : list(l), settings(st), view(v) {}

}  // namespace quillmere
