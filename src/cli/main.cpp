// quillmere-cli: the window's batch run for terminals and scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "batch/BatchRun.h"
#include "batch/Memory.h"
#include "batch/OptionTable.h"
#include "cli/CliOptions.h"
#include "cli/TerminalView.h"
#include "sources/SourceList.h"

namespace {

using namespace quillmere;
using namespace quillmere::cli;

constexpr const char* kProgram = kCliProgram;

// The signal that asked the run to stop (SIGINT, SIGTERM or SIGHUP), 0 for none.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signal) { interrupted = signal; }

// Tells why a run whose copies would replace their own sources did not start; the exit status.
int RefuseOriginals(int count) {
  std::fprintf(stderr,
               "%s: %d photo%s would replace %s original%s (the destination is %s folder and no text is added);"
               " nothing was written. Add --replace-originals to replace them, or choose another destination"
               " or a --prefix or --postfix.\n",
               kProgram, count, count == 1 ? "" : "s", count == 1 ? "its" : "their", count == 1 ? "" : "s",
               count == 1 ? "its" : "their");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file size limit (ulimit -f) then fails with its reason ("File too large")
  // instead of killing the program in the middle of a run.
  std::signal(SIGXFSZ, SIG_IGN);
  Options options;
  if (auto status = ParseCommandLine(argc, argv, options)) return *status;
  if (options.filesFrom) {
    try {
      for (std::string& path : ReadPathList(*options.filesFrom, options.nullSeparated))
        options.paths.push_back(std::move(path));
    } catch (const Error& error) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.filesFrom->c_str(), OneLine(error).c_str());
      return 2;
    }
  }

  RunChoices& choices = options.choices;
  if (!IsDirectory(choices.destination) || ::access(choices.destination.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "%s: %s: destination is not a folder\n", kProgram, choices.destination.c_str());
    return 1;
  }
  // The run ignores destinations shorter than 3 characters (".", "a", "..": typed by people in a
  // terminal all the time), so hand it the absolute form of those.
  if (CharacterCount(choices.destination) < 3) {
    std::string absolute = std::filesystem::absolute(choices.destination).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    choices.destination = absolute;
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
  SourceList list([&] { return options.recursive; }, [&] { return choices.destination; });
  for (const std::string& path : options.paths) list.AddSourcePath(path);
  if (list.Count() == 0) {
    std::fprintf(stderr, "%s: no photos in the paths given\n", kProgram);
    return 1;
  }

  FixedSettings settings(choices);
  if (options.dryRun) {
    try {
      const RunPlan plan = BatchRun::Plan(list, settings);
      if (plan.originalsRefused) return RefuseOriginals(plan.originalsRefused);
      return ShowPlan(plan);
    } catch (const Error& error) {
      std::fprintf(stderr, "%s: %s\n", kProgram, OneLine(error).c_str());
      return 2;
    }
  }

  // Ctrl-C, a terminal closing and a polite kill all finish the file being written, then stop.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second one ends the program at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  KeepMemoryBetweenPhotos();
  BatchRun run;
  TerminalView view(run, interrupted, !options.quiet && ::isatty(STDERR_FILENO), choices.keepGoing, options.verbose);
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
  if (summary.originalsRefused) return RefuseOriginals(summary.originalsRefused);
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
