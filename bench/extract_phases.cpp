// Where the time of a fast extraction goes, phase by phase, inside the real
// Windows build under Wine: the configuration page and the listing over the
// real WinINet, the split into lines, and per line the field split and date
// parse, the contact-log lookup, and the row append with its counters. No
// window: run beside bench/e2e.py's figures, the rest is the window's share.
//   python3 bench/e2e.py --phases   (same simulator, listing and contact log)
#include <windows.h>

#include <cstdio>

#include "app/application.h"
#include "extract/config_page.h"
#include "extract/extraction.h"
#include "net/http_get.h"
#include "win32/file_port_win.h"
#include "win32/wininet_win.h"
#include "../tests/fakes.h"

using namespace varlen;

namespace {

struct Stopwatch {
  LARGE_INTEGER freq, start;
  Stopwatch() {
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
  }
  double Lap() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const double s = static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart);
    start = now;
    return s;
  }
};

}  // namespace

int main() {
  testing_support::FakePorts fakes;
  WindowsFilePort files;
  WinInetApi net;
  WinInetHttp http(net);
  Ports real{files, fakes.clock, fakes.shell, http, fakes.configPage, net, fakes.saveDialog};
  Application app(real);
  Stopwatch total, w;
  app.Log().LoadContactLog();
  app.Log().IsSellerKnown("warm the index");
  const double logLoad = w.Lap();

  const Text url = FetchListingUrl(http, app.Settings().configEndpoint);
  const double config = w.Lap();
  const Bytes listing = http.HttpGet(url);
  const double download = w.Lap();
  const std::vector<Text> lines = SplitListingLines(BytesToText(listing));
  const double split = w.Lap();
  const DateTime fromDate = ParseDate("2000-1-1");

  double fields = 0, lookup = 0, append = 0;
  int rows = 0;
  ShopTable& table = app.Table();
  std::vector<std::string_view> f;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    SplitListingFields(lines[i], f);
    const bool dated = f.size() >= 4 && IsOnOrAfterFromDate(ParseDate(f[1]), fromDate);
    fields += w.Lap();
    const bool known = !dated || app.Log().IsSellerKnown(f[0]);
    lookup += w.Lap();
    if (known) continue;
    app.State().SetText(Box::标签5, "正在提取中……");
    table.AppendFilledRow([&](int index, ShopRow& row) { FillFastRow(index, f, row); });
    app.State().SetText(Box::编辑框7, DecimalText(table.RowCount()));
    append += w.Lap();
    ++rows;
  }
  std::printf("contact log load and index: %7.3f s\n", logLoad);
  std::printf("configuration page:         %7.3f s\n", config);
  std::printf("listing download (%5.1f MB): %7.3f s\n", listing.size() / 1e6, download);
  std::printf("split into %zu lines:    %7.3f s\n", lines.size(), split);
  std::printf("fields and dates:           %7.3f s\n", fields);
  std::printf("contact-log lookups:        %7.3f s\n", lookup);
  std::printf("appends (%d rows):       %7.3f s\n", rows, append);
  std::printf("total:                      %7.3f s\n", total.Lap());
  return 0;
}
