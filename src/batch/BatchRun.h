#pragma once

#include <string>

#include "imaging/Errors.h"
#include "imaging/JpegCodec.h"

namespace quillmere {

class SourceList;

// How the added text changes an output name.
enum NamingMode { kPrefix = 0, kPostfix = 1, kNoNaming = 2 };
// The size modes: 0 to 3 are the decoder scales Full, Half, Quarter, Eighth.
inline constexpr int kDefinedSize = 4;

// The run's settings, each read at the moment the run uses it, so a change made while a run is
// going on applies from the next file. The window reads its controls; the command line returns
// fixed values.
class RunSettings {
 public:
  virtual ~RunSettings() = default;
  virtual std::string DestinationFolder() = 0;
  virtual int Naming() = 0;              // NamingMode
  virtual std::string AddedText() = 0;
  virtual bool Overwrite() = 0;          // replace an existing file instead of keeping a .BAK
  virtual bool FastCopy() = 0;
  virtual int BufferSizeKb() = 0;        // fast-copy buffer, in KB
  virtual int SizeMode() = 0;            // 0 Full, 1 Half, 2 Quarter, 3 Eighth, 4 Defined
  virtual int SizeRule() = 0;            // 0 Largest, 1 Width, 2 Height, 3 Percent
  virtual int SizeValue() = 0;           // pixels, or a percentage under Percent
  virtual int Quality() = 0;
  virtual bool AddComments() = 0;        // latched when a run starts
  virtual std::string CommentText() = 0; // read for each file written
  // The photo choices; the defaults are the plain recipe (no turning, nothing kept, any size).
  virtual bool TurnUpright() { return false; }   // turn tagged photos upright
  virtual bool KeepMetadata() { return false; }  // carry EXIF, XMP and IPTC over
  virtual bool KeepDate() { return false; }      // give the copy the source's file times
  virtual bool ShrinkOnly() { return false; }    // a user size never enlarges
};

// What a run shows while it goes on.
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual void SetProgress(int value) = 0;
  virtual void SetStopAvailable(bool available) = 0;
  virtual void SetTimeText(const std::string& text) = 0;
  // Lets the front end handle what happened meanwhile (STOP, setting changes) between two files.
  virtual void ProcessPendingEvents() = 0;
  // One file done. Front ends that report sizes or warnings hook here.
  virtual void FileDone(const std::string& source, const std::string& destination, const DecodeWarnings& warnings) {
    (void)source, (void)destination, (void)warnings;
  }
};

// A failed file: the operation's message, and which source it was.
class RunError : public Error {
 public:
  RunError(const Error& error, std::string source) : Error(error.what(), error.Reason()), source_(std::move(source)) {}
  const std::string& Source() const { return source_; }

 private:
  std::string source_;
};

// The part of path after its last "/".
std::string FileNameOf(const std::string& path);
// Prefix puts text in front of name; Postfix puts it before the first "." (in front when there is
// none); any other mode leaves name as it is.
std::string ApplyNaming(const std::string& name, int naming, const std::string& text);
// "Time: <seconds> secs" with two decimals and the locale's decimal separator.
std::string TimeText(double seconds);

// One press of GO: copies every listed file into the destination folder with one operation each,
// from first to last, showing progress (full at the start, one less per file), and the elapsed
// time at the end. Does nothing for an empty list or a destination folder text of fewer than 3
// characters.
//
// STOP (RequestStop) takes effect between files. The first failure ends the run: files already
// written stay, STOP becomes unavailable, the progress and time text stay as they were, and the
// error leaves Run as a RunError (std::logic_error for settings no front end gives).
class BatchRun {
 public:
  void Run(const SourceList& list, RunSettings& settings, RunView& view);
  void RequestStop() { StopRequested = true; }
  bool Running() const { return running_; }

  // Cleared when a run starts, set by STOP, read before each file.
  bool StopRequested = false;
  // Taken from the settings when a run starts and held for the whole run.
  bool AddComments = false;

 private:
  void CopyOne(const std::string& source, RunSettings& settings, RunView& view);
  bool running_ = false;
};

}  // namespace quillmere
