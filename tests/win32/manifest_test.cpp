// The built Varlen.exe's manifest, read back from its resource: what it
// declares decides UAC file virtualization and DPI scaling on a user's
// Windows, neither of which Wine shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::string ManifestOfVarlenExe() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe(path, n);
  exe.resize(exe.find_last_of(L'\\'));                  // build\win32\tests
  exe.resize(exe.find_last_of(L'\\') + 1);              // build\win32\ .
  exe += L"Varlen.exe";
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return "<no Varlen.exe>";
  std::string text = "<no manifest>";
  if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, res)));
    if (bytes) text.assign(bytes, SizeofResource(module, res));
  }
  FreeLibrary(module);
  return text;
}

TEST(VarlenManifest, KeepsFileVirtualizationAndDeclaresDpiAwareness) {
  const std::string m = ManifestOfVarlenExe();
  ASSERT_NE(m.find("<assembly"), std::string::npos) << m;
  // Any requested execution level, asInvoker included, turns virtualization off.
  EXPECT_EQ(m.find("<requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(m.find("<trustInfo"), std::string::npos);
  EXPECT_NE(m.find("PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(m.find(">true/pm</dpiAware>"), std::string::npos);
  EXPECT_NE(m.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(m.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);  // 10 and 11
}

}  // namespace
