#include "batch/BatchRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <stdexcept>

#include "imaging/Comment.h"
#include "batch/JobPool.h"
#include "imaging/FastCopy.h"
#include "imaging/FileIo.h"
#include "imaging/Operations.h"
#include "sources/SourceList.h"

namespace quillmere {
namespace {


// Clears the running flag however the run ends.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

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

std::string TimeText(double seconds) {
  // snprintf follows the C library's LC_NUMERIC, which front ends set from the user's locale.
  char text[64];
  std::snprintf(text, sizeof text, "Time: %.2f secs", seconds);
  return text;
}

std::string NumberedName(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::string number = " (" + std::to_string(n) + ")";
  return dot == std::string::npos ? name + number : name.substr(0, dot) + number + name.substr(dot);
}

CopyOutcome RunJob(const CopyJob& job) {
  CopyOutcome outcome;
  struct stat info {};
  if (::stat(job.source.c_str(), &info) == 0) outcome.sourceBytes = static_cast<std::uintmax_t>(info.st_size);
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
  } catch (const Error& error) {
    outcome.message = error.what();
    outcome.reason = error.Reason();
  } catch (const std::exception& error) {
    // Settings no front end gives, or no memory left: still one file's failure.
    outcome.message = error.what();
  }
  return outcome;
}

namespace {

bool AddsText(RunSettings& settings) {
  const int naming = settings.Naming();
  return naming == kPrefix || naming == kPostfix;
}

// The destination a source gets from the naming rule alone.
std::string DestinationOf(const std::string& source, RunSettings& settings) {
  return settings.DestinationFolder() + "/" + ApplyNaming(FileNameOf(source), settings.Naming(), settings.AddedText());
}

// How many listed files the copies would replace: the destination is the source itself.
int CountOriginalsReplaced(const SourceList& list, RunSettings& settings) {
  int count = 0;
  for (const std::string& source : list.Paths()) count += SameFile(source, DestinationOf(source, settings));
  return count;
}

// True when a file (not a folder) lies at path.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

CopyJob BatchRun::PlanJob(const std::string& source, RunSettings& settings, Claims& claims, bool replaceOriginals) {
  CopyJob job;
  job.source = source;
  const std::string folder = settings.DestinationFolder();
  // The folder may have been emptied since the run started: the copy would land in "/".
  if (CharacterCount(folder) < 3) throw Error(kNoDestination);
  if (AddsText(settings) && settings.AddedText().find('/') != std::string::npos) throw Error(kSlashInAddedText);
  const std::string name = ApplyNaming(FileNameOf(source), settings.Naming(), settings.AddedText());
  job.destination = folder + "/" + name;
  for (int n = 2; claims.outputs.count(job.destination); ++n) {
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
    job.backedUp = true;
  }
  job.photo.keepDate = settings.KeepDate();
  job.fastCopy = settings.FastCopy();
  if (job.fastCopy) {
    const int kb = settings.BufferSizeKb();
    if (kb < 1) throw std::invalid_argument("fast-copy buffer must be at least 1 KB");
    job.bufferBytes = static_cast<std::size_t>(kb) * 1024;
    return job;
  }
  job.comment = AddComments ? CommentText(settings.CommentText()) : std::nullopt;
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

RunSummary BatchRun::Run(const SourceList& list, RunSettings& settings, RunView& view) {
  RunSummary summary;
  if (list.Count() == 0) return summary;
  if (CharacterCount(settings.DestinationFolder()) < 3) return summary;
  if (AddsText(settings) && settings.AddedText().find('/') != std::string::npos) throw Error(kSlashInAddedText);
  // Before anything is written: copies that would replace their own sources need consent.
  bool replaceOriginals = settings.ReplaceOriginals();
  if (!replaceOriginals) {
    if (const int originals = CountOriginalsReplaced(list, settings)) {
      replaceOriginals = view.ConfirmReplaceOriginals(originals);
      if (!replaceOriginals) {
        summary.originalsRefused = originals;
        return summary;
      }
    }
  }

  RunningFlag running(running_);
  AddComments = settings.AddComments();
  view.SetStopAvailable(true);
  StopRequested = false;
  const auto start = std::chrono::steady_clock::now();

  const std::size_t count = list.Count();
  int progress = static_cast<int>(count);
  view.SetProgressMaximum(progress);
  view.SetProgress(progress);
  Claims claims;
  const bool keepGoing = settings.KeepGoing();
  const int jobs = std::max(1, settings.Jobs());
  // Several jobs at once go to worker threads; one at a time is made right here.
  std::optional<JobPool> pool;
  if (jobs > 1) pool.emplace(jobs);
  std::size_t next = 0;
  int inFlight = 0;
  // The failure that ends the run: the first in list order, when several jobs fail at once.
  std::optional<std::pair<std::size_t, RunError>> failure;
  auto finish = [&](std::size_t index, const CopyJob& job, const CopyOutcome& outcome) {
    view.FileDone(job, outcome);
    if (outcome.written) {
      ++summary.written;
      summary.renamed += job.renamed;
    } else {
      ++summary.failed;
      if (!keepGoing) {
        if (!failure || index < failure->first) failure.emplace(index, RunError(Error(outcome.message, outcome.reason), job.source));
        return;
      }
    }
    view.SetProgress(--progress);
    view.ProcessPendingEvents();
  };
  for (;;) {
    // Files are handed out in list order while a worker is free; their settings are read now.
    while (!failure && !StopRequested && next < count && inFlight < jobs) {
      const std::size_t index = next++;
      CopyJob job;
      try {
        // Fetched by index: a list that shrank meanwhile fails with its index error.
        job.source = list.At(index);
        job = PlanJob(job.source, settings, claims, replaceOriginals);
      } catch (const Error& error) {
        finish(index, job, {.message = error.what(), .reason = error.Reason()});
        continue;
      } catch (const std::exception& error) {
        finish(index, job, {.message = error.what()});
        continue;
      }
      if (pool) {
        pool->Submit(index, std::move(job));
        ++inFlight;
      } else {
        finish(index, job, RunJob(job));
      }
    }
    if (inFlight == 0) break;
    JobPool::Finished done = pool->Wait();
    --inFlight;
    finish(done.index, done.job, done.outcome);
  }
  pool.reset();
  if (failure) {
    view.SetStopAvailable(false);
    throw failure->second;
  }
  if (next < count) {  // STOP: files in flight were finished, no new one started
    view.SetProgress(0);
    summary.stopped = true;
  }
  view.SetStopAvailable(false);
  view.SetTimeText(TimeText(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
  return summary;
}

}  // namespace quillmere
