// The native file port's replace: a temporary of its own, the target's mode kept.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "posix/file_port_posix.h"

namespace varlen {
namespace {

TEST(PosixFilePort, ReplaceKeepsAUsersPartialFileAndTheTargetsMode) {
  const std::string root = testing::TempDir() + "varlen_replace_" + std::to_string(getpid());
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c");
  PosixFilePort files(root);
  ASSERT_TRUE(files.WriteWholeFile("C:\\out.txt.partial", "the user's own"));
  ASSERT_TRUE(files.WriteWholeFile("C:\\out.txt", "old"));
  const std::string target = files.HostPath("C:\\out.txt");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

  EXPECT_TRUE(files.ReplaceWholeFile("C:\\out.txt", "new"));
  Bytes bytes;
  ASSERT_TRUE(files.ReadWholeFile("C:\\out.txt", bytes));
  EXPECT_EQ(bytes, "new");
  ASSERT_TRUE(files.ReadWholeFile("C:\\out.txt.partial", bytes));
  EXPECT_EQ(bytes, "the user's own");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root + "/drive_c")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"out.txt", "out.txt.partial"}));  // no temporary left
  std::filesystem::remove_all(root);
}

// The replace that goes ahead only while the target holds what was read.
TEST(PosixFilePort, ReplaceUnchangedLeavesAChangedFileAlone) {
  const std::string root = testing::TempDir() + "varlen_unchanged_" + std::to_string(getpid());
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c");
  PosixFilePort files(root);
  ASSERT_TRUE(files.WriteWholeFile("C:\\log.txt", "abc"));
  ASSERT_TRUE(files.AppendToFile("C:\\log.txt", "def"));
  EXPECT_FALSE(files.ReplaceUnchangedFile("C:\\log.txt", "abc", "new"));
  Bytes bytes;
  ASSERT_TRUE(files.ReadWholeFile("C:\\log.txt", bytes));
  EXPECT_EQ(bytes, "abcdef");
  EXPECT_TRUE(files.ReplaceUnchangedFile("C:\\log.txt", "abcdef", "new"));
  ASSERT_TRUE(files.ReadWholeFile("C:\\log.txt", bytes));
  EXPECT_EQ(bytes, "new");
  EXPECT_FALSE(files.ReplaceUnchangedFile("C:\\missing.txt", "", "new"));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root + "/drive_c")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"log.txt"}));  // no temporary left
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace varlen
#endif
