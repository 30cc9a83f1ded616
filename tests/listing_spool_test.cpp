#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <random>
#include <thread>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "extract/listing_spool.h"
#include "fake_scratch.h"

namespace varlen {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeScratch;
using testing_support::SmallFile;

std::string Pattern(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Reads the spool to its end.
std::string Drain(ListingSpool& spool) {
  std::string all;
  Bytes chunk;
  for (;;) {
    const SpoolRead r = spool.Read(chunk, 50ms);
    if (r == SpoolRead::End) return all;
    if (r == SpoolRead::Data) all += chunk;
  }
}

TEST(ListingSpool, BytesComeOutInOrderWhileTheReaderKeepsUpOrFallsBehind) {
  // A 4 KiB memory bound makes the spool go to the file and back many times.
  const std::string body = Pattern(3 << 20, 1);
  ListingSpool spool(PlatformScratch(), {.memoryBytes = 4096});
  std::thread writer([&] {
    std::mt19937 rng(2);
    for (size_t at = 0; at < body.size();) {
      const size_t n = std::min<size_t>(body.size() - at, 1 + rng() % 3000);
      ASSERT_TRUE(spool.Write(std::string_view(body).substr(at, n)));
      at += n;
      if (rng() % 64 == 0) std::this_thread::sleep_for(1ms);
    }
    spool.Finish(true);
  });
  std::string got;
  Bytes chunk;
  std::mt19937 rng(3);
  for (;;) {
    const SpoolRead r = spool.Read(chunk, 50ms);
    if (r == SpoolRead::End) break;
    if (r == SpoolRead::Data) got += chunk;
    if (rng() % 16 == 0) std::this_thread::sleep_for(2ms);
  }
  writer.join();
  EXPECT_TRUE(got == body) << "bytes differ";
  EXPECT_TRUE(spool.Complete());
  EXPECT_GT(spool.Spilled(), 0u);
}

TEST(ListingSpool, APausedReaderNeverHoldsUpTheWriter) {
  // The reader takes nothing until the whole body is written: memory holds
  // the bound, the file the rest, and every write returns at once.
  const std::string body = Pattern(8 << 20, 4);
  ListingSpool spool(PlatformScratch(), {.memoryBytes = 64 * 1024});
  for (size_t at = 0; at < body.size(); at += 1024)
    ASSERT_TRUE(spool.Write(std::string_view(body).substr(at, 1024)));
  spool.Finish(true);
  EXPECT_EQ(spool.Spilled(), body.size() - 64 * 1024);
  EXPECT_TRUE(Drain(spool) == body);
  EXPECT_TRUE(spool.Complete());
}

TEST(ListingSpool, ABrokenBodyEndsAfterItsBytes) {
  ListingSpool spool;
  spool.Write("abc");
  spool.Finish(false);
  EXPECT_EQ(Drain(spool), "abc");
  EXPECT_FALSE(spool.Complete());
}

TEST(ListingSpool, AFullDiskStopsTheTransferAndKeepsWhatCameBefore) {
  int files = 0;
  FakeScratch scratch;
  scratch.make = [&] { return std::make_unique<SmallFile>(6, &files); };
  ListingSpool spool(scratch, {.memoryBytes = 4});
  EXPECT_TRUE(spool.Write("abcd"));   // memory
  EXPECT_TRUE(spool.Write("efg"));    // file
  EXPECT_FALSE(spool.Write("hijk"));  // the file is full
  EXPECT_FALSE(spool.Write("l"));
  spool.Finish(true);  // too late: the body already broke
  EXPECT_EQ(Drain(spool), "abcdefg");
  EXPECT_FALSE(spool.Complete());
  EXPECT_EQ(spool.Fault(), SpoolFault::Unwritable);
  EXPECT_EQ(files, 1);
}

TEST(ListingSpool, NoTemporaryFileStopsTheTransferAtTheMemoryBound) {
  FakeScratch scratch;
  scratch.make = nullptr;
  ListingSpool spool(scratch, {.memoryBytes = 4});
  EXPECT_TRUE(spool.Write("abcd"));
  EXPECT_FALSE(spool.Write("e"));
  EXPECT_EQ(Drain(spool), "abcd");
  EXPECT_FALSE(spool.Complete());
  EXPECT_EQ(spool.Fault(), SpoolFault::Unwritable);
}

// A file that loses what it was given: the body ends there, broken.
class ForgetfulFile final : public TemporaryFile {
 public:
  bool Append(std::string_view) override { return true; }
  bool ReadAt(std::uint64_t, char*, std::size_t, std::size_t& read) override {
    read = 0;
    return false;
  }
};

TEST(ListingSpool, AFileThatCannotBeReadBackEndsTheBody) {
  FakeScratch scratch;
  scratch.make = [] { return std::make_unique<ForgetfulFile>(); };
  ListingSpool spool(scratch, {.memoryBytes = 4});
  EXPECT_TRUE(spool.Write("abcd"));
  EXPECT_TRUE(spool.Write("efgh"));
  EXPECT_EQ(Drain(spool), "abcd");
  EXPECT_FALSE(spool.Complete());
  EXPECT_EQ(spool.Fault(), SpoolFault::Unwritable);
  EXPECT_FALSE(spool.Write("i"));  // the download is told to stop
}

TEST(ListingSpool, ABodyPastTheBoundIsCutThere) {
  ListingSpool spool(PlatformScratch(), {.memoryBytes = 4, .maxBytes = 10});
  EXPECT_TRUE(spool.Write("abcd"));
  EXPECT_TRUE(spool.Write("efghij"));
  EXPECT_FALSE(spool.Write("k"));
  spool.Finish(true);
  EXPECT_EQ(Drain(spool), "abcdefghij");
  EXPECT_FALSE(spool.Complete());
  EXPECT_EQ(spool.Fault(), SpoolFault::TooLong);
}

// The drive's room is asked before the file first grows and again as it
// grows: the file stops before the reserve is touched. A drive that cannot
// tell its room is trusted.
TEST(ListingSpool, TheFileLeavesTheReserveFree) {
  constexpr std::uint64_t kReserve = 1000;
  constexpr std::uint64_t kStart = kReserve + (40u << 20);
  const std::string mib(1u << 20, 'x');
  FakeScratch scratch;
  scratch.make = [] { return std::make_unique<SmallFile>(64u << 20); };
  scratch.SetFree(kStart);
  ListingSpool spool(scratch, {.memoryBytes = 4, .reserveBytes = kReserve});
  ASSERT_TRUE(spool.Write("abcd"));
  EXPECT_EQ(scratch.Asked(), 0);  // memory needs no room on the drive
  while (spool.Write(mib)) scratch.SetFree(kStart - spool.Spilled());
  EXPECT_EQ(spool.Fault(), SpoolFault::DiskLow);
  EXPECT_GE(kStart - spool.Spilled(), kReserve);
  EXPECT_GT(spool.Spilled(), 16u << 20);  // not asked before every write
  EXPECT_LE(scratch.Asked(), 4);
  EXPECT_EQ(Drain(spool).size(), 4 + spool.Spilled());
  EXPECT_FALSE(spool.Complete());

  FakeScratch unknown;
  unknown.make = [] { return std::make_unique<SmallFile>(64u << 20); };
  ListingSpool trusted(unknown, {.memoryBytes = 4, .reserveBytes = kReserve});
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(trusted.Write(mib));
  EXPECT_GT(unknown.Asked(), 0);
  EXPECT_EQ(trusted.Fault(), SpoolFault::None);
}

TEST(ListingSpool, AbandonReleasesTheFileAndStopsTheWriter) {
  int files = 0;
  FakeScratch scratch;
  scratch.make = [&] { return std::make_unique<SmallFile>(100, &files); };
  ListingSpool spool(scratch, {.memoryBytes = 4});
  EXPECT_TRUE(spool.Write("abcdefgh"));
  EXPECT_EQ(files, 1);
  spool.Abandon();
  EXPECT_EQ(files, 0);
  EXPECT_FALSE(spool.Write("x"));
}

TEST(ListingSpool, AReaderWaitsForBytesOrGivesUpAfterItsWait) {
  ListingSpool spool;
  Bytes chunk = "old";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(spool.Read(chunk, 30ms), SpoolRead::Empty);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(chunk, "");
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    spool.Write("late");
  });
  EXPECT_EQ(spool.Read(chunk, 10s), SpoolRead::Data);
  EXPECT_EQ(chunk, "late");
  writer.join();
}

// The platform's own temporary file: appends read back at any offset, and
// the file is gone once closed.
// Points the temporary folder of this process at a folder of its own.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    namespace fs = std::filesystem;
    path_ = fs::temp_directory_path() / ("varlen-temp-test-" + std::to_string(
#ifdef _WIN32
                                              _getpid()
#else
                                              getpid()
#endif
                                                  ));
    fs::create_directories(path_);
    Set(path_.string());
  }
  ~TemporaryFolder() {
    Set(saved_);
    std::filesystem::remove_all(path_);
  }
  size_t Files() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }

 private:
#ifdef _WIN32
  static constexpr const char* kVariable = "TMP";
#else
  static constexpr const char* kVariable = "TMPDIR";
#endif
  void Set(const std::string& value) {
#ifdef _WIN32
    _putenv_s(kVariable, value.c_str());
#else
    setenv(kVariable, value.c_str(), 1);
#endif
  }
  std::filesystem::path path_;
  std::string saved_ = std::getenv(kVariable) ? std::getenv(kVariable) : "";
};

// The platform's own temporary file: appends read back at any offset, and
// the file is gone once closed.
TEST(TemporaryFile, ReadsBackWhatWasAppendedAndLeavesNothingBehind) {
  TemporaryFolder folder;
  {
    std::unique_ptr<TemporaryFile> file = CreateTemporaryFile();
    ASSERT_TRUE(file);
    const std::string body = Pattern(3 << 20, 5);
    ASSERT_TRUE(file->Append(std::string_view(body).substr(0, 1000)));
    ASSERT_TRUE(file->Append(std::string_view(body).substr(1000)));
    std::string back(5000, '\0');
    size_t read = 0;
    ASSERT_TRUE(file->ReadAt(2 << 20, back.data(), back.size(), read));
    ASSERT_EQ(read, back.size());
    EXPECT_TRUE(back == body.substr(2 << 20, 5000));
    ASSERT_TRUE(file->ReadAt(body.size() - 10, back.data(), back.size(), read));
    EXPECT_EQ(read, 10u);
    ASSERT_TRUE(file->ReadAt(body.size(), back.data(), back.size(), read));
    EXPECT_EQ(read, 0u);
  }
  EXPECT_EQ(folder.Files(), 0u);
}

}  // namespace
}  // namespace varlen
