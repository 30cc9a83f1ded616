// The Windows file port on real files: UTF-8 paths outside GBK, and the
// replace that keeps what is not its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "win32/file_port_win.h"
#include "win32/handles_win.h"

namespace varlen {
namespace {

// C:\varlen_file_port\<a folder with Hangul and an emoji, neither in GBK>.
class WindowsFilePortTest : public testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW(L"C:\\varlen_file_port", nullptr);
    folder = L"C:\\varlen_file_port\\\u5BFC\u51FA\uD55C\U0001F600";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << GetLastError();
    for (const std::wstring& name : Names()) {
      SetFileAttributesW((folder + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW((folder + L"\\" + name).c_str());
    }
  }
  std::set<std::wstring> Names() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (found.cFileName[0] != L'.') names.insert(found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
  }
  std::string Path(const std::wstring& name) { return Utf8Path(folder + L"\\" + name); }
  std::string Read(const std::wstring& name) {
    Bytes bytes;
    return files.ReadWholeFile(Path(name), bytes) ? bytes : "<missing>";
  }
  std::wstring folder;
  WindowsFilePort files;
};

TEST_F(WindowsFilePortTest, PathsOutsideGbkReachTheirFiles) {
  EXPECT_TRUE(files.WriteWholeFile(Path(L"a.txt"), "ab"));
  EXPECT_TRUE(files.AppendToFile(Path(L"a.txt"), "c"));
  EXPECT_EQ(Read(L"a.txt"), "abc");
  EXPECT_TRUE(files.ReplaceWholeFile(Path(L"\uD55C.txt"), "new"));
  EXPECT_EQ(Read(L"\uD55C.txt"), "new");
  EXPECT_EQ(Names(), (std::set<std::wstring>{L"a.txt", L"\uD55C.txt"}));
}

TEST_F(WindowsFilePortTest, ReplaceKeepsAUsersPartialFileAndTheTargetsAttributes) {
  ASSERT_TRUE(files.WriteWholeFile(Path(L"export.txt.partial"), "the user's own"));
  ASSERT_TRUE(files.WriteWholeFile(Path(L"export.txt"), "old"));
  const std::wstring target = folder + L"\\export.txt";
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);

  EXPECT_TRUE(files.ReplaceWholeFile(Path(L"export.txt"), "new content"));
  EXPECT_EQ(Read(L"export.txt"), "new content");
  EXPECT_TRUE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Read(L"export.txt.partial"), "the user's own");
  EXPECT_EQ(Names(), (std::set<std::wstring>{L"export.txt", L"export.txt.partial"}));  // no temporary left

  // A target that cannot be replaced: false, the old file and no temporary left.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(files.ReplaceWholeFile(Path(L"export.txt"), "newer"));
  EXPECT_EQ(Read(L"export.txt"), "new content");
  EXPECT_EQ(Names(), (std::set<std::wstring>{L"export.txt", L"export.txt.partial"}));
}

}  // namespace
}  // namespace varlen
