// quillmere-cli: the window's batch run for terminals and scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchRun.h"
#include "batch/JobPool.h"
#include "batch/Memory.h"
#include "imaging/Comment.h"
#include "imaging/Resample.h"
#include "sources/SourceList.h"

namespace {

using namespace quillmere;

constexpr char kProgram[] = "quillmere-cli";

struct Options {
  std::vector<std::string> paths;
  std::string destination;
  std::string scaleName = "quarter";
  std::optional<int> largest, width, height, percent;
  int quality = 80;
  std::optional<std::string> prefix, postfix;
  bool backup = false;
  bool fastCopy = false;
  int bufferKb = 32;
  std::optional<std::string> comment;
  bool recursive = false;
  bool quiet = false;
  bool noRotate = false;
  bool keepMetadata = false;
  bool keepDate = false;
  bool shrinkOnly = false;
  bool keepGoing = false;
  bool replaceOriginals = false;
  int jobs = UsableCores();
  int maxMegapixels = static_cast<int>(PhotoOptions{}.maxPixels / 1000000);
};

// The run's settings, fixed for the whole run.
class FixedSettings : public RunSettings {
 public:
  explicit FixedSettings(const Options& o) : o_(o) {}
  std::string DestinationFolder() override { return destination; }
  int Naming() override { return o_.prefix ? kPrefix : o_.postfix ? kPostfix : kNoNaming; }
  std::string AddedText() override { return o_.prefix ? *o_.prefix : o_.postfix ? *o_.postfix : ""; }
  bool Overwrite() override { return !o_.backup; }
  bool FastCopy() override { return o_.fastCopy; }
  int BufferSizeKb() override { return o_.bufferKb; }
  int SizeMode() override {
    static const std::map<std::string, int> scales{{"full", 0}, {"half", 1}, {"quarter", 2}, {"eighth", 3}};
    std::string name = o_.scaleName;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return UserSize() ? kDefinedSize : scales.at(name);
  }
  int SizeRule() override { return o_.width ? kWidth : o_.height ? kHeight : o_.percent ? kPercent : kLargest; }
  int SizeValue() override { return o_.largest ? *o_.largest : o_.width ? *o_.width : o_.height ? *o_.height : o_.percent ? *o_.percent : 0; }
  int Quality() override { return o_.quality; }
  bool AddComments() override { return o_.comment.has_value(); }
  std::string CommentText() override { return o_.comment.value_or(""); }
  bool TurnUpright() override { return !o_.noRotate; }
  bool KeepMetadata() override { return o_.keepMetadata; }
  bool KeepDate() override { return o_.keepDate; }
  bool ShrinkOnly() override { return o_.shrinkOnly; }
  long long MaxPixels() override { return o_.maxMegapixels * 1000000LL; }
  bool KeepGoing() override { return o_.keepGoing; }
  bool ReplaceOriginals() override { return o_.replaceOriginals; }
  int Jobs() override { return o_.jobs; }

  std::string destination;

 private:
  bool UserSize() const { return o_.largest || o_.width || o_.height || o_.percent; }
  const Options& o_;
};

// The signal that asked the run to stop (SIGINT, SIGTERM or SIGHUP), 0 for none.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signal) { interrupted = signal; }

std::string Bytes(unsigned long long bytes) {
  char text[32];
  if (bytes < 1000)
    std::snprintf(text, sizeof text, "%llu B", bytes);
  else if (bytes < 1000 * 1000)
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

unsigned long long FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
}

// Progress on a terminal, counts for the summary, warnings as they come.
class TerminalView : public RunView {
 public:
  TerminalView(BatchRun& run, bool showProgress, bool keepGoing)
      : run_(run), showProgress_(showProgress), keepGoing_(keepGoing) {}

  void SetProgressMaximum(int maximum) override { maximum_ = maximum; }
  void SetProgress(int value) override {
    done_ = maximum_ - value;
    Draw();
  }
  void SetStopAvailable(bool) override {}
  void SetTimeText(const std::string&) override {}
  void ProcessPendingEvents() override {
    if (interrupted) run_.RequestStop();
  }
  void FileDone(const CopyJob& job, const CopyOutcome& outcome) override {
    if (!outcome.written) {
      ++failed_;
      // With --keep-going each failure is told at once; otherwise the run ends with it.
      if (keepGoing_) {
        ClearLine();
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, job.source.c_str(),
                     OneLine(Error(outcome.message, outcome.reason)).c_str());
      }
      return;
    }
    ++written_;
    bytesIn_ += outcome.sourceBytes;
    bytesOut_ += FileSize(job.destination);
    if (job.renamed) {
      ++renamed_;
      ClearLine();
      std::fprintf(stderr, "%s: %s: written as %s (an earlier file of this run has its name)\n", kProgram,
                   job.source.c_str(), FileNameOf(job.destination).c_str());
    }
    if (outcome.warnings.count) {
      ++withWarnings_;
      ClearLine();
      std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, job.source.c_str(), outcome.warnings.first.c_str());
    }
  }

  bool ConfirmReplaceOriginals(int) override { return false; }

  void ClearLine() {
    if (drawn_) std::fprintf(stderr, "\r%*s\r", 60, "");
    drawn_ = false;
  }

  void Summary(double seconds, bool stopped) const {
    std::printf("%d file%s written, %s -> %s, %.2f s", written_, written_ == 1 ? "" : "s", Bytes(bytesIn_).c_str(),
                Bytes(bytesOut_).c_str(), seconds);
    if (renamed_) std::printf(", %d renamed", renamed_);
    if (withWarnings_) std::printf(", %d with decoder warnings", withWarnings_);
    if (failed_) std::printf(", %d failed", failed_);
    if (stopped) std::printf(", stopped after %d of %d", written_ + failed_, maximum_);
    std::printf("\n");
    std::fflush(stdout);
  }

  int Written() const { return written_; }

 private:
  void Draw() {
    if (!showProgress_ || maximum_ <= 0) return;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(static_cast<long long>(done_) * kWidth / maximum_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\r[%s%s] %d/%d files, %.1f s", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '-').c_str(), done_, maximum_, seconds);
    std::fflush(stderr);
    drawn_ = true;
  }

  BatchRun& run_;
  const bool showProgress_;
  const bool keepGoing_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int maximum_ = 0, done_ = 0, written_ = 0, withWarnings_ = 0, renamed_ = 0, failed_ = 0;
  unsigned long long bytesIn_ = 0, bytesOut_ = 0;
  bool drawn_ = false;
};

constexpr char kUsage[] = R"(Usage: quillmere-cli [options] PATH...
Copies photos (JPEG, HEIC/HEIF, AVIF, PNG, WebP) into one folder as smaller JPEG files. Each
PATH is a file or a folder; folders are searched for .jpg, .jpeg, .heic, .heif, .avif, .png and
.webp files. A copy of another format than JPEG is named .jpg (a fast copy keeps its name).

Where:
  -d, --dest DIR              destination folder (required)
  -r, --recursive             include sub-folders of folders

Size (one of):
  -s, --size full|half|quarter|eighth
                              decoder scale (default quarter)
      --largest N             largest side, N pixels (1-4000)
      --width N               width, N pixels (1-4000)
      --height N              height, N pixels (1-4000)
      --percent P             P percent of each side (1-100)
      --fast-copy             copy the bytes unchanged, no re-encoding
      --buffer KB             fast-copy buffer, 4-128 (default 32)

Photos:
      --no-rotate             keep the pixels as stored (default: turn each photo upright
                              as its EXIF orientation says; sizes apply to the upright photo)
      --keep-metadata         keep the camera's data (EXIF: date, camera, GPS; XMP; IPTC),
                              made upright and without the EXIF thumbnail (default: none kept)
      --keep-date             give each copy its source's modification time
      --shrink-only           a user size never makes a photo larger than it is
  Photos with a colour profile other than sRGB (Adobe RGB, Display P3, ...) are always
  converted to sRGB.

Output:
  -q, --quality Q             JPEG quality, 1-100 (default 80)
      --comment TEXT          write TEXT as a JPEG comment into every re-encoded file
      --prefix TEXT           put TEXT in front of each output name
      --postfix TEXT          put TEXT before the first "." of each output name
      --backup                keep an existing destination file as .BAK (default: replace it)
  A name an earlier file of the same run has taken gets a number: IMG_0001.jpg, then
  IMG_0001 (2).jpg (the same for .BAK names). The added text may not contain "/".

Safety:
      --replace-originals     let copies replace their own sources (the destination is their
                              folder and no text is added); without it such a run does not start
      --keep-going            report a file that fails and go on with the others
      --max-megapixels N      refuse pictures larger than N megapixels (default 400)

Other:
  -j, --jobs N                copy N files at once (default: the cores this process may use;
                              1 copies one after another); the copies are the same
      --quiet                 no progress bar
  -h, --help                  show this text
      --version               show the version

Exit status: 0 done, 1 a file failed or nothing to copy, 2 usage error (also: a path that does
not exist, or copies that would replace their originals), 130 stopped by Ctrl-C, 143 by SIGTERM,
129 by SIGHUP (the file being written is finished first).
)";

// Fills options from the command line. Returns an exit status when the program should end now.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  CLI::App app{"Copies photos (JPEG, HEIC/HEIF, AVIF, PNG, WebP) into one folder as smaller JPEG files.\n"
               "Folders are searched for .jpg, .jpeg, .heic, .heif, .avif, .png and .webp files (with -r, their "
               "sub-folders too).",
               kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " QUILLMERE_VERSION);
  app.add_option("PATH", o.paths, "Files and folders to copy")->required()->type_name("PATH...");
  app.add_option("-d,--dest", o.destination, "Destination folder")->required()->type_name("DIR");
  auto* size = app.add_option("-s,--size", o.scaleName, "Decoder scale")
                   ->check(CLI::IsMember({"full", "half", "quarter", "eighth"}, CLI::ignore_case))
                   ->type_name("full|half|quarter|eighth");
  auto* largest = app.add_option("--largest", o.largest, "Largest side in pixels")->check(CLI::Range(1, 4000))->type_name("N");
  auto* width = app.add_option("--width", o.width, "Width in pixels")->check(CLI::Range(1, 4000))->type_name("N");
  auto* height = app.add_option("--height", o.height, "Height in pixels")->check(CLI::Range(1, 4000))->type_name("N");
  auto* percent = app.add_option("--percent", o.percent, "Size as a percentage")->check(CLI::Range(1, 100))->type_name("P");
  auto* quality = app.add_option("-q,--quality", o.quality, "JPEG quality (default 80)")->check(CLI::Range(1, 100))->type_name("Q");
  // An added text with "/" would put copies outside the destination folder.
  const auto noSlash = CLI::Validator(
      [](const std::string& text) { return text.find('/') == std::string::npos ? "" : "the added text may not contain \"/\""; },
      "", "no /");
  auto* prefix = app.add_option("--prefix", o.prefix, "Put TEXT in front of each output name")->check(noSlash)->type_name("TEXT");
  auto* postfix = app.add_option("--postfix", o.postfix, "Put TEXT before the first '.' of each output name")
                      ->check(noSlash)
                      ->type_name("TEXT");
  app.add_flag("--backup", o.backup, "Keep an existing destination file as .BAK (default: replace it)");
  auto* fast = app.add_flag("--fast-copy", o.fastCopy, "Copy the bytes unchanged");
  app.add_option("--buffer", o.bufferKb, "Fast-copy buffer in KB, 4-128 (default 32)")
      ->check(CLI::Range(4, 128))
      ->needs(fast)
      ->type_name("KB");
  const auto fitsComment = CLI::Validator(
      [](const std::string& text) {
        return text.size() <= kMaxCommentBytes ? "" : "a comment holds at most " + std::to_string(kMaxCommentBytes) + " bytes";
      },
      "", "comment length");
  auto* comment = app.add_option("--comment", o.comment, "Write TEXT as a JPEG comment into every re-encoded file")
                      ->check(fitsComment)
                      ->type_name("TEXT");
  auto* noRotate = app.add_flag("--no-rotate", o.noRotate, "Keep the pixels as stored");
  auto* keepMetadata = app.add_flag("--keep-metadata", o.keepMetadata, "Keep EXIF, XMP and IPTC");
  app.add_flag("--keep-date", o.keepDate, "Give each copy its source's modification time");
  auto* shrinkOnly = app.add_flag("--shrink-only", o.shrinkOnly, "A user size never enlarges");
  app.add_flag("--replace-originals", o.replaceOriginals, "Let copies replace their own sources");
  app.add_flag("--keep-going", o.keepGoing, "Report a file that fails and go on");
  app.add_option("--max-megapixels", o.maxMegapixels, "Refuse pictures larger than N megapixels")
      ->check(CLI::Range(1, 1000000))
      ->type_name("N");
  app.add_option("-j,--jobs", o.jobs, "Copy N files at once")->check(CLI::Range(1, 1024))->type_name("N");
  app.add_flag("-r,--recursive", o.recursive, "Include sub-folders");
  app.add_flag("--quiet", o.quiet, "No progress output");
  const std::vector<CLI::Option*> sizes = {size, largest, width, height, percent};
  for (CLI::Option* a : sizes)
    for (CLI::Option* b : sizes)
      if (a != b) a->excludes(b);
  prefix->excludes(postfix);
  for (CLI::Option* o2 : {size, largest, width, height, percent, quality, comment, noRotate, keepMetadata, shrinkOnly})
    fast->excludes(o2);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(kUsage, stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, e.what());
    return 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto status = Parse(argc, argv, options)) return *status;

  FixedSettings settings(options);
  settings.destination = options.destination;
  if (!IsDirectory(options.destination) || ::access(options.destination.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "%s: %s: destination is not a folder\n", kProgram, options.destination.c_str());
    return 1;
  }
  // The run ignores destinations shorter than 3 characters (".", "a", "..": typed by people in a
  // terminal all the time), so hand it the absolute form of those.
  if (CharacterCount(settings.destination) < 3) {
    std::string absolute = std::filesystem::absolute(settings.destination).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    settings.destination = absolute;
  }
  // A mistyped path is an error of the command, found before anything is written.
  for (const std::string& path : options.paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), ReasonOf(errno).c_str());
      return 2;
    }
  }

  // Folders are searched without ever entering the destination: earlier copies stay out.
  SourceList list([&] { return options.recursive; }, [&] { return settings.destination; });
  for (const std::string& path : options.paths) list.AddSourcePath(path);
  if (list.Count() == 0) {
    std::fprintf(stderr, "%s: no JPEG files in the paths given\n", kProgram);
    return 1;
  }

  // Ctrl-C, a terminal closing and a polite kill all finish the file being written, then stop.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second one ends the program at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  KeepMemoryBetweenPhotos();
  BatchRun run;
  TerminalView view(run, !options.quiet && ::isatty(STDERR_FILENO), options.keepGoing);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  RunSummary summary;
  try {
    summary = run.Run(list, settings, view);
    if (summary.failed) status = 1;
  } catch (const RunError& error) {
    view.ClearLine();
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, error.Source().c_str(), OneLine(error).c_str());
    status = 1;
  } catch (const Error& error) {
    view.ClearLine();
    std::fprintf(stderr, "%s: %s\n", kProgram, OneLine(error).c_str());
    return 2;
  } catch (const std::exception& error) {
    view.ClearLine();
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    status = 1;
  }
  view.ClearLine();
  if (summary.originalsRefused) {
    std::fprintf(stderr,
                 "%s: %d photo%s would replace %s original%s (the destination is %s folder and no text is added);"
                 " nothing was written. Add --replace-originals to replace them, or choose another destination"
                 " or a --prefix or --postfix.\n",
                 kProgram, summary.originalsRefused, summary.originalsRefused == 1 ? "" : "s",
                 summary.originalsRefused == 1 ? "its" : "their", summary.originalsRefused == 1 ? "" : "s",
                 summary.originalsRefused == 1 ? "its" : "their");
    return 2;
  }
  view.Summary(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), summary.stopped);
  if (summary.stopped) {
    switch (interrupted) {
      case SIGTERM: return 143;
      case SIGHUP: return 129;
      default: return 130;
    }
  }
  return status;
}
