#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "app_fixture.h"
#include "fakes.h"
#include "model/contact_log.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "posix/file_port_posix.h"
#endif

namespace varlen {
namespace {

using testing_support::FakeFiles;
using testing_support::ForwardingFiles;
const std::string kPath(ContactLogFile);

struct KnownCase {
  const char* name;
  std::string log, seller;
  bool known;
  friend void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }
};

class SellerKnownTest : public testing::TestWithParam<KnownCase> {};

TEST_P(SellerKnownTest, SubstringAtCharacterBoundary) {
  FakeFiles files;
  files.files[kPath] = GetParam().log;
  ContactLog log(files);
  log.LoadContactLog();
  EXPECT_EQ(log.IsSellerKnown(GetParam().seller), GetParam().known);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SellerKnownTest,
    testing::Values(KnownCase{"Whole", "abcdef", "abc", true},
                    KnownCase{"Straddling", "abcdef", "bcd", true},
                    KnownCase{"StraddlingOther", "abcdef", "cde", true},
                    KnownCase{"CaseDiffers", "abcdef", "ABC", false},
                    KnownCase{"Missing", "abcdef", "xyz", false},
                    KnownCase{"EmptyNameNonEmptyLog", "a", "", true},
                    KnownCase{"EmptyNameEmptyLog", "", "", false},
                    KnownCase{"Chinese", "张三掌柜", "掌柜", true},
                    // 中柜 is D6 D0 B9 F1: D0 B9 straddles two characters.
                    KnownCase{"NotInsideDoubleByte", "\xD6\xD0\xB9\xF1", "\xD0\xB9", false},
                    KnownCase{"AcrossLineBreaks", "abc\r\ndef\r\n", "c\r\nd", true}),
    [](const testing::TestParamInfo<KnownCase>& info) { return std::string(info.param.name); });

TEST(ContactLog, AppendsWithoutSeparatorsAndReachesTheFileAtOnce) {
  FakeFiles files;
  ContactLog log(files);
  log.LoadContactLog();
  log.AppendToContactLog("abc");
  EXPECT_EQ(files.Get(kPath), "abc");  // on disk before any save
  log.AppendToContactLog("");
  log.AppendToContactLog("掌柜");
  log.AppendToContactLog("abc");
  EXPECT_EQ(log.CurrentText(), "abc\xD5\xC6\xB9\xF1" "abc");
  EXPECT_EQ(files.Get(kPath), log.CurrentText());
  log.SaveContactLog();
  EXPECT_EQ(files.Get(kPath), "abc\xD5\xC6\xB9\xF1" "abc");
}

TEST(ContactLog, MissingFileGivesEmptyLogAndSaveCreatesEmptyFile) {
  FakeFiles files;
  ContactLog log(files);
  log.LoadContactLog();
  EXPECT_EQ(log.CurrentText(), "");
  EXPECT_FALSE(log.IsSellerKnown("a"));
  log.SaveContactLog();
  EXPECT_EQ(files.Get(kPath), "");
}

TEST(ContactLog, HandWrittenFileKeepsItsLineBreaks) {
  FakeFiles files;
  files.files[kPath] = "alice\r\nbob\r\n";
  ContactLog log(files);
  log.LoadContactLog();
  EXPECT_TRUE(log.IsSellerKnown("bob"));
  log.AppendToContactLog("carol");
  log.SaveContactLog();
  EXPECT_EQ(files.Get(kPath), "alice\r\nbob\r\ncarol");
}

// The zero bytes are what a cut removes: every other byte stays in the log,
// and the file is cut to match, atomically and only after a copy of every
// old byte was kept beside it.
TEST(ContactLog, ZeroBytesAreCutOutAfterTheOldFileIsCopied) {
  FakeFiles files;
  const std::string old("abc\0def\0\0ghi", 12);
  files.files[kPath] = old;
  files.files["C:\\wangwang.backup.txt"] = "an older copy";
  ContactLog log(files);
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_EQ(log.CurrentText(), "abcdefghi");
  EXPECT_TRUE(log.IsSellerKnown("def"));
  EXPECT_TRUE(log.IsSellerKnown("ghi"));
  EXPECT_EQ(log.BackupPath(), "C:\\wangwang.backup-2.txt");
  EXPECT_EQ(files.Get("C:\\wangwang.backup-2.txt"), old);
  EXPECT_EQ(files.Get("C:\\wangwang.backup.txt"), "an older copy");
  EXPECT_EQ(files.Get(kPath), "abcdefghi");
  log.AppendToContactLog("jkl");
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_TRUE(log.IsSellerKnown("jkl"));
  EXPECT_EQ(files.Get(kPath), "abcdefghijkl");
}

// A cut that could not be made leaves names appended after the zero byte;
// the next cut, by a later run or by another window, keeps them.
TEST(ContactLog, ACutKeepsNamesAppendedWhileAnEarlierCutWasStuck) {
  for (bool twoWindows : {false, true}) {
    SCOPED_TRACE(twoWindows ? "window A stuck and appending, window B cuts" : "run 1 stuck and appending, run 2 cuts");
    FakeFiles files;
    files.files[kPath] = std::string("abc\0def", 7);
    auto first = std::make_unique<ContactLog>(files);
    files.unwritable = true;  // no copy can be written, so no cut is made
    ASSERT_TRUE(first->LoadContactLog());
    files.unwritable = false;
    first->AppendToContactLog("ghi");
    EXPECT_EQ(files.Get(kPath), std::string("abc\0defghi", 10));
    if (!twoWindows) first.reset();
    ContactLog second(files);
    ASSERT_TRUE(second.LoadContactLog());
    EXPECT_EQ(files.Get(kPath), "abcdefghi");
    EXPECT_EQ(files.Get(second.BackupPath()), std::string("abc\0defghi", 10));
    EXPECT_TRUE(second.IsSellerKnown("ghi"));
    if (!twoWindows) continue;
    ASSERT_TRUE(first->LoadContactLog());
    EXPECT_TRUE(first->IsSellerKnown("ghi"));
    EXPECT_EQ(first->CurrentText(), "abcdefghi");
  }
}

// A file port that passes every call on, with a step of the test run first
// where one is set: a kill inside the atomic replace, another window's append.
class SteppedFiles final : public ForwardingFiles {
 public:
  explicit SteppedFiles(FilePort& inner) : ForwardingFiles(inner) {}
  bool WriteNewFile(std::string_view path, std::string_view bytes) override {
    const bool written = inner_.WriteNewFile(path, bytes);
    if (afterCopy) afterCopy();
    return written;
  }
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override {
    if (path == kPath && dyingReplace) {
      inner_.WriteWholeFile(Text(path) + ".tmp", bytes);
      throw std::runtime_error("killed");
    }
    const bool written = inner_.ReplaceWholeFile(path, bytes);
    if (path != kPath && afterCopy) afterCopy();  // a copy rewritten with more bytes
    return written;
  }
  bool dyingReplace = false;        // the log's replace dies after its temporary write
  std::function<void()> afterCopy;  // runs once a backup copy is written
};

TEST(ContactLog, CutInterruptedAfterTheTemporaryWriteLeavesTheOldFileWhole) {
  FakeFiles files;
  const std::string old("old1\0old2old3", 13);
  files.files[kPath] = old;
  SteppedFiles dying(files);
  dying.dyingReplace = true;
  ContactLog log(dying);
  EXPECT_THROW(log.LoadContactLog(), std::runtime_error);
  EXPECT_EQ(files.Get(kPath), old);
  EXPECT_EQ(files.Get("C:\\wangwang.backup.txt"), old);
}

// Every byte the log ever lost to a cut is in some copy: a second cut never
// overwrites the first copy, and a name another window appends while the
// copy is written reaches the copy before the file is cut.
TEST(ContactLog, EveryCutByteStaysInACopy) {
  FakeFiles files;
  files.files[kPath] = std::string("abc\0def", 7);
  SteppedFiles stepped(files);
  ContactLog log(stepped);
  int appendsLeft = 1;
  stepped.afterCopy = [&] {
    if (appendsLeft-- > 0) files.AppendToFile(kPath, "<other>");
  };
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_EQ(files.Get(kPath), "abcdef<other>");
  EXPECT_EQ(files.Get(log.BackupPath()), std::string("abc\0def<other>", 14));
  EXPECT_TRUE(log.IsSellerKnown("<other>"));

  files.AppendToFile(kPath, std::string("\0xyz", 4));  // a zero byte again
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_EQ(files.Get(kPath), "abcdef<other>xyz");
  EXPECT_EQ(files.Get("C:\\wangwang.backup.txt"), std::string("abc\0def<other>", 14));
  EXPECT_EQ(files.Get("C:\\wangwang.backup-2.txt"), std::string("abcdef<other>\0xyz", 17));
}

// Another window appends after every copy is written: the file is never
// cut over a name the copy missed, so every name stays in the file or a copy.
TEST(ContactLog, AnAppendAfterEveryCopyHoldsTheCutBack) {
  FakeFiles files;
  files.files[kPath] = std::string("abc\0def", 7);
  SteppedFiles stepped(files);
  std::vector<std::string> appended;
  stepped.afterCopy = [&] {
    appended.push_back("<other" + std::to_string(appended.size()) + ">");
    files.AppendToFile(kPath, appended.back());
  };
  ContactLog log(stepped);
  ASSERT_TRUE(log.LoadContactLog());
  ASSERT_FALSE(appended.empty());
  for (const std::string& name : appended) {
    SCOPED_TRACE(name);
    bool kept = false;
    for (const auto& [path, bytes] : files.files) kept = kept || bytes.find(name) != std::string::npos;
    EXPECT_TRUE(kept);
    EXPECT_NE(files.Get(kPath).find(name), std::string::npos);
  }
  EXPECT_TRUE(log.IsSellerKnown("def<other0>"));
}

// A cut that cannot be made: lookups see every name around the zero byte,
// and the file keeps every byte.
TEST(ContactLog, ZeroByteThatCannotBeCutKeepsEveryNameVisible) {
  FakeFiles files;
  const std::string old("abc\0def", 7);
  files.files[kPath] = old;
  ContactLog log(files);
  files.unwritable = true;  // no copy can be written, so no cut is made
  ASSERT_TRUE(log.LoadContactLog());
  files.unwritable = false;
  EXPECT_EQ(files.Get(kPath), old);
  EXPECT_EQ(log.CurrentText(), "abcdef");
  log.AppendToContactLog("ghi");
  EXPECT_EQ(files.Get(kPath), old + "ghi");
  files.unwritable = true;
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_TRUE(log.IsSellerKnown("ghi"));
  EXPECT_TRUE(log.IsSellerKnown("def"));
  files.unwritable = false;
  ASSERT_TRUE(log.LoadContactLog());  // now the copy and the cut succeed
  EXPECT_EQ(files.Get(kPath), "abcdefghi");
  EXPECT_EQ(files.Get(log.BackupPath()), old + "ghi");
}

TEST(ContactLog, UnwritableFileIsReportedAndCaughtUpByAppendsOnly) {
  FakeFiles files;
  files.files[kPath] = "old";
  ContactLog log(files);
  std::vector<bool> reports;
  log.SetWriteListener([&](bool written) { reports.push_back(written); });
  ASSERT_TRUE(log.LoadContactLog());
  log.AppendToContactLog("abc");
  files.unwritable = true;
  log.AppendToContactLog("def");
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_TRUE(log.IsSellerKnown("def"));  // kept in memory all the same
  files.files[kPath] += "foreign";        // another window wrote meanwhile
  files.unwritable = false;
  log.AppendToContactLog("ghi");  // the missed append goes first, nothing is rewritten
  EXPECT_EQ(files.Get(kPath), "oldabcforeigndefghi");
  EXPECT_EQ(reports, (std::vector<bool>{false, true}));
  files.unwritable = true;
  log.AppendToContactLog("jkl");
  EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
  files.unwritable = false;
  log.SaveContactLog();  // at close only the missed append is added
  EXPECT_EQ(files.Get(kPath), "oldabcforeigndefghijkl");
  EXPECT_EQ(files.writes, 0);
}

// An append the file refused goes first when the file is read again, so the
// file holds it at once, not only after the next append or the close.
TEST(ContactLog, AnAppendTheFileRefusedIsWrittenBeforeTheNextRead) {
  FakeFiles files;
  files.files[kPath] = "old";
  ContactLog log(files);
  ASSERT_TRUE(log.LoadContactLog());
  files.unwritable = true;
  log.AppendToContactLog("new");
  files.unwritable = false;
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_EQ(files.Get(kPath), "oldnew");
  EXPECT_EQ(log.CurrentText(), "oldnew");
}

// A read that holds a file port which blocks until released: the log's
// other calls go on meanwhile.
class BlockingRead final : public FilePort {
 public:
  explicit BlockingRead(FilePort& inner) : inner_(inner) {}
  FileRead ReadFile(std::string_view path, Bytes& out) override {
    const FileRead read = inner_.ReadFile(path, out);
    if (blockNext.exchange(false)) {
      reading.Open();
      release.Wait();
    }
    return read;
  }
  bool WriteWholeFile(std::string_view path, std::string_view bytes) override {
    return inner_.WriteWholeFile(path, bytes);
  }
  bool AppendToFile(std::string_view path, std::string_view bytes) override {
    return inner_.AppendToFile(path, bytes);
  }
  bool WriteNewFile(std::string_view path, std::string_view bytes) override {
    return inner_.WriteNewFile(path, bytes);
  }
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override {
    return inner_.ReplaceWholeFile(path, bytes);
  }
  std::atomic<bool> blockNext{true};
  testing_support::Gate reading, release;

 private:
  FilePort& inner_;
};

// A chat appends on the window's thread while an extraction start reads (and
// cuts) a big log: the append does not wait for the read, and the text read
// meanwhile takes it in once.
TEST(ContactLog, AnAppendDoesNotWaitForARead) {
  for (const std::string& old : {std::string("abcdef"), std::string("abc\0def", 7)}) {
    SCOPED_TRACE(old.size() == 6 ? "plain log" : "log with a zero byte");
    FakeFiles files;
    files.files[kPath] = old;
    BlockingRead blocking(files);
    ContactLog log(blocking);
    std::thread loader([&] { EXPECT_TRUE(log.LoadContactLog()); });
    blocking.reading.Wait();
    auto append = std::async(std::launch::async, [&] { log.AppendToContactLog("ghi"); });
    const bool appended = append.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    blocking.release.Open();
    loader.join();
    append.wait();
    EXPECT_TRUE(appended) << "the append waited for the read";
    EXPECT_EQ(files.Get(kPath), "abcdefghi");
    EXPECT_EQ(log.CurrentText(), "abcdefghi");
  }
}

// A log that cannot be read at start-up is unknown, not empty: it is never
// replaced, appends go on, and the next read that succeeds takes it in.
TEST(ContactLog, UnreadableAtStartUpLosesNothing) {
  FakeFiles files;
  files.files[kPath] = "old1old2old3";
  files.unreadable = true;
  ContactLog log(files);
  EXPECT_FALSE(log.LoadContactLog());
  log.AppendToContactLog("new1");
  EXPECT_TRUE(log.IsSellerKnown("new1"));
  log.SaveContactLog();
  EXPECT_EQ(files.Get(kPath), "old1old2old3new1");
  files.unreadable = false;
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_TRUE(log.IsSellerKnown("old2"));
  EXPECT_EQ(log.CurrentText(), "old1old2old3new1");
  EXPECT_EQ(files.writes, 0);
}

// Two windows on one log: each takes the other's names in at its next read,
// and closing them in either order keeps every name once per contact.
TEST(ContactLog, TwoLogsOnOneFileKeepEveryName) {
  for (bool firstClosesFirst : {true, false}) {
    FakeFiles files;
    files.files[kPath] = "old";
    ContactLog a(files), b(files);
    ASSERT_TRUE(a.LoadContactLog());
    ASSERT_TRUE(b.LoadContactLog());
    a.AppendToContactLog("<a1>");
    b.AppendToContactLog("<b1>");
    a.AppendToContactLog("<a2>");
    b.AppendToContactLog("<b2>");
    EXPECT_FALSE(a.IsSellerKnown("<b1>"));
    ASSERT_TRUE(a.LoadContactLog());
    EXPECT_TRUE(a.IsSellerKnown("<b1>"));
    EXPECT_TRUE(a.IsSellerKnown("<a2>"));
    (firstClosesFirst ? a : b).SaveContactLog();
    (firstClosesFirst ? b : a).SaveContactLog();
    EXPECT_EQ(files.Get(kPath), "old<a1><b1><a2><b2>");
  }
}

TEST(ContactLog, DroppedWithoutSaveLosesNothing) {
  FakeFiles files;
  {
    ContactLog log(files);
    log.LoadContactLog();
    for (int i = 0; i < 50; ++i) log.AppendToContactLog("seller" + std::to_string(i) + ";");
  }
  ContactLog reloaded(files);
  reloaded.LoadContactLog();
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(reloaded.IsSellerKnown("seller" + std::to_string(i) + ";"));
}

#ifndef _WIN32
// A real process appending to a real file is killed mid-run: every name it
// reported as appended is in the file, in order, with nothing torn.
TEST(ContactLogFiles, KilledProcessLosesNoAppendedName) {
  const std::string root = testing::TempDir() + "varlen_kill_" + std::to_string(getpid());
  std::filesystem::create_directories(root + "/drive_c");
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFd[0]);
    PosixFilePort files(root);
    ContactLog log(files);
    log.LoadContactLog();
    for (int i = 0;; ++i) {
      log.AppendToContactLog("<" + std::to_string(i) + ">");
      if (write(pipeFd[1], &i, sizeof i) != sizeof i) _exit(1);
    }
  }
  close(pipeFd[1]);
  int last = -1, value;
  while (last < 200 && read(pipeFd[0], &value, sizeof value) == sizeof value) last = value;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  while (read(pipeFd[0], &value, sizeof value) == sizeof value) last = value;
  close(pipeFd[0]);

  PosixFilePort files(root);
  Bytes bytes;
  ASSERT_TRUE(files.ReadWholeFile(ContactLogFile, bytes));
  std::string expected;
  for (int i = 0; i <= last; ++i) expected += "<" + std::to_string(i) + ">";
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  std::filesystem::remove_all(root);
}
#endif

}  // namespace
}  // namespace varlen
