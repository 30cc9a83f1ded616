// Fast extraction of a 100,000-line listing against a 1 MiB contact log, with
// the contact-log index and with the plain scan, in one run.
//   build/native-release/bench/bench_extract [--full]
// Without --full the plain scan runs over the first 2,000 lines and its time
// is scaled to the whole listing (each line costs one independent scan).
//   build/native-release/bench/bench_extract --sizes
// The index's build time and peak memory for 1, 10 and 64 MiB logs, and the
// same extraction against each, every size in a process of its own.
//   build/native-release/bench/bench_extract --files LISTING LOG [RUNS]
// The extraction of bench/e2e.py's fixtures (its listing.txt and
// wangwang.txt) as the program makes it: the index built first, the table
// kept on disk, the listing arriving in 64 KiB chunks; wall time and the
// process's CPU per run (perf record works on this one).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <time.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/application.h"
#include "extract/extraction.h"
#include "model/substring_index.h"
#include "posix/kept_files_posix.h"
#include "../tests/fakes.h"

using namespace varlen;
using Clock = std::chrono::steady_clock;

namespace {

std::string RandomSeller(std::mt19937& rng) {
  static const char* const kHanzi[] = {"张", "王", "李", "赵", "小", "店", "铺", "良", "品", "屋"};
  std::uniform_int_distribution<int> kind(0, 1), length(4, 10), letter(0, 25), hanzi(0, 9);
  std::string s;
  if (kind(rng)) {
    for (int n = length(rng); n > 0; --n) s.push_back(static_cast<char>('a' + letter(rng)));
  } else {
    for (int n = length(rng) / 2; n > 0; --n) s += kHanzi[hanzi(rng)];
  }
  return s + std::to_string(rng() % 100000);
}

ContactLogLookup PlainScan() {
  ContactLogLookup lookup;
  lookup.useIndex = false;
  return lookup;
}

// The fast worker over `body`, which arrives in 64 KiB chunks as a download's
// would, keeping shops opened since `since`.
void ExtractBody(Application& app, WorkerContext& self, const std::string& body, const char* since,
                 unsigned generation) {
  ListingFeed feed(app.Threads(), [&body](BodySink& sink) {
    for (size_t at = 0; at < body.size(); at += 65536)
      if (!sink.Receive(std::string_view(body).substr(at, 65536))) return false;
    return true;
  }, ListingFeed::Counting::Off);
  if (feed.WaitForAcceptance([&self] { return self.Checkpoint(); }) == ListingFeed::Start::Accepted)
    FastExtractor(app.Shared(), self, ListingJob{feed, ParseDate(since)}, generation);
}

// Runs the fast worker over `lines`, read as a listing body arriving in
// 64 KiB chunks, and returns its time and rows.
std::pair<double, int> Run(ContactLogLookup lookup, const std::string& log,
                           const std::vector<Text>& lines) {
  testing_support::FakePorts fakes;
  fakes.files.files[std::string(ContactLogFile)] = log;
  Application app(fakes.ports, Deployment{}, lookup);
  app.Log().LoadContactLog();
  std::string body = "heading\r\n";
  for (const Text& line : lines) body += line + "\r\n";
  app.Globals().ExtractionRunning = 1;
  double seconds = 0;
  const WorkerHandle h = app.Threads().StartWorker([&](WorkerContext& self) {
    const auto start = Clock::now();
    ExtractBody(app, self, body, "2024-5-1", app.Globals().ExtractionGeneration);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  });
  app.Threads().WaitForWorker(h, std::chrono::hours(2));
  return {seconds, app.Table().RowCount()};
}

}  // namespace

// A log of random sellers of at least `bytes` bytes; `logged` gets its names.
std::string RandomLog(std::mt19937& rng, size_t bytes, std::vector<std::string>& logged) {
  std::string log;
  log.reserve(bytes + 64);
  while (log.size() < bytes) {
    logged.push_back(RandomSeller(rng));
    log += logged.back();
  }
  return log;
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<Text> Listing(std::mt19937& rng, const std::vector<std::string>& logged) {
  std::vector<Text> lines;
  for (int i = 0; i < 100000; ++i) {
    // A third of the sellers were contacted before.
    const std::string seller = i % 3 == 0 ? logged[rng() % logged.size()] : RandomSeller(rng);
    lines.push_back("<p>" + seller + "<p>2024-5-" + std::to_string(1 + i % 9) + "<p>否<p>http://shop/" +
                    std::to_string(i) + "<p>");
  }
  lines.push_back("end");
  return lines;
}

// One log size: the index built alone (time, memory), then the extraction.
void MeasureSize(size_t mebibytes) {
  std::mt19937 rng(7);
  std::vector<std::string> logged;
  const std::string log = RandomLog(rng, mebibytes << 20, logged);
  const std::vector<Text> lines = Listing(rng, logged);
  const long before = PeakKiB();
  SubstringIndex index;
  const auto start = Clock::now();
  index.Build(log);
  const double build = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = PeakKiB() - before;
  const size_t indexBytes = index.AllocatedBytes();
  index = SubstringIndex();
  const auto [seconds, rows] = Run(ContactLogLookup{}, log, lines);
  std::printf("%3zu MiB log: index build %6.2f s, index %7.1f MiB (%.2f bytes per log byte), "
              "peak memory growth %7.1f MiB; extraction of 100,000 lines %6.2f s, %d rows\n",
              mebibytes, build, indexBytes / 1048576.0, static_cast<double>(indexBytes) / log.size(),
              peak / 1024.0, seconds, rows);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string ReadWhole(const char* path) {
  std::string bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

int RunFiles(const char* listingPath, const char* logPath, int runs) {
  const std::string body = ReadWhole(listingPath);
  testing_support::FakePorts fakes;
  fakes.files.files[std::string(ContactLogFile)] = ReadWhole(logPath);
  char folder[] = "/tmp/varlen_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  PosixKeptFiles kept(folder);
  Ports ports = fakes.ports;
  ports.keep = &kept;
  Application app(ports);
  app.Log().LoadContactLog();
  const auto indexStart = Clock::now();
  app.Log().PrepareLookups();
  std::printf("index built in %.3f s\n", std::chrono::duration<double>(Clock::now() - indexStart).count());
  app.Keeper().Start();
  for (int r = 1; r <= runs; ++r) {
    app.Globals().ExtractionRunning = 1;
    const unsigned generation = ++app.Globals().ExtractionGeneration;
    double seconds = 0, cpu = CpuSeconds(), workerCpu = 0;
    const WorkerHandle h = app.Threads().StartWorker([&](WorkerContext& self) {
      const auto start = Clock::now();
      const double threadStart = ThreadCpuSeconds();
      ExtractBody(app, self, body, "2000-1-1", generation);
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      workerCpu = ThreadCpuSeconds() - threadStart;
    });
    app.Threads().WaitForWorker(h, std::chrono::hours(2));
    cpu = CpuSeconds() - cpu;
    std::printf("run %d: %.3f s, CPU %.3f s (the worker's %.3f s), %d rows\n", r, seconds, cpu, workerCpu,
                app.Table().RowCount());
  }
  app.Keeper().Close();
  std::filesystem::remove_all(folder);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--files") == 0) return RunFiles(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 3);
  if (argc > 1 && std::strcmp(argv[1], "--sizes") == 0) {
    for (size_t mebibytes : {1, 10, 64}) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        MeasureSize(mebibytes);
        std::fflush(stdout);
        _exit(0);
      }
      waitpid(child, nullptr, 0);
    }
    return 0;
  }
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  std::mt19937 rng(7);
  std::vector<std::string> logged;
  const std::string log = RandomLog(rng, 1u << 20, logged);
  const std::vector<Text> lines = Listing(rng, logged);

  const auto [indexed, indexedRows] = Run(ContactLogLookup{}, log, lines);
  const size_t sample = full ? lines.size() : 2001;
  std::vector<Text> head(lines.begin(), lines.begin() + std::min(sample, lines.size()));
  if (!full) head.push_back("end");
  auto [plain, plainRows] = Run(PlainScan(), log, head);
  const double scale = static_cast<double>(lines.size() - 1) / static_cast<double>(head.size() - 1);
  const double plainWhole = plain * scale;

  std::printf("contact log: %zu bytes, listing: %zu lines, rows kept: %d\n", log.size(), lines.size() - 1,
              indexedRows);
  std::printf("fast extraction with the index:      %8.3f s  (goal: under 1 s)\n", indexed);
  std::printf("fast extraction with the plain scan: %8.3f s  (%s)\n", plainWhole,
              full ? "measured over every line" : "measured over 2,000 lines, scaled");
  std::printf("ratio plain / index: %.0fx  (goal: at least 100x)\n", plainWhole / indexed);
  return 0;
}
