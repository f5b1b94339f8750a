#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/BatchRun.h"

namespace quillmere::cli {

// What the command line asked for; ParseCommandLine fills every field, defaults from the option
// table.
struct Options {
  std::vector<std::string> paths;  // PATH arguments, then the paths of --files-from
  std::string destination;
  std::optional<std::string> filesFrom;
  bool nullSeparated = false;
  std::string scaleName;
  std::optional<int> largest, width, height, percent;
  int quality = 0;
  std::optional<std::string> prefix, postfix;
  bool backup = false;
  bool fastCopy = false;
  int bufferKb = 0;
  std::optional<std::string> comment;
  bool recursive = false;
  bool quiet = false;
  bool verbose = false;
  bool dryRun = false;
  bool noRotate = false;
  bool keepMetadata = false;
  bool keepDate = false;
  bool shrinkOnly = false;
  bool keepGoing = false;
  bool replaceOriginals = false;
  int jobs = 0;
  int maxMegapixels = 0;
};

// Parses the command line with the options of the option table (their names, kinds, ranges,
// choices, exclusions and needs). Returns an exit status when the program should end now: 0 after
// --help or --version (their text written to standard output), 2 after a usage error (reported on
// standard error in one line). Does not read --files-from.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& options);

// The --help text: usage, the options under their group headings in aligned columns, each group's
// note, and the exit statuses.
std::string UsageText();

// The paths listed in the file at path ("-" for standard input): one a line, or NUL-separated
// with nullSeparated. Empty entries are skipped; nothing else is trimmed. Raises Error(message,
// the system's reason) when the file cannot be opened or read.
std::vector<std::string> ReadPathList(const std::string& path, bool nullSeparated);

// The run's settings, fixed for the whole run.
class FixedSettings : public RunSettings {
 public:
  explicit FixedSettings(const Options& options) : o_(options) {}
  std::string DestinationFolder() override { return destination; }
  int Naming() override;
  std::string AddedText() override;
  bool Overwrite() override { return !o_.backup; }
  bool FastCopy() override { return o_.fastCopy; }
  int BufferSizeKb() override { return o_.bufferKb; }
  int SizeMode() override;
  int SizeRule() override;
  int SizeValue() override;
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

  // The destination folder handed to the run; the command line's, or its absolute form.
  std::string destination;

 private:
  bool UserSize() const { return o_.largest || o_.width || o_.height || o_.percent; }
  const Options& o_;
};

}  // namespace quillmere::cli
