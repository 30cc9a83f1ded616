// The table's commands on a big table, through the program's own command
// functions, with the table kept on disk in a temporary folder: 全部导出,
// the CSV, each deletion rule followed by 撤销删除, 清空所有 and its undo,
// then the kept table restored in a second program. Per step: wall time,
// CPU time of the process, the peak resident memory during the step and
// the resident memory after it (the kept table's writer included: each
// step ends with the journal written).
//   build/native-release/bench/bench_commands [ROWS]
//   scripts/wine-run build/win32/bench/bench_commands.exe [ROWS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>
#endif

#include "app/application.h"
#include "commands/row_deletion.h"
#include "workers/worker_control.h"
#include "../tests/fakes.h"
#ifdef _WIN32
#include "win32/file_port_win.h"
#include "win32/kept_files_win.h"
#else
#include "posix/file_port_posix.h"
#include "posix/kept_files_posix.h"
#endif

using namespace varlen;
using Clock = std::chrono::steady_clock;

namespace {

struct Usage {
  double cpu = 0;        // seconds, user + system
  double residentMiB = 0;
  double peakMiB = 0;    // since the last ResetPeak
};

#ifdef _WIN32
double Seconds(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
}
Usage Now() {
  Usage u;
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  u.cpu = Seconds(kernel) + Seconds(user);
  PROCESS_MEMORY_COUNTERS m{};
  GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
  u.residentMiB = m.WorkingSetSize / 1048576.0;
  u.peakMiB = m.PeakWorkingSetSize / 1048576.0;
  return u;
}
// Windows keeps one peak for the process's life: the figure is the peak so far.
void ResetPeak() {}
#else
double StatusMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string name;
  double kib = 0;
  while (in >> name) {
    if (name == key) {
      in >> kib;
      return kib / 1024;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}
Usage Now() {
  Usage u;
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  u.cpu = r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  u.residentMiB = StatusMiB("VmRSS:");
  u.peakMiB = StatusMiB("VmHWM:");
  return u;
}
// Linux starts the peak again from the current resident set.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
#endif

double overallPeak = 0;

void Step(const char* name, const std::function<void()>& body) {
  ResetPeak();
  const Usage before = Now();
  const auto start = Clock::now();
  body();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage after = Now();
  overallPeak = std::max(overallPeak, after.peakMiB);
  std::printf("%-28s %7.3f s  cpu %6.3f s  peak %6.1f MiB  resident %6.1f MiB\n", name, wall, after.cpu - before.cpu,
              after.peakMiB, after.residentMiB);
  std::fflush(stdout);
}

void WaitForWorkers(Application& app) {
  while (app.Threads().RunningCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A command as the menu gives it, its workers waited for and its records written.
void Command(Application& app, MenuItem item) {
  app.RunMenuCommand(item);
  WaitForWorkers(app);
  app.Keeper().FlushNow();
}

struct Platform {
  explicit Platform(const std::string& root)
#ifdef _WIN32
      : files(), kept(std::filesystem::path(root).wstring())
#else
      : files(root), kept(root)
#endif
  {
    ports.keep = &kept;
  }
  testing_support::FakePorts fakes;
#ifdef _WIN32
  WindowsFilePort files;
  WindowsKeptFiles kept;
#else
  PosixFilePort files;
  PosixKeptFiles kept;
#endif
  Ports ports{files, fakes.clock, fakes.shell, fakes.webHttp, fakes.configPage, fakes.web, fakes.saveDialog};
};

// An export's path as the save dialog gives it, and where the file lands.
std::string ExportPath(const std::filesystem::path& root, const char* name) {
#ifdef _WIN32
  return (root / name).string();
#else
  (void)root;
  return std::string("C:\\") + name;
#endif
}
std::filesystem::path ExportFile(const std::filesystem::path& root, const char* name) {
#ifdef _WIN32
  return root / name;
#else
  return root / "drive_c" / name;
#endif
}

}  // namespace

// The kept table in `root` brought back by "恢复上次表格", in a process of its
// own as the next start of the program would.
int Restore(const std::filesystem::path& root) {
  Platform platform(root.string());
  Application app(platform.ports);
  Step("restore (find, read, rows)", [&] {
    app.InitMainWindow();
    WaitForWorkers(app);
    app.RunMenuCommand(MenuItem::RestoreTable);
    WaitForWorkers(app);
    app.Keeper().FlushNow();
  });
  std::printf("  %d rows restored\n", app.Table().RowCount());
  app.ShutDownMainWindow();
  std::printf("peak of the restore %.1f MiB\n", overallPeak);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--restore") return Restore(argv[2]);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("varlen-commands-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(root / "drive_c");
  std::printf("%d rows, kept in %s\n", rows, root.string().c_str());
  {
    Platform platform(root.string());
    Application app(platform.ports);
    app.InitMainWindow();
    Step("fill (as an extraction)", [&] {
      constexpr int kBatch = 4096;
      for (int from = 0; from < rows; from += kBatch) {
        const int count = std::min(kBatch, rows - from);
        std::string seller, url, seq;
        app.Table().AppendFilledRows(count, [&](int k, int index, ShopTable::CellViews& cells) {
          const int i = from + k;
          // Seller names as the listing has them: Chinese (GBK) or Latin, 8 to 20 bytes.
          seller = (i % 2 ? std::string("\xD5\xC5\xC8\xFD\xD0\xA1\xB5\xEA") : std::string("shopkeeper")) +
                   std::to_string(100000 + i);
          url = "http://127.0.0.1:9120/shop/" + std::to_string(i + 1);
          seq = std::to_string(index + 1);
          cells[ColSeq] = seq;
          cells[ColSeller] = seller;
          // Half the shops opened on the first row's day.
          cells[ColOpenDate] = i % 2 ? "2026-12-10" : "2026-12-13";
          cells[ColProtection] = i % 3 ? "\xB7\xF1" : "\xCA\xC7";  // 否, 是
          cells[ColShopUrl] = url;
          return static_cast<std::uint64_t>(i + 2);
        });
      }
      app.State().SetText(Box::编辑框7, DecimalText(rows));
      app.Keeper().FlushNow();
    });
    Step("verdicts (online, goods)", [&] {
      std::vector<RowId> offline, online, goods, none;
      app.Table().Read([&](const ShopTable::Editor& t) {
        for (int i = 0; i < t.RowCount(); ++i) {
          (t.Id(i) % 2 == 0 ? offline : online).push_back(t.Id(i));
          (t.Id(i) % 3 == 0 ? goods : none).push_back(t.Id(i));
        }
      });
      app.Table().SetCellsById(offline, ColOnline, "\xC0\xEB\xCF\xDF");  // 离线
      app.Table().SetCellsById(online, ColOnline, "\xD4\xDA\xCF\xDF");   // 在线
      app.Table().SetCellsById(goods, ColGoods, "\xD3\xD0");            // 有
      app.Table().SetCellsById(none, ColGoods, "\xCE\xDE");             // 无
      app.Keeper().FlushNow();
    });
    platform.fakes.saveDialog.chosen = ExportPath(root, "names.txt");
    Step("export all names", [&] { Command(app, MenuItem::ExportAll); });
    platform.fakes.saveDialog.chosen = ExportPath(root, "table.csv");
    Step("export CSV", [&] { Command(app, MenuItem::ExportTable); });
    std::printf("  names %ju bytes, csv %ju bytes\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(ExportFile(root, "names.txt"))),
                static_cast<std::uintmax_t>(std::filesystem::file_size(ExportFile(root, "table.csv"))));
    const struct {
      const char* name;
      MenuItem item;
    } rules[] = {{"delete offline", MenuItem::DeleteOffline},
                 {"delete with goods", MenuItem::DeleteWithGoods},
                 {"delete protected", MenuItem::DeleteProtected},
                 {"delete day", MenuItem::DeleteDay},
                 {"clear all", MenuItem::ClearAll}};
    app.Table().SelectRow(0);
    for (const auto& rule : rules) {
      int left = 0;
      Step(rule.name, [&] {
        Command(app, rule.item);
        left = app.Table().RowCount();
      });
      Step("  undo", [&] { Command(app, MenuItem::UndoDeletion); });
      std::printf("  %d rows left by the rule, %d after the undo\n", left, app.Table().RowCount());
    }
    app.ShutDownMainWindow();
  }
  std::printf("peak over the steps %.1f MiB\n", overallPeak);
  std::fflush(stdout);
  // The run was closed: the next one asks nothing, but the menu restores it.
  std::string restore = "\"" + std::string(argv[0]) + "\" --restore \"" + root.string() + "\"";
#ifdef _WIN32
  restore = "\"" + restore + "\"";  // cmd.exe takes the outer quotes off
#endif
  if (std::system(restore.c_str()) != 0) std::printf("the restore failed\n");
  // VARLEN_BENCH_KEEP: the folder stays, for --restore under a profiler.
  std::error_code ignored;
  if (!std::getenv("VARLEN_BENCH_KEEP")) std::filesystem::remove_all(root, ignored);
  return 0;
}
