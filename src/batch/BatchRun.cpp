#include "batch/BatchRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "batch/JobPool.h"
#include "imaging/encoding/Comment.h"
#include "imaging/decoding/SourceFormats.h"
#include "imaging/encoding/OutputFormats.h"
#include "imaging/files/FastCopy.h"
#include "imaging/files/FileIo.h"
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

}  // namespace

CopyOutcome RunJob(const CopyJob& job) {
  CopyOutcome outcome;
  struct stat info {};
  if (::stat(job.source.c_str(), &info) == 0) outcome.sourceBytes = static_cast<std::uintmax_t>(info.st_size);
  // The file found now is the one the copy moves aside, whatever the plan saw.
  const bool keepsExisting = !job.overwrite && FileExists(job.destination);
  const CopyTarget target(job.destination, job.overwrite, job.backupName);
  const Recipe& recipe = job.recipe;
  try {
    if (recipe.fastCopy) {
      FastCopyFile(job.source, job.destination, recipe.bufferBytes, job.overwrite, recipe.photo.keepDate,
                   job.backupName);
    } else if (recipe.size.kind == SizeKind::kPercent) {
      outcome.report = ResizeByPercent(job.source, target, recipe.size.value, recipe);
    } else if (recipe.size.kind == SizeKind::kBox) {
      outcome.report = ResizeToSize(job.source, target, recipe.size.value, recipe.size.rule, recipe);
    } else {
      outcome.report = ScaleCopy(job.source, target, recipe.size.scale, recipe);
    }
    outcome.warnings = outcome.report.warnings;
    outcome.written = true;
    if (keepsExisting) outcome.keptAs = job.backupName.empty() ? BackupName(job.destination) : job.backupName;
  } catch (const Error& error) {
    outcome.message = error.What();
    outcome.reason = error.Reason();
  } catch (const std::exception& error) {
    // Settings no front end gives, or no memory left: still one file's failure.
    outcome.message = error.what();
  }
  return outcome;
}

namespace {

// An added text with "/" would put copies outside the destination folder.
void RefuseSlashInAddedText(const RunChoices& choices) {
  if ((choices.naming == kPrefix || choices.naming == kPostfix) && choices.addedText.find('/') != std::string::npos)
    throw Error(kSlashInAddedText);
}

// The name a source's copy gets from the naming rule alone.
std::string OutputNameOf(const std::string& source, const RunChoices& choices) {
  const Recipe& recipe = choices.recipe;
  return ApplyNaming(CopyName(FileNameOf(source), recipe.fastCopy, recipe.output.format), choices.naming,
                     choices.addedText);
}

// The destination a source gets from the naming rule alone.
std::string DestinationOf(const std::string& source, const RunChoices& choices) {
  return choices.destination + "/" + OutputNameOf(source, choices);
}

using FileId = std::pair<unsigned long long, unsigned long long>;

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

// How many listed files the copies would replace: the destination is the source itself.
int CountOriginalsReplaced(const SourceList& list, const RunChoices& choices) {
  int count = 0;
  for (const std::string& source : list.Paths()) count += SameFile(source, DestinationOf(source, choices));
  return count;
}

}  // namespace

CopyJob BatchRun::PlanJob(const std::string& source, const RunChoices& choices, Claims& claims,
                          bool replaceOriginals, bool addComments) {
  CopyJob job;
  job.source = source;
  const std::string& folder = choices.destination;
  // The folder may have been emptied since the run started: the copy would land in "/".
  if (CharacterCount(folder) < 3) throw Error(kNoDestination);
  RefuseSlashInAddedText(choices);
  job.recipe = choices.recipe;
  if (!addComments) job.recipe.output.comment.reset();
  if (job.recipe.fastCopy && job.recipe.bufferBytes < 1) throw std::invalid_argument("fast-copy buffer must be at least 1 byte");
  const std::string name = OutputNameOf(source, choices);
  job.destination = folder + "/" + name;
  // Taken: given to an earlier copy, or another source of this run (a copy of "a.png" would
  // otherwise replace the listed "a.jpg" beside it before it is read).
  const auto taken = [&](const std::string& destination) {
    if (claims.outputs.count(destination)) return true;
    const std::optional<FileId> id = FileIdOf(destination);
    return id && claims.sources.count(*id) && !SameFile(source, destination);
  };
  for (int n = 2; taken(job.destination); ++n) {
    job.destination = folder + "/" + NumberedName(name, n);
    job.renamed = true;
  }
  if (!replaceOriginals && SameFile(source, job.destination)) throw Error(kWouldReplaceOriginal);
  claims.outputs.insert(job.destination);

  job.overwrite = choices.overwrite;
  if (!job.overwrite && FileExists(job.destination)) {
    const std::string backup = BackupName(job.destination);
    job.backupName = backup;
    for (int n = 2; claims.backups.count(job.backupName); ++n)
      job.backupName = folder + "/" + NumberedName(FileNameOf(backup), n);
    claims.backups.insert(job.backupName);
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
  bool keepGoing = false;
  int jobs = 1;
  std::size_t count = 0, next = 0;
  int inFlight = 0;
  int progress = 0;
  std::chrono::steady_clock::time_point start;
  Claims claims;
  std::optional<JobPool> pool;
  std::optional<std::pair<std::size_t, RunError>> failure;
  std::set<std::string> folders;  // the destination folders written to
};

namespace {

NothingToCopy WhyNothingToCopy(const SourceList& list, const RunChoices& choices) {
  if (list.Count() == 0) return NothingToCopy::kEmptyList;
  if (CharacterCount(choices.destination) < 3) return NothingToCopy::kNoDestination;
  return NothingToCopy::kNo;
}

}  // namespace

NothingToCopy WhyNothingToCopy(const SourceList& list, RunSettings& settings) {
  return WhyNothingToCopy(list, settings.Choices());
}

bool BatchRun::Begin(const SourceList& list, RunSettings& settings, RunView& view) {
  state_ = std::make_unique<State>(list, settings, view);
  const RunChoices choices = settings.Choices();
  state_->summary.nothingToCopy = WhyNothingToCopy(list, choices);
  if (state_->summary.nothingToCopy != NothingToCopy::kNo) return false;
  RefuseSlashInAddedText(choices);
  State& s = *state_;
  // Before anything is written: copies that would replace their own sources need consent.
  s.replaceOriginals = choices.replaceOriginals;
  if (!s.replaceOriginals) {
    if (const int originals = CountOriginalsReplaced(list, choices)) {
      s.replaceOriginals = view.ConfirmReplaceOriginals(originals);
      if (!s.replaceOriginals) {
        s.summary.originalsRefused = originals;
        return false;
      }
    }
  }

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
  for (const std::string& source : list.Paths())
    if (const std::optional<FileId> id = FileIdOf(source)) s.claims.sources.insert(*id);
  s.jobs = std::max(1, choices.jobs);
  // Temporary files a killed run of ours left behind are of no use to anyone.
  RemoveStaleTemporaries(choices.destination);
  // Several jobs at once go to worker threads, and so does a run in steps: the front end's thread
  // must stay free. One job at a time in a whole run is made right here.
  if (s.jobs > 1 || stepped_) {
    s.pool.emplace(s.jobs);
    s.pool->onFinished = onFileFinished;
  }
  HandOut();
  return true;
}

void BatchRun::Finish(std::size_t index, const CopyJob& job, const CopyOutcome& outcome) {
  State& s = *state_;
  s.view.FileDone(job, outcome);
  if (outcome.written) {
    ++s.summary.written;
    s.summary.renamed += job.renamed;
  } else {
    ++s.summary.failed;
    if (!s.keepGoing) {
      // The failure that ends the run: the first in list order, when several jobs fail at once.
      if (!s.failure || index < s.failure->first)
        s.failure.emplace(index, RunError(Error(outcome.message, outcome.reason), job.source));
      return;
    }
  }
  s.view.SetProgress(--s.progress);
  s.view.ProcessPendingEvents();
}

void BatchRun::HandOut() {
  State& s = *state_;
  // Files are handed out in list order while a worker is free; their settings are read now.
  while (!s.failure && !StopRequested && s.next < s.count && s.inFlight < s.jobs) {
    const std::size_t index = s.next++;
    CopyJob job;
    try {
      // Fetched by index: a list that shrank meanwhile fails with its index error.
      job.source = s.list.At(index);
      job = PlanJob(job.source, s.settings.Choices(), s.claims, s.replaceOriginals, AddComments);
    } catch (const Error& error) {
      Finish(index, job, {.message = error.What(), .reason = error.Reason()});
      continue;
    } catch (const std::exception& error) {
      Finish(index, job, {.message = error.what()});
      continue;
    }
    s.folders.insert(job.destination.substr(0, job.destination.rfind('/')));
    job.recipe.photo.memoryShares = s.jobs;
    // A one-job run keeps to one thread, as asked. With more jobs than cores a helper thread still
    // pays: it shortens the run's longest photo, which would otherwise finish alone at the end.
    job.recipe.photo.helperThreads = s.jobs > 1;
    if (s.pool) {
      s.pool->Submit(index, std::move(job));
      ++s.inFlight;
    } else {
      Finish(index, job, RunJob(job));
    }
  }
}

bool BatchRun::Advance() {
  State& s = *state_;
  if (!s.started) return false;
  if (s.pool) {
    while (std::optional<JobPool::Finished> done = s.pool->TryTake()) {
      --s.inFlight;
      Finish(done->index, done->job, done->outcome);
    }
  }
  HandOut();
  return s.inFlight > 0;
}

RunSummary BatchRun::End() {
  State& s = *state_;
  RunSummary summary = s.summary;
  if (!s.started) return summary;
  s.pool.reset();  // waits for any job still in flight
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
  if (s.next < s.count) {  // STOP: files in flight were finished, no new one started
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
    while (Advance()) state_->pool->WaitForFinished();
  }
  return End();
}

RunPlan BatchRun::Plan(const SourceList& list, RunSettings& settings) {
  RunPlan plan;
  const RunChoices choices = settings.Choices();
  if (WhyNothingToCopy(list, choices) != NothingToCopy::kNo) return plan;
  RefuseSlashInAddedText(choices);
  const bool replaceOriginals = choices.replaceOriginals;
  if (!replaceOriginals) plan.originalsRefused = CountOriginalsReplaced(list, choices);
  if (plan.originalsRefused) return plan;
  Claims claims;
  const bool addComments = choices.addComments;
  for (const std::string& source : list.Paths()) {
    try {
      plan.jobs.push_back(PlanJob(source, choices, claims, replaceOriginals, addComments));
    } catch (const Error& error) {
      plan.failures.emplace_back(error, source);
    } catch (const std::exception& error) {
      plan.failures.emplace_back(Error(error.what()), source);
    }
  }
  return plan;
}

BatchRun::BatchRun() = default;
BatchRun::~BatchRun() = default;

BatchRun::State::State(const SourceList& l, RunSettings& st, RunView& v) : list(l), settings(st), view(v) {}

}  // namespace quillmere
