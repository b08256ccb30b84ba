// The program under the limits a shell puts on it (ulimit), without a
// terminal: a file that reaches the file-size limit gives the write error of
// that file, and under an address-space limit the run gives up only memory it
// can do without, or ends with the unrecoverable error of the memory it
// cannot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/run/testing/read_file.h"
#include "platform/tables/testing/table_writer.h"
#include "tests/address_limit.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using platform::run::testing::ReadFile;
using platform::tables::testing::MakeLargeTable;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;
using namespace address_limit;

// In one read: the index files compared here are tens of megabytes.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using Result = test_support::ProgramResult;

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pricecheck-limits-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program in `dir` (the scratch directory when empty) under the
  // ulimit options `limits` (none when empty), with no terminal, no
  // descriptor but the standard three, and the temporary directory there too.
  Result Run(const std::string& limits, fs::path dir = {}) {
    if (dir.empty()) dir = dir_;
    return test_support::RunProgram({.directory = dir,
                                     .args = {"//GT:nul", "//NOALERT"},
                                     .env = {{"TMPDIR", dir.string()}},
                                     .limits = limits,
                                     .read_out = false});
  }

  fs::path dir_;
};

// The index file, and then the report too, reach the file-size limit: the
// run is not killed, the write error names the index file with the system
// code of a full disk, and the run ends with its exit code. A report that the
// limit cuts is not put under the name: no error.log rather than a cut one.
TEST_F(LimitsTest, AFileSizeLimitEndsTheRunWithTheWriteError) {
  std::vector<RecordSpec> items;
  for (int i = 0; i < 3000; ++i) items.push_back({{"ITEM " + std::to_string(i)}});
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, items);
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"ITEM 1"}}});
  struct {
    const char* limits;
    uintmax_t size;     // bytes
    bool whole_report;  // else the limit cuts the report: none is left
  } kCases[] = {
      {"-f 50", 50 * 1024, true},
      {"-f 1", 1024, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.limits);
    fs::remove(dir_ / "error.log");
    Result r = Run(c.limits);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(fs::file_size(dir_ / "m206.ntx"), c.size);
    ASSERT_EQ(fs::exists(dir_ / "error.log"), c.whole_report);
    if (!c.whole_report) continue;
    const std::string log = ReadFile(dir_ / "error.log");
    EXPECT_EQ(log.rfind("----------------------------- Velmoran Error Log", 0), 0u);
    EXPECT_TRUE(Contains(log, "Description .......: Write error\r\n")) << log;
    EXPECT_TRUE(Contains(log, "System Code .......: 1011\r\n"));
    EXPECT_TRUE(Contains(log, "Involved File .....: m206.ntx\r\n"));
    EXPECT_TRUE(Contains(log, "Dos Error Code ....: 112\r\n"));
    EXPECT_LT(log.size(), c.size);
  }
}

// A large item master (41 MB) under address-space limits a little above what
// the program needs for tiny tables: at each the whole check runs and leaves
// the same index as without a limit. The mapping of the tables is refused at
// all of them, and, taken one at a time, the separator copy of the index, the
// batches of seeks answered ahead and the growth of the page cache somewhere
// in this range. A description that is a memo is not
// forecast: its seeks are all made one by one, and the separator copy is
// asked for by the first of them.
TEST_F(LimitsTest, AnAddressSpaceLimitLeavesTheCheckWhole) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  MakeItemMaster(dir_);
  const int floor_kib = SmallestLimitForTinyTables(dir_ / "tiny");
  std::string index;
  struct {
    char type;
    std::vector<int> above;  // KiB over the tiny tables' limit
  } kCases[] = {{'C', {1024, 2048, 3072}}, {'M', {1024, 2048}}};
  for (const auto& c : kCases) {
    const char type = c.type;
    SCOPED_TRACE(std::string("DESCRICAO of type ") + type);
    if (type == 'C') {
      MakePriceTable(dir_);
    } else {
      std::vector<RecordSpec> prices;
      for (uint32_t i = 0; i < kPrices; ++i) prices.push_back({{Price(i)}});
      MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'M', 10}}, prices);
    }
    if (index.empty()) {
      Result plain = Run("");
      ASSERT_EQ(plain.code, 0) << plain.err;
      index = ReadFile(dir_ / "m206.ntx");
    }
    for (int above : c.above) {
      const int limit = floor_kib + above;
      SCOPED_TRACE("ulimit -v " + std::to_string(limit));
      fs::remove(dir_ / "m206.ntx");
      Result r = Run("-v " + std::to_string(limit));
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(fs::exists(dir_ / "error.log"));
      EXPECT_TRUE(ReadFile(dir_ / "m206.ntx") == index) << "the index differs";
    }
  }
}

// An item master of 60,000,000 records (a sparse file) needs a sort buffer of
// at least 2 x 7,746 sort records: just above what the rest of the run
// takes, the buffer is refused even at that size, and the run ends with the
// unrecoverable error whose text goes to error.log. The file-size limit ends
// every run that got its buffer at its first sort run.
TEST_F(LimitsTest, ASortBufferRefusedEndsTheRunWithItsTextInTheReport) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  MakeLargeTable(
      dir_ / "m206.dbf", "C030", 60000000, [](uint32_t) { return std::string(); },
      [](uint32_t) { return false; }, true);
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {});
  const int floor_kib = SmallestLimitForTinyTables(dir_ / "tiny");
  const std::string kText = "Not enough memory for the index sort buffer";
  // The buffer is 681,648 bytes: steps of 128 KiB cannot pass over it.
  bool refused = false;
  for (int limit = floor_kib; limit < floor_kib + 8192 && !refused; limit += 128) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    fs::remove(dir_ / "error.log");
    Result r = Run("-f 1 -v " + std::to_string(limit));
    ASSERT_EQ(r.signal, 0);
    ASSERT_EQ(r.code, 1) << r.err;
    const std::string log = ReadFile(dir_ / "error.log");
    // A report: the buffer was granted, and the sort file met the limit.
    ASSERT_FALSE(Contains(log, "Velmoran Error Log")) << "the buffer was never refused";
    if (log.empty()) continue;  // too little memory for what comes before
    refused = true;
    EXPECT_EQ(log, kText);
    EXPECT_TRUE(Contains(r.err, "\r\nUnrecoverable error 9006: " + kText + "\r\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Called from MAIN(34)\r\n")) << r.err;
  }
  EXPECT_TRUE(refused) << "no limit reached the sort buffer";
}

// From the smallest limit that runs tiny tables upward, in steps finer than
// what the check's memory comes in, the million-item check either runs whole
// or ends with the named error of memory refused: never by a signal or in the
// abnormal termination, whatever was refused last (the report itself, too).
TEST_F(LimitsTest, AtEveryAddressSpaceLimitTheRunPassesOrNamesTheMemoryRefused) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  MakeItemMaster(dir_);
  MakePriceTable(dir_);
  const int floor_kib = SmallestLimitForTinyTables(dir_ / "tiny");
  int passed = 0, refused = 0;
  for (int limit = floor_kib; limit <= floor_kib + 1536; limit += 128) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    fs::remove(dir_ / "error.log");
    Result r = Run("-v " + std::to_string(limit));
    ASSERT_EQ(r.signal, 0);
    EXPECT_FALSE(Contains(r.err, "Abnormal program termination")) << r.err;
    if (r.code == 0) {
      ++passed;
      EXPECT_EQ(r.err, "");
      continue;
    }
    ASSERT_EQ(r.code, 1) << r.err;
    ++refused;
    EXPECT_EQ(r.err.rfind("\r\nUnrecoverable error 9006: Not enough memory", 0), 0u) << r.err;
  }
  // The range reaches from where the run is refused to where it passes.
  EXPECT_GT(refused, 0);
  EXPECT_GT(passed, 0);
}

// Below the smallest limit that runs tiny tables lies the start itself: the
// system's loader, and under it the run's own first steps (the handlers, the
// alternate signal stack, the C++ library's first throw). In steps of 4 KiB
// from where the loader gives up: once the program's own code runs, every
// limit ends by the program's own hand (a normal run, the named error of
// memory refused, or the abnormal termination with its line), never by a
// signal or the C++ library's own abort.
TEST_F(LimitsTest, JustAboveWhereTheLoaderGivesUpTheRunEndsByItsOwnHandler) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"A"}}});
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"A"}}});
  const int floor_kib = SmallestLimitForTinyTables(dir_ / "tiny");
  int loader = 0, own = 0;  // runs that ended before the program's code, and in it
  int highest_loader = 0, lowest_own = 0;
  for (int limit = floor_kib - 512; limit <= floor_kib + 64; limit += 4) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    fs::remove(dir_ / "error.log");
    Result r = Run("-v " + std::to_string(limit));
    // The loader reports what it could not load, or faults setting up the
    // first thread with nothing of the program's written (its texts end in
    // CR LF; the shell's own line on the fault does not): no code of the
    // program has run.
    if (r.code == 127 || (r.signal == SIGSEGV && !Contains(r.err, "\r\n"))) {
      ++loader;
      highest_loader = limit;
      continue;
    }
    if (own++ == 0) lowest_own = limit;
    EXPECT_EQ(r.signal, 0) << r.err;
    if (r.code == 3) {
      EXPECT_EQ(r.err, "\r\nAbnormal program termination\r\n");
    } else if (r.code == 1) {
      EXPECT_EQ(r.err.rfind("\r\nUnrecoverable error 9006: Not enough memory", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
    }
  }
  // The sweep reaches from the loader into the run, and the loader's
  // failures all lie below the program's first run.
  EXPECT_GT(loader, 0);
  EXPECT_GT(own, 0);
  EXPECT_LT(highest_loader, lowest_own);
}

// Limits other than memory, on tiny tables: too few descriptors for the
// files of the run, a small stack, no file size at all. Each ends as a normal
// run or with the failure of the file it could not have, never by a signal,
// and neither table is written. Fewer than 4 descriptors leave the system's
// loader unable to load the program's libraries, before any of its code runs.
TEST_F(LimitsTest, OtherLimitsEndTheRunWithTheFailureTheyCause) {
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"A"}}, {{"B"}}});
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"A"}}, {{"C"}}});
  const std::string items = ReadFile(dir_ / "m206.dbf");
  const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
  Result clean = Run("");
  ASSERT_EQ(clean.code, 0) << clean.err;
  const std::string index = ReadFile(dir_ / "m206.ntx");
  enum Index { kNone, kEmpty, kWhole };
  struct {
    const char* limits;
    int code;
    Index index;  // m206.ntx after the run
    bool log;     // an error.log
  } kCases[] = {
      // The standard descriptors and the error output's copy take 4: the
      // index file is refused (a create error).
      {"-n 4", 1, kNone, false},
      {"-n 5", 1, kNone, false},
      // The index is built, the price table's open is refused, and no
      // descriptor is left for error.log.
      {"-n 6", 1, kWhole, false},
      {"-n 8", 0, kWhole, false},
      {"-n 10", 0, kWhole, false},
      {"-s 64", 0, kWhole, false},
      {"-s 256", 0, kWhole, false},
      // The index file's first write fails, as does error.log's: the
      // report is not put under the name.
      {"-f 0", 1, kEmpty, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.limits);
    // The sanitizers' runtime holds descriptors of its own.
    if (kSanitized && std::string(c.limits).starts_with("-n")) continue;
    fs::remove(dir_ / "m206.ntx");
    fs::remove(dir_ / "error.log");
    Result r = Run(c.limits);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(fs::exists(dir_ / "m206.ntx"), c.index != kNone);
    if (c.index == kEmpty) {
      EXPECT_EQ(fs::file_size(dir_ / "m206.ntx"), 0u);
    } else if (c.index == kWhole) {
      EXPECT_TRUE(ReadFile(dir_ / "m206.ntx") == index);
    }
    EXPECT_EQ(fs::exists(dir_ / "error.log"), c.log);
    EXPECT_TRUE(ReadFile(dir_ / "m206.dbf") == items);
    EXPECT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices);
  }
}

}  // namespace
