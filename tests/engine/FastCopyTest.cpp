#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "imaging/common/Errors.h"
#include "imaging/files/FastCopy.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

using test::TempDir;

std::vector<std::uint8_t> Bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return bytes;
}


TEST(FastCopyFile, CopiesEveryByteWhateverTheBufferSize) {
  TempDir dir;
  struct Case {
    std::size_t size, buffer;
  };
  constexpr Case kCases[] = {
      {0, 32}, {1, 32}, {31, 32}, {32, 32}, {33, 32}, {96, 32}, {1'000'000, 32}, {1'000'000, 128 * 1024}, {5, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes through " + std::to_string(c.buffer));
    const auto bytes = Bytes(c.size);
    test::WriteBytes(dir / "in.jpg", bytes);
    FastCopyFile(dir / "in.jpg", dir / "out.jpg", c.buffer, true);
    EXPECT_EQ(test::ReadBytes(dir / "out.jpg"), bytes);
  }
}

TEST(FastCopyFile, BacksUpAnExistingFile) {
  TempDir dir;
  test::WriteBytes(dir / "in.jpg", Bytes(100));
  test::WriteText(dir / "out.jpg", "old");
  FastCopyFile(dir / "in.jpg", dir / "out.jpg", 32 * 1024, false);
  EXPECT_EQ(test::ReadBytes(dir / "out.jpg"), Bytes(100));
  const auto backup = test::ReadBytes(dir / "out.BAK");
  EXPECT_EQ(std::string(backup.begin(), backup.end()), "old");
}

TEST(FastCopyFile, RefusesToCopyAFileOntoItself) {
  TempDir dir;
  const auto bytes = Bytes(1000);
  test::WriteBytes(dir / "in.jpg", bytes);
  std::filesystem::create_hard_link(dir / "in.jpg", dir / "link.jpg");
  struct Case {
    std::string destination;
    bool overwrite;
    const char* message;
  };
  const Case kCases[] = {
      {dir / "in.jpg", true, kCantCreateFile},
      {dir / "in.jpg", false, kBackupFailed},
      {dir / "link.jpg", true, kCantCreateFile},
      {dir.Path() + "/./in.jpg", false, kBackupFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.destination + (c.overwrite ? " overwrite" : " backup"));
    EXPECT_EQ(test::MessageOf([&] { FastCopyFile(dir / "in.jpg", c.destination, 32, c.overwrite); }), c.message);
    EXPECT_EQ(test::ReadBytes(dir / "in.jpg"), bytes);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.jpg", "link.jpg"}));
  }
}

TEST(FastCopyFile, FailuresLeaveNoPartialFile) {
  TempDir dir;
  test::WriteBytes(dir / "in.jpg", Bytes(5000));
  EXPECT_EQ(test::MessageOf([&] { FastCopyFile(dir / "none.jpg", dir / "out.jpg", 32, true); }), kCantOpenFile);
  EXPECT_EQ(test::MessageOf([&] { FastCopyFile(dir.Path(), dir / "out.jpg", 32, true); }), kCantOpenFile);
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);  // must not wait for a writer
  EXPECT_EQ(test::MessageOf([&] { FastCopyFile(dir / "pipe.jpg", dir / "out.jpg", 32, true); }), kCantOpenFile);
  ::unlink((dir / "pipe.jpg").c_str());
  EXPECT_EQ(test::MessageOf([&] { FastCopyFile(dir / "in.jpg", dir / "no/out.jpg", 32, true); }), kCantCreateFile);
  {
    // A full disk: writes beyond 1000 bytes are refused.
    test::FileSizeLimit limit(1000);
    const std::string message = test::MessageOf([&] { FastCopyFile(dir / "in.jpg", dir / "out.jpg", 64, true); });
    EXPECT_EQ(message, kCantWriteFile);
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.jpg"});
  EXPECT_EQ(test::ReadBytes(dir / "in.jpg"), Bytes(5000));
}

}  // namespace
}  // namespace quillmere
