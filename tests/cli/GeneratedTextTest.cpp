// The texts made from the option table: --help, the manual page and the bash completion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "batch/OptionTable.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kDocs = QUILLMERE_CLI_DOCS;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command; its exit status, standard output and standard error.
struct Output {
  int status;
  std::string out, err;
};
Output Shell(const TempDir& dir, const std::string& command) {
  Output o{test::Run("{ " + command + "; } > " + Quote(dir / "out") + " 2> " + Quote(dir / "err")), "", ""};
  const auto out = test::ReadBytes(dir / "out"), err = test::ReadBytes(dir / "err");
  o.out.assign(out.begin(), out.end());
  o.err.assign(err.begin(), err.end());
  return o;
}

TEST(GeneratedText, HelpListsEveryOptionUnderItsGroup) {
  TempDir dir;
  const Output help = Shell(dir, std::string(QUILLMERE_CLI) + " --help");
  ASSERT_EQ(help.status, 0) << help.err;
  for (const GroupEntry& group : OptionGroups()) {
    SCOPED_TRACE(group.heading);
    const std::size_t heading = help.out.find("\n" + std::string(group.heading) + ":\n");
    ASSERT_NE(heading, std::string::npos) << help.out;
    const std::size_t next = help.out.find("\n\n", heading + 1);
    const std::string section = help.out.substr(heading, next - heading);
    for (const OptionEntry& option : OptionTable()) {
      if (option.group != group.group) continue;
      SCOPED_TRACE(option.longName);
      // "  -q, --quality Q", "      --backup": names and value in the first column, help after.
      std::string names = option.shortName ? std::string("  -") + option.shortName + ", " : "      ";
      names += "--" + std::string(option.longName);
      if (option.kind != ValueKind::kFlag) names += " " + ValueText(option);
      EXPECT_NE(section.find("\n" + names + (names.size() <= 28 ? " " : "\n")), std::string::npos) << section;
      const std::string help = ExpandOptionText(option, option.help);
      EXPECT_NE(section.find(help.substr(0, help.find(' ', 10))), std::string::npos) << section;
    }
  }
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 94u) << line;
}

TEST(GeneratedText, ManualPageRendersWithoutWarnings) {
  ASSERT_EQ(test::Run("command -v man > /dev/null"), 0) << "man is missing: scripts/install-deps.sh installs man-db";
  TempDir dir;
  const Output page = Shell(dir, "MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l " + Quote(kDocs + "/quillmere-cli.1"));
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.err, "");
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_NE(page.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  // Minus signs come out as the ASCII ones a shell needs, so the example can be pasted.
  EXPECT_NE(page.out.find("find ~/Pictures -name '*.jpg' -print0 | quillmere-cli -0 --files-from - -d out"),
            std::string::npos)
      << page.out;
  for (const OptionEntry& option : OptionTable()) {
    SCOPED_TRACE(option.longName);
    EXPECT_NE(page.out.find("--" + std::string(option.longName)), std::string::npos);
  }
  EXPECT_NE(page.out.find("quillmere(1)"), std::string::npos);
}

TEST(GeneratedText, BashCompletesOptionsSizesAndPaths) {
  if (test::Run("command -v bash > /dev/null") != 0) GTEST_SKIP() << "no bash";
  TempDir dir;
  fs::create_directory(dir / "folder");
  test::WriteText(dir / "file.jpg", "");
  struct Case {
    const char* words;  // the command line, the last word being completed
    std::vector<std::string> offered;
  };
  const Case kCases[] = {
      {"quillmere-cli --si", {"--size"}},
      {"quillmere-cli --dr", {"--dry-run"}},
      {"quillmere-cli --files", {"--files-from"}},
      {"quillmere-cli -s q", {"quarter"}},
      {"quillmere-cli --size = e", {"eighth"}},
      {"quillmere-cli --size ''", {"full", "half", "quarter", "eighth"}},
      {"quillmere-cli -d f", {"folder"}},
      {"quillmere-cli --dest f", {"folder"}},
      {"quillmere-cli --files-from f", {"file.jpg", "folder"}},
      {"quillmere-cli -d out f", {"file.jpg", "folder"}},
      {"quillmere-cli --quality ''", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.words);
    const std::string script = "cd " + Quote(dir.Path()) + " && source " + Quote(kDocs + "/quillmere-cli.bash") +
                               " && COMP_WORDS=(" + c.words + ") && COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))" +
                               " && _quillmere_cli && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Output o = Shell(dir, "bash -c " + Quote(script));
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> offered;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    std::vector<std::string> expected = c.offered;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);
  }
}

}  // namespace
}  // namespace quillmere
