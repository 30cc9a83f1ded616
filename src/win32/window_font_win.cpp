#include "win32/window_font_win.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace varlen {
namespace {

// True when the font has a glyph of its own for every character of the
// window's texts: Latin digits and letters as well as Chinese.
bool HasTheWindowsGlyphs(const LOGFONTW& font) {
  static constexpr wchar_t kSample[] = L"09AZaz/-:.\x5E8F\x53F7\x5E97\x94FA\x5728\x7EBF\x638C\x67DC";
  constexpr int n = static_cast<int>(std::size(kSample)) - 1;
  HDC dc = GetDC(nullptr);
  HFONT created = CreateFontIndirectW(&font);
  HGDIOBJ old = SelectObject(dc, created);
  WORD glyphs[n];
  const bool all = GetGlyphIndicesW(dc, kSample, n, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == static_cast<DWORD>(n) &&
                   std::none_of(std::begin(glyphs), std::end(glyphs), [](WORD g) { return g == 0xFFFF; });
  SelectObject(dc, old);
  DeleteObject(created);
  ReleaseDC(nullptr, dc);
  return all;
}

int CALLBACK NoteChineseFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM found) {
  if (!(type & TRUETYPE_FONTTYPE) || font->lfFaceName[0] == L'@') return 1;  // no vertical faces
  LOGFONTW candidate = *font;
  if (!HasTheWindowsGlyphs(candidate)) return 1;
  *reinterpret_cast<LOGFONTW*>(found) = candidate;
  return 0;
}

// The face the window draws with. The system's message font only when it has
// every glyph itself: its charset picks a different face per locale (under
// code page 1252 a GB2312 message font became a face without Latin glyphs,
// and every digit drew as a box), and font linking differs per locale too.
LOGFONTW WindowFace() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  LOGFONTW face = metrics.lfMessageFont;
  face.lfHeight = -12;
  if (HasTheWindowsGlyphs(face)) return face;
  for (const wchar_t* name : {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun"}) {
    LOGFONTW named = face;
    wcsncpy(named.lfFaceName, name, LF_FACESIZE - 1);
    named.lfCharSet = GB2312_CHARSET;
    if (HasTheWindowsGlyphs(named)) return named;
  }
  LOGFONTW query{};
  query.lfCharSet = GB2312_CHARSET;
  LOGFONTW found{};
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &query, &NoteChineseFace, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  if (found.lfFaceName[0]) {
    LOGFONTW chosen = face;
    wcsncpy(chosen.lfFaceName, found.lfFaceName, LF_FACESIZE - 1);
    chosen.lfCharSet = found.lfCharSet;
    return chosen;
  }
  return face;
}

}  // namespace

HFONT WindowFont(int dpi, bool underline) {
  static const LOGFONTW face = WindowFace();
  LOGFONTW font = face;
  font.lfHeight = -MulDiv(12, dpi, 96);
  font.lfWidth = 0;
  font.lfUnderline = underline;
  return CreateFontIndirectW(&font);
}

}  // namespace varlen
