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

// A replace that must not lose what another program appended meanwhile:
// it goes ahead only while the target holds what the caller last read.
TEST_F(WindowsFilePortTest, ReplaceUnchangedLeavesAChangedFileAlone) {
  ASSERT_TRUE(files.WriteWholeFile(Path(L"log.txt"), std::string("abc\0def", 7)));
  ASSERT_TRUE(files.AppendToFile(Path(L"log.txt"), "ghi"));  // appended since it was read
  EXPECT_FALSE(files.ReplaceUnchangedFile(Path(L"log.txt"), std::string("abc\0def", 7), "abcdef"));
  EXPECT_EQ(Read(L"log.txt"), std::string("abc\0defghi", 10));
  EXPECT_EQ(Names(), (std::set<std::wstring>{L"log.txt"}));  // no temporary left
  EXPECT_TRUE(files.ReplaceUnchangedFile(Path(L"log.txt"), std::string("abc\0defghi", 10), "abcdefghi"));
  EXPECT_EQ(Read(L"log.txt"), "abcdefghi");
  EXPECT_FALSE(files.ReplaceUnchangedFile(Path(L"missing.txt"), "", "new"));
  EXPECT_EQ(Names(), (std::set<std::wstring>{L"log.txt"}));
}

// One window reads or appends to the contact log while another cuts it: the
// handles of reads and appends let the replace through.
TEST_F(WindowsFilePortTest, ReplaceSucceedsWhileTheFileIsOpenForReadingAndAppending) {
  const std::wstring target = folder + L"\\log.txt", replacement = folder + L"\\cut.txt";
  for (DWORD access : {DWORD{GENERIC_READ}, DWORD{FILE_APPEND_DATA}}) {
    SCOPED_TRACE(access == GENERIC_READ ? "open for reading" : "open for appending");
    ASSERT_TRUE(files.WriteWholeFile(Path(L"log.txt"), "old"));
    ASSERT_TRUE(files.WriteWholeFile(Path(L"cut.txt"), "new"));
    FileHandle open(CreateFileW(target.c_str(), access, kReadAppendSharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(open.valid()) << GetLastError();
    EXPECT_TRUE(ReplaceFileW(target.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr)) << GetLastError();
    EXPECT_TRUE(files.ReplaceWholeFile(Path(L"log.txt"), "newer"));
    open.Close();
    EXPECT_EQ(Read(L"log.txt"), "newer");
    EXPECT_EQ(Names(), (std::set<std::wstring>{L"log.txt"}));
  }
  // A handle that does not share deletion holds any replace off.
  ASSERT_TRUE(files.WriteWholeFile(Path(L"cut.txt"), "new"));
  FileHandle held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  EXPECT_FALSE(ReplaceFileW(target.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr));
}

}  // namespace
}  // namespace varlen
