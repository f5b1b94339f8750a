#include "batch/BatchRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "batch/JobPool.h"
#include "batch/MemoryBudget.h"
#include "imaging/encoding/Comment.h"
#include "imaging/decoding/SourceFormats.h"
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

std::string CopyName(const std::string& name, bool fastCopy) {
  if (fastCopy) return name;
  const std::string extension = ExtensionOf(name);
  const SourceFormat* format = FormatOfExtension(extension);
  if (!format || !format->renamedToJpeg) return name;
  return name.substr(0, name.size() - extension.size()) + ".jpg";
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
  try {
    if (job.fastCopy) {
      FastCopyFile(job.source, job.destination, job.bufferBytes, job.overwrite, job.photo);
    } else if (job.sizeMode >= kDefinedSize) {
      if (job.sizeRule >= kPercent)
        outcome.warnings = ResizeByPercent(job.source, job.destination, job.sizeValue, job.quality, job.overwrite,
                                           job.comment, job.photo);
      else
        outcome.warnings = ResizeToSize(job.source, job.destination, job.sizeValue, job.sizeRule, job.quality,
                                        job.overwrite, job.comment, job.photo);
    } else {
      outcome.warnings =
          ScaleCopy(job.source, job.destination, job.sizeMode, job.quality, job.overwrite, job.comment, job.photo);
    }
    outcome.written = true;
    if (keepsExisting) outcome.keptAs = job.photo.backupName.empty() ? BackupName(job.destination) : job.photo.backupName;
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
void RefuseSlashInAddedText(RunSettings& settings) {
  const int naming = settings.Naming();
  if ((naming == kPrefix || naming == kPostfix) && settings.AddedText().find('/') != std::string::npos)
    throw Error(kSlashInAddedText);
}

// The name a source's copy gets from the naming rule alone.
std::string OutputNameOf(const std::string& source, bool fastCopy, RunSettings& settings) {
  return ApplyNaming(CopyName(FileNameOf(source), fastCopy), settings.Naming(), settings.AddedText());
}

// The destination a source gets from the naming rule alone.
std::string DestinationOf(const std::string& source, RunSettings& settings) {
  return settings.DestinationFolder() + "/" + OutputNameOf(source, settings.FastCopy(), settings);
}

using FileId = std::pair<unsigned long long, unsigned long long>;

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

// How many listed files the copies would replace: the destination is the source itself.
int CountOriginalsReplaced(const SourceList& list, RunSettings& settings) {
  int count = 0;
  for (const std::string& source : list.Paths()) count += SameFile(source, DestinationOf(source, settings));
  return count;
}

}  // namespace

CopyJob BatchRun::PlanJob(const std::string& source, RunSettings& settings, Claims& claims, bool replaceOriginals,
                          bool addComments) {
  CopyJob job;
  job.source = source;
  const std::string folder = settings.DestinationFolder();
  // The folder may have been emptied since the run started: the copy would land in "/".
  if (CharacterCount(folder) < 3) throw Error(kNoDestination);
  RefuseSlashInAddedText(settings);
  job.fastCopy = settings.FastCopy();
  const std::string name = OutputNameOf(source, job.fastCopy, settings);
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

  job.overwrite = settings.Overwrite();
  if (!job.overwrite && FileExists(job.destination)) {
    const std::string backup = BackupName(job.destination);
    job.photo.backupName = backup;
    for (int n = 2; claims.backups.count(job.photo.backupName); ++n)
      job.photo.backupName = folder + "/" + NumberedName(FileNameOf(backup), n);
    claims.backups.insert(job.photo.backupName);
  }
  job.photo.keepDate = settings.KeepDate();
  if (job.fastCopy) {
    const int kb = settings.BufferSizeKb();
    if (kb < 1) throw std::invalid_argument("fast-copy buffer must be at least 1 KB");
    job.bufferBytes = static_cast<std::size_t>(kb) * 1024;
    return job;
  }
  job.comment = addComments ? CommentText(settings.CommentText()) : std::nullopt;
  job.photo.turnUpright = settings.TurnUpright();
  job.photo.keepMetadata = settings.KeepMetadata();
  job.photo.shrinkOnly = settings.ShrinkOnly();
  job.photo.maxPixels = settings.MaxPixels();
  job.sizeMode = settings.SizeMode();
  if (job.sizeMode >= kDefinedSize) {
    job.sizeRule = settings.SizeRule();
    job.sizeValue = settings.SizeValue();
  }
  job.quality = settings.Quality();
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
  MemoryBudget memory{MemoryBudget::Default()};  // before the pool: its jobs hold parts of it
  std::optional<JobPool> pool;
  std::optional<std::pair<std::size_t, RunError>> failure;
  std::set<std::string> folders;  // the destination folders written to
};

NothingToCopy WhyNothingToCopy(const SourceList& list, RunSettings& settings) {
  if (list.Count() == 0) return NothingToCopy::kEmptyList;
  if (CharacterCount(settings.DestinationFolder()) < 3) return NothingToCopy::kNoDestination;
  return NothingToCopy::kNo;
}

bool BatchRun::Begin(const SourceList& list, RunSettings& settings, RunView& view) {
  state_ = std::make_unique<State>(list, settings, view);
  state_->summary.nothingToCopy = WhyNothingToCopy(list, settings);
  if (state_->summary.nothingToCopy != NothingToCopy::kNo) return false;
  RefuseSlashInAddedText(settings);
  State& s = *state_;
  // Before anything is written: copies that would replace their own sources need consent.
  s.replaceOriginals = settings.ReplaceOriginals();
  if (!s.replaceOriginals) {
    if (const int originals = CountOriginalsReplaced(list, settings)) {
      s.replaceOriginals = view.ConfirmReplaceOriginals(originals);
      if (!s.replaceOriginals) {
        s.summary.originalsRefused = originals;
        return false;
      }
    }
  }

  s.started = true;
  running_ = true;
  AddComments = settings.AddComments();
  view.SetStopAvailable(true);
  StopRequested = false;
  s.start = std::chrono::steady_clock::now();
  s.count = list.Count();
  s.progress = static_cast<int>(s.count);
  view.SetProgressMaximum(s.progress);
  view.SetProgress(s.progress);
  s.keepGoing = settings.KeepGoing();
  for (const std::string& source : list.Paths())
    if (const std::optional<FileId> id = FileIdOf(source)) s.claims.sources.insert(*id);
  s.jobs = std::max(1, settings.Jobs());
  // Temporary files a killed run of ours left behind are of no use to anyone.
  RemoveStaleTemporaries(settings.DestinationFolder());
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
      job = PlanJob(job.source, s.settings, s.claims, s.replaceOriginals, AddComments);
    } catch (const Error& error) {
      Finish(index, job, {.message = error.What(), .reason = error.Reason()});
      continue;
    } catch (const std::exception& error) {
      Finish(index, job, {.message = error.what()});
      continue;
    }
    s.folders.insert(job.destination.substr(0, job.destination.rfind('/')));
    job.photo.memory = &s.memory;
    // A one-job run keeps to one thread, as asked. With more jobs than cores a helper thread still
    // pays: it shortens the run's longest photo, which would otherwise finish alone at the end.
    job.photo.helperThreads = s.jobs > 1;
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
  if (WhyNothingToCopy(list, settings) != NothingToCopy::kNo) return plan;
  RefuseSlashInAddedText(settings);
  const bool replaceOriginals = settings.ReplaceOriginals();
  if (!replaceOriginals) plan.originalsRefused = CountOriginalsReplaced(list, settings);
  if (plan.originalsRefused) return plan;
  Claims claims;
  const bool addComments = settings.AddComments();
  for (const std::string& source : list.Paths()) {
    try {
      plan.jobs.push_back(PlanJob(source, settings, claims, replaceOriginals, addComments));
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
