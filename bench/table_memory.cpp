// Memory of the shop table, in the 32-bit Windows build: N rows as a fast
// extraction makes them (sequence, seller, date, protection, address), then
// the process's working set and its peak, before and after.
//   wine build/win32/bench/bench_table_memory.exe [ROWS]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/shop_table.h"

using namespace varlen;

namespace {

struct Memory {
  double workingMiB, peakMiB;
};

Memory Now() {
  PROCESS_MEMORY_COUNTERS_EX m{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m);
  return {m.WorkingSetSize / 1048576.0, m.PeakWorkingSetSize / 1048576.0};
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const Memory before = Now();
  {
    ShopTable table;
    for (int i = 0; i < rows; ++i) {
      // Seller names as the listing has them: Chinese (GBK) or Latin, 8 to 20 bytes.
      const std::string seller = (i % 2 ? std::string("\xD5\xC5\xC8\xFD\xD0\xA1\xB5\xEA") : std::string("shopkeeper")) +
                                 std::to_string(100000 + i);
      table.AppendFilledRow([&](int index, ShopRow& row) {
        row[ColSeq] = std::to_string(index + 1);
        row[ColSeller] = seller;
        row[ColOpenDate] = "2026-12-10";
        row[ColProtection] = i % 3 ? "\xB7\xF1" : "\xCA\xC7";
        row[ColShopUrl] = "http://127.0.0.1:8931/shop/" + std::to_string(i + 1);
      });
    }
    const Memory after = Now();
    std::printf("%d rows: working set %+.1f MiB, %.0f bytes a row; peak working set %.1f MiB (%.1f before)\n", rows,
                after.workingMiB - before.workingMiB,
                (after.workingMiB - before.workingMiB) * 1048576.0 / rows, after.peakMiB, before.peakMiB);
  }
  return 0;
}
