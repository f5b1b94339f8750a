#include "batch/BatchRun.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "imaging/Comment.h"
#include "imaging/FastCopy.h"
#include "imaging/Operations.h"
#include "sources/SourceList.h"

namespace quillmere {
namespace {

// Characters, not bytes, of a UTF-8 text.
std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Clears the running flag however the run ends.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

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

void BatchRun::Run(const SourceList& list, RunSettings& settings, RunView& view) {
  if (list.Count() == 0) return;
  if (CharacterCount(settings.DestinationFolder()) < 3) return;

  RunningFlag running(running_);
  AddComments = settings.AddComments();
  view.SetStopAvailable(true);
  StopRequested = false;
  const auto start = std::chrono::steady_clock::now();

  const std::size_t count = list.Count();
  int progress = static_cast<int>(count);
  view.SetProgressMaximum(progress);
  view.SetProgress(progress);
  for (std::size_t i = 0; i < count; ++i) {
    if (StopRequested) {
      view.SetProgress(0);
      break;
    }
    // Fetched by index: a list that shrank meanwhile ends the run with its index error.
    std::string source;
    try {
      source = list.At(i);
      CopyOne(source, settings, view);
    } catch (const Error& error) {
      view.SetStopAvailable(false);
      throw RunError(error, source);
    } catch (...) {
      view.SetStopAvailable(false);
      throw;
    }
    view.SetProgress(--progress);
    view.ProcessPendingEvents();
  }
  view.SetStopAvailable(false);
  view.SetTimeText(TimeText(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
}

void BatchRun::CopyOne(const std::string& source, RunSettings& settings, RunView& view) {
  const std::string name = ApplyNaming(FileNameOf(source), settings.Naming(), settings.AddedText());
  const std::string destination = settings.DestinationFolder() + "/" + name;
  DecodeWarnings warnings;
  PhotoOptions photo;
  photo.keepDate = settings.KeepDate();
  if (settings.FastCopy()) {
    const int kb = settings.BufferSizeKb();
    if (kb < 1) throw std::invalid_argument("fast-copy buffer must be at least 1 KB");
    FastCopyFile(source, destination, static_cast<std::size_t>(kb) * 1024, settings.Overwrite(), photo);
  } else {
    const CommentText comment = AddComments ? CommentText(settings.CommentText()) : std::nullopt;
    photo.turnUpright = settings.TurnUpright();
    photo.keepMetadata = settings.KeepMetadata();
    photo.shrinkOnly = settings.ShrinkOnly();
    if (settings.SizeMode() >= kDefinedSize) {
      if (settings.SizeRule() >= kPercent)
        warnings = ResizeByPercent(source, destination, settings.SizeValue(), settings.Quality(),
                                   settings.Overwrite(), comment, photo);
      else
        warnings = ResizeToSize(source, destination, settings.SizeValue(), settings.SizeRule(), settings.Quality(),
                                settings.Overwrite(), comment, photo);
    } else {
      warnings = ScaleCopy(source, destination, settings.SizeMode(), settings.Quality(), settings.Overwrite(), comment,
                           photo);
    }
  }
  view.FileDone(source, destination, warnings);
}

}  // namespace quillmere
