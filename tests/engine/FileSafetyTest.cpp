// Files as the engine leaves them: reasons in its messages, temporary files that never outlive the
// process, and what a crashed run leaves for the next one to clear.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "imaging/common/Errors.h"
#include "imaging/files/FastCopy.h"
#include "imaging/files/FileIo.h"
#include "imaging/copy/Operations.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::vector<std::uint8_t> kContent = {'n', 'e', 'w', ' ', 'c', 'o', 'p', 'y'};

// While it lives, every OutputFile acts as on a file system without O_TMPFILE (or not).
class UnnamedRefused {
 public:
  explicit UnnamedRefused(bool refuse) { RefuseUnnamedTemporaries(refuse); }
  ~UnnamedRefused() { RefuseUnnamedTemporaries(false); }
};

// Runs operation in a child process and returns what it writes to the pipe it is given.
std::string InChild(const std::function<std::string()>& operation) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = operation();
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

// The line of operation's failure when run by an ordinary user: as nobody when this process is
// root, whom permissions do not stop.
std::string LineAsOrdinaryUser(const std::function<void()>& operation) {
  return InChild([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("(cannot become nobody)");
    return test::LineOf(operation);
  });
}

// A message keeps its pattern and values apart (a front end words it in the user's language);
// its English text fills each place once, whatever the values hold.
TEST(FileMessages, KeepTheirPatternAndValues) {
  const Error error(CannotCreateFileMessage("/out/100%2 done.jpg", ENOENT));
  EXPECT_EQ(error.What().pattern, kCannotCreateFilePattern);
  EXPECT_EQ(error.What().args, (std::vector<std::string>{"/out/100%2 done.jpg", "No such file or directory"}));
  EXPECT_STREQ(error.what(), "Cannot create file \"/out/100%2 done.jpg\". No such file or directory");
  EXPECT_EQ(Message::Fill("%1 and %3%", {"a"}), "a and %3%");  // a place without a value stays
  EXPECT_EQ(Message("100% fixed").Text(), "100% fixed");
  EXPECT_EQ(Error(kCantOpenFile, "Unexpected end of file\n").Reason(), "Unexpected end of file");
  EXPECT_EQ(Error(kCantOpenFile, "\n").Reason(), "");
  EXPECT_STREQ(Error(PictureOverLimitMessage(30000, 20000, 1'500'000)).what(),
               "Error: Picture is too large (30000 \u00d7 20000); the limit is 1.5 megapixels.");
}

TEST(FileMessages, CarryTheSystemsReason) {
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  test::WriteFixture(dir / "good.jpg", test::TestPattern(32, 32), {});
  fs::permissions(dir / "good.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  test::WriteFixture(dir / "secret.jpg", test::TestPattern(32, 32), {});
  fs::permissions(dir / "secret.jpg", fs::perms::none);
  fs::create_directory(dir / "locked");
  test::WriteText(dir / "locked/a.jpg", "old");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  test::WriteBytes(dir / "big.jpg", std::vector<std::uint8_t>(5000, 7));

  struct Case {
    const char* what;
    bool ordinaryUser;
    std::function<void()> operation;
    std::string line;
  };
  const Case kCases[] = {
      {"unreadable source", true, [&] { ScaleCopy(dir / "secret.jpg", dir / "locked/b.jpg", 0, 80, true); },
       "Error: Can't open file! (Permission denied)"},
      {"unreadable source, fast", true, [&] { FastCopyFile(dir / "secret.jpg", dir / "locked/b.jpg", 32, true); },
       "Error: Can't open file! (Permission denied)"},
      {"folder not writable", true, [&] { FastCopyFile(dir / "good.jpg", dir / "locked/b.jpg", 32, true); },
       "Error: Can't create file! (Permission denied)"},
      {"folder not writable, re-encoded", true, [&] { ScaleCopy(dir / "good.jpg", dir / "locked/b.jpg", 0, 80, true); },
       "Cannot create file \"" + (dir / "locked/b.jpg") + "\". Permission denied"},
      {"backup not allowed", true, [&] { ScaleCopy(dir / "good.jpg", dir / "locked/a.jpg", 0, 80, false); },
       "Error: Unable to create backup file. (Permission denied)"},
      {"backup not allowed, fast", true, [&] { FastCopyFile(dir / "good.jpg", dir / "locked/a.jpg", 32, false); },
       "Error: Unable to create backup file. (Permission denied)"},
      {"missing source, fast", false, [&] { FastCopyFile(dir / "none.jpg", dir / "out.jpg", 32, true); },
       "Error: Can't open file! (No such file or directory)"},
      {"folder as source, fast", false, [&] { FastCopyFile(dir.Path(), dir / "out.jpg", 32, true); },
       "Error: Can't open file! (Is a directory)"},
      {"destination under a file, fast", false, [&] { FastCopyFile(dir / "good.jpg", dir / "big.jpg/out.jpg", 32, true); },
       "Error: Can't create file! (Not a directory)"},
      {"destination is the source, fast", false, [&] { FastCopyFile(dir / "good.jpg", dir / "good.jpg", 32, true); },
       "Error: Can't create file! (The destination is the source file itself)"},
      {"disk full, fast", false, [&] {
         test::FileSizeLimit limit(1000);
         FastCopyFile(dir / "big.jpg", dir / "out.jpg", 64, true);
       }, "Error: Can't write file! (File too large)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.ordinaryUser ? LineAsOrdinaryUser(c.operation) : test::LineOf(c.operation), c.line);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"big.jpg", "good.jpg", "locked", "secret.jpg"}));
    EXPECT_EQ(fs::directory_iterator(dir / "locked")->path().filename(), "a.jpg");
  }
}

// The hidden names this process gives its temporary files.
std::vector<std::string> OwnTemporaries(const TempDir& dir) {
  const std::regex pattern("\\.quillmere-" + std::to_string(::getpid()) + "-[0-9]+\\.tmp");
  std::vector<std::string> found;
  for (const std::string& name : dir.List())
    if (std::regex_match(name, pattern)) found.push_back(name);
  return found;
}

TEST(OutputFile, ShowsOnlyWhenCommittedAndLeavesNothingOnFailure) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "O_TMPFILE refused: named temporary" : "unnamed temporary");
    UnnamedRefused mode(refused);
    TempDir dir;
    test::WriteText(dir / "a.jpg", "old");
    {
      OutputFile file(dir / "a.jpg");
      ASSERT_EQ(file.Create(), 0);
      if (!refused && !file.Unnamed()) GTEST_SKIP() << "the temporary folder's file system refuses O_TMPFILE";
      EXPECT_EQ(file.Unnamed(), !refused);
      ASSERT_EQ(file.Write(kContent), 0);
      // While it is written, an unnamed copy has no name a crash could leave behind.
      EXPECT_EQ(OwnTemporaries(dir).size(), refused ? 1u : 0u);
      EXPECT_EQ(test::ReadBytes(dir / "a.jpg"), std::vector<std::uint8_t>({'o', 'l', 'd'}));
      ASSERT_EQ(file.Commit(), 0);
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(test::ReadBytes(dir / "a.jpg"), kContent);

    {
      OutputFile abandoned(dir / "b.jpg");
      ASSERT_EQ(abandoned.Create(), 0);
      ASSERT_EQ(abandoned.Write(kContent), 0);
    }
    fs::create_directory(dir / "c.jpg");
    {
      OutputFile overFolder(dir / "c.jpg");
      ASSERT_EQ(overFolder.Create(), 0);
      EXPECT_EQ(overFolder.Commit(), EISDIR);
    }
    {
      test::FileSizeLimit limit(4);
      EXPECT_EQ(test::LineOf([&] { WriteFileAtomically(dir / "d.jpg", {kContent}); }),
                "Error: Can't write file! (File too large)");
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(SyncFolder(dir.Path()), 0);
    EXPECT_EQ(SyncFolder(dir / "missing"), ENOENT);
  }
}

TEST(OutputFile, ACrashLeavesAtMostANamedTemporaryThatTheNextRunRemoves) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "O_TMPFILE refused: named temporary" : "unnamed temporary");
    TempDir dir;
    // The child dies in the middle of a copy, without unwinding.
    const std::string created = InChild([&] {
      RefuseUnnamedTemporaries(refused);
      static OutputFile file(dir / "a.jpg");
      if (file.Create() != 0 || file.Write(kContent) != 0) return std::string("failed");
      return std::string(file.Unnamed() ? "unnamed" : "named");
    });
    if (created == "named" && !refused) GTEST_SKIP() << "the temporary folder's file system refuses O_TMPFILE";
    ASSERT_EQ(created, refused ? "named" : "unnamed");
    EXPECT_EQ(dir.List().size(), refused ? 1u : 0u);
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path()), refused ? 1 : 0);
    EXPECT_TRUE(dir.List().empty());
  }
}

TEST(RemoveStaleTemporaries, RemovesOnlyFilesOfProcessesThatAreGone) {
  TempDir dir;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), self = std::to_string(::getpid());
  const std::vector<std::string> kStale = {".quillmere-" + dead + "-0.tmp", ".quillmere-" + dead + "-17.tmp"};
  const std::vector<std::string> kKept = {
      ".quillmere-" + self + "-3.tmp",  // this process's own
      ".quillmere-1-0.tmp",             // a live process's (init)
      ".quillmere-" + dead + "-0.tmp.part", "quillmere-" + dead + "-0.tmp", ".quillmere-" + dead + ".tmp",
      ".quillmere-" + dead + "-x.tmp", ".quillmere--0.tmp", "photo.jpg",
  };
  for (const auto* names : {&kStale, &kKept})
    for (const std::string& name : *names) test::WriteText(dir / name, "x");
  fs::create_directory(dir / (".quillmere-" + dead + "-5.tmp"));  // not a file: kept

  EXPECT_EQ(RemoveStaleTemporaries(dir.Path()), 2);
  std::vector<std::string> expected = kKept;
  expected.push_back(".quillmere-" + dead + "-5.tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.List(), expected);
  EXPECT_EQ(RemoveStaleTemporaries(dir / "missing"), 0);
}

}  // namespace
}  // namespace quillmere
