// The built Varlen.exe read back as Explorer reads it: its version resource,
// its icon sizes and its PE header.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::wstring ExePath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  dir.erase(dir.find_last_of(L"\\/") + 1);
  return dir + VARLEN_EXE_FROM_TESTS;
}

std::wstring StringValue(const std::vector<char>& info, const wchar_t* name) {
  const std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"";
  return static_cast<const wchar_t*>(value);
}

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }

TEST(ExeResources, VersionResourceCarriesTheBuildVersion) {
  const std::wstring exe = ExePath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in Varlen.exe";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(VARLEN_VERSION_MINOR, VARLEN_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, VARLEN_VERSION_PATCH));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  EXPECT_EQ(StringValue(info, L"FileVersion"), Widen(VARLEN_VERSION_TEXT));
  EXPECT_EQ(StringValue(info, L"ProductVersion"), Widen(VARLEN_VERSION_TEXT));
  EXPECT_EQ(StringValue(info, L"FileDescription"), L"Varlen 新开店铺采集工具");
  EXPECT_NE(StringValue(info, L"LegalCopyright").find(L"版权所有"), std::wstring::npos);
  EXPECT_EQ(StringValue(info, L"OriginalFilename"), L"Varlen.exe");
}

// A 32-bit image that may use 4 GiB on 64-bit Windows.
TEST(ExeResources, HeaderIsLargeAddressAware) {
  HANDLE file = CreateFileW(ExePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char head[4096] = {};
  DWORD read = 0;
  ReadFile(file, head, sizeof head, &read, nullptr);
  CloseHandle(file);
  ASSERT_EQ(read, sizeof head);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  ASSERT_LT(dos->e_lfanew, static_cast<LONG>(sizeof head - sizeof(IMAGE_NT_HEADERS32)));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(head + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE)
      << std::hex << nt->FileHeader.Characteristics;
}

// The icon group as the file holds it, and every image decodable.
TEST(ExeResources, IconHoldsEverySize) {
  HMODULE exe = LoadLibraryExW(ExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(exe, group)));
  ASSERT_NE(dir, nullptr);
#pragma pack(push, 2)
  struct Entry {
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
  };
#pragma pack(pop)
  const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    const Entry& e = reinterpret_cast<const Entry*>(dir + 6)[i];
    const int size = e.width == 0 ? 256 : e.width;
    sizes.insert(size);
    EXPECT_EQ(e.bits, 32) << size;
    HRSRC image = FindResourceW(exe, MAKEINTRESOURCEW(e.id), RT_ICON);
    ASSERT_NE(image, nullptr) << size;
    auto* bits = static_cast<BYTE*>(LockResource(LoadResource(exe, image)));
    HICON icon = CreateIconFromResourceEx(bits, SizeofResource(exe, image), TRUE, 0x00030000, size, size, 0);
    EXPECT_NE(icon, nullptr) << "icon of " << size << " px does not decode";
    if (icon) DestroyIcon(icon);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 256}));
  FreeLibrary(exe);
}

}  // namespace
