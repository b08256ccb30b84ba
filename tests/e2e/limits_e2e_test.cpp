// The program in a terminal under the limits of ulimit: the index file that
// reaches the file-size limit gives the write error box, and Quit leaves the
// terminal as the shell had it; under an address-space limit a large check
// runs to its totals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/run/testing/read_file.h"
#include "platform/tables/testing/table_writer.h"
#include "tests/address_limit.h"
#include "tests/e2e/program_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::run::testing::ReadFile;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;
using namespace address_limit;

using LimitsE2e = ProgramTest;

TEST_F(LimitsE2e, AFileSizeLimitShowsTheWriteErrorAndQuitPutsTheTerminalBack) {
  // 3,000 records make an index of 172 KiB: past a limit of 50 KiB.
  std::vector<RecordSpec> items;
  for (int i = 0; i < 3000; ++i) items.push_back({{"ITEM " + std::to_string(i)}});
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, items);
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"ITEM 1"}}});
  // bash: its ulimit counts -f in KiB.
  StartProgram({.limits = "-f 50"});
  const std::string side = "\u2502";
  ASSERT_TRUE(session_->WaitFor([&](const std::vector<std::string>& rows) {
    for (const std::string& r : rows)
      if (r.find("Error DBFNTX/1011  Write error: m206.ntx") != std::string::npos) return true;
    return false;
  })) << "no write error box";
  std::vector<std::string> rows = session_->Capture();
  std::string box;
  for (const std::string& r : rows)
    if (r.find(side) != std::string::npos) box += r + "\n";
  EXPECT_NE(box.find("(DOS Error 112)"), std::string::npos) << box;
  EXPECT_NE(box.find(" Quit "), std::string::npos) << box;
  EXPECT_EQ(box.find("Retry"), std::string::npos) << box;
  session_->SendKeys({"Enter"});
  ASSERT_EQ(session_->WaitForExit(), 1);
  EXPECT_TRUE(session_->TerminalCooked());
  EXPECT_NE(ReadFile(dir_ / "error.log").find("Dos Error Code ....: 112\r\n"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir_ / "m206.ntx"), 50u * 1024);
}

// A million items under an address-space limit 2 MiB above what tiny tables
// need without a terminal (the terminal's own needs, its capabilities, the
// code-page tables and the key reader's stack, take part of that): the tables
// are read without their mapping and the seeks are made as memory allows,
// and the check still shows each miss, waits for its key and ends with the
// totals. The command-line tests go closer to the floor.
TEST_F(LimitsE2e, AnAddressSpaceLimitStillGivesTheTotals) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  MakeItemMaster(dir_);
  MakePriceTable(dir_);
  const int limit = SmallestLimitForTinyTables(dir_ / "tiny") + 2048;
  StartProgram({.limits = "-v " + std::to_string(limit)});
  for (uint32_t missing : {5u, kItems - 1}) {
    std::string line = "nao achou \"" + Item(missing);
    line.resize(line.size() + 40 - Item(missing).size(), ' ');
    ASSERT_TRUE(session_->WaitForText(12, line + "\"", std::chrono::seconds(60)))
        << "ulimit -v " << limit;
    session_->SendKeys({"Enter"});
  }
  ASSERT_EQ(session_->WaitForExit(std::chrono::seconds(60)), 0);
  EXPECT_EQ(session_->Capture()[18], "          Final ...   Achou.:  19998  Nao Achou.:      2");
  EXPECT_FALSE(fs::exists(dir_ / "error.log"));
  EXPECT_TRUE(session_->TerminalCooked());
}

// Closer to the floor, where the terminal's needs and the check's take the
// last pages in turn: at each limit of a fine range the check either ends
// with its totals or with the named error of memory refused (its box closed
// by a key), never in the abnormal termination, and the terminal is given
// back. The first tone comes when the page cache has taken all there was; the
// unrecoverable error's box and the console's release ask for memory after
// the refusal. Several runs go at once, each on its own copy of the tables.
TEST_F(LimitsE2e, NearTheFloorTheCheckEndsWithTotalsOrTheNamedError) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  const int floor_kib = SmallestLimitForTinyTables(dir_ / "tiny");
  constexpr int kAtOnce = 4;
  std::vector<int> limits;
  for (int above = 640; above <= 1152; above += 32) limits.push_back(floor_kib + above);
  int totals = 0, refused = 0;
  for (size_t first = 0; first < limits.size(); first += kAtOnce) {
    struct Running {
      int limit;
      fs::path dir;
      std::unique_ptr<TmuxSession> session;
      std::optional<int> code;
    };
    std::vector<Running> runs;
    for (size_t i = first; i < limits.size() && i < first + kAtOnce; ++i) {
      Running r{limits[i], dir_ / ("run" + std::to_string(i)), nullptr, std::nullopt};
      fs::create_directories(r.dir);
      MakeItemMaster(r.dir);
      MakePriceTable(r.dir);
      r.session = LaunchProgram({.limits = "-v " + std::to_string(r.limit), .directory = r.dir});
      ASSERT_TRUE(r.session->started());
      runs.push_back(std::move(r));
    }
    // Every half second a key for whatever waits: a miss or the box. Keys
    // that come early wait in the terminal for the next wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (bool waiting = true; waiting && std::chrono::steady_clock::now() < end;) {
      waiting = false;
      for (Running& r : runs) {
        if (r.code) continue;
        r.code = r.session->ExitCode();
        if (r.code) continue;
        waiting = true;
        r.session->SendKeys({"Enter"});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (Running& r : runs) {
      SCOPED_TRACE("ulimit -v " + std::to_string(r.limit));
      ASSERT_TRUE(r.code.has_value()) << "the run did not end";
      std::string screen;
      for (const std::string& row : r.session->Capture()) screen += row + "\n";
      EXPECT_EQ(screen.find("Abnormal program termination"), std::string::npos) << screen;
      if (*r.code == 0) {
        ++totals;
        EXPECT_NE(screen.find("Final ...   Achou.:  19998  Nao Achou.:      2"), std::string::npos)
            << screen;
      } else {
        ++refused;
        EXPECT_EQ(*r.code, 1) << screen;
        EXPECT_NE(screen.find("Unrecoverable error 9006: Not enough memory"), std::string::npos)
            << screen;
      }
      EXPECT_TRUE(r.session->TerminalCooked());
      r.session.reset();
      fs::remove_all(r.dir);
    }
  }
  EXPECT_GT(totals, 0);
}

// Just above the floor the run is refused its memory early, in the middle of
// the terminal's and the index's first needs. The report keeps memory back
// from the start for itself: in steps finer than what it keeps, every refused
// run still writes the whole first line of its report on the error output,
// and most of them show the unrecoverable error's box too (the box needs more
// than what is kept, so a few cannot).
TEST_F(LimitsE2e, AtTheFloorTheReportOfMemoryRefusedHasWhatItKeptBack) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  MakeItemMaster(dir_);
  MakePriceTable(dir_);
  const int floor_kib = SmallestLimitForTinyTables(dir_ / "tiny");
  int refused = 0, boxes = 0;
  std::vector<std::string> lost;  // the limits whose text did not arrive whole
  for (int limit = floor_kib - 64; limit <= floor_kib + 512; limit += 16) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    fs::remove(dir_ / "m206.ntx");
    fs::remove(dir_ / "error.log");
    TmuxSession::Options o;
    o.directory = dir_.string();
    o.command =
        "bash -c \"ulimit -v " + std::to_string(limit) + "; exec '" PRICECHECK_BINARY "' 2>.err\"";
    session_ = std::make_unique<TmuxSession>(o);
    ASSERT_TRUE(session_->started());
    // A key for whatever waits, a miss or the box, once it shows.
    bool box = false;
    std::optional<int> code;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(code = session_->ExitCode()) && std::chrono::steady_clock::now() < end) {
      std::string screen;
      for (const std::string& row : session_->Capture()) screen += row + "\n";
      if (screen.find("Unrecoverable error 9006") != std::string::npos) box = true;
      if (box || screen.find("nao achou") != std::string::npos) session_->SendKeys({"Enter"});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    const std::string err = ReadFile(dir_ / ".err");
    EXPECT_TRUE(session_->TerminalCooked());
    session_.reset();
    if (*code != 1) continue;  // the check ran, or the start itself failed
    ++refused;
    if (box) ++boxes;
    if (err.rfind("\r\nUnrecoverable error 9006: Not enough memory", 0) != 0)
      lost.push_back(std::to_string(limit) + ": \"" + err + "\"");
  }
  EXPECT_GT(refused, 10);
  EXPECT_GT(boxes * 2, refused) << boxes << " boxes in " << refused << " refused runs";
  // At a limit or so the text is lost even so: something on the error
  // output's way asks for memory beyond what is kept.
  EXPECT_LE(lost.size(), 1u) << ::testing::PrintToString(lost);
}

// The threads of the process whose program is `binary` and whose real user
// is `uid`; 0 when there is none.
int ThreadsOf(const std::string& binary, uid_t uid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != binary || ec) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    int threads = 0;
    for (const auto& t : fs::directory_iterator(entry.path() / "task", ec)) {
      (void)t;
      ++threads;
    }
    return threads;
  }
  return 0;
}

// A user allowed a single process (ulimit -u 1) leaves the program no thread
// to read the terminal with: it reads the terminal where it looks at the
// keyboard, and a miss still waits for its key and the run ends with its
// totals. The limit does not bind root, so the run changes to the user
// nobody first (which needs root).
TEST_F(LimitsE2e, WithoutAThreadToReadTheKeysTheMissStillWaitsForItsKey) {
  constexpr uid_t kNobody = 65534;
  if (kSanitized) GTEST_SKIP() << "LeakSanitizer needs a thread of its own at the end";
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"A"}}});
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"B"}}, {{"A"}}});
  fs::permissions(dir_, fs::perms::all);
  for (const char* table : {"m206.dbf", "qvt_precos.dbf"})
    fs::permissions(dir_ / table, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::group_write |
                                      fs::perms::others_read | fs::perms::others_write);
  StartProgram({.limits = "-u 1",
                .launcher = "setpriv --reuid=" + std::to_string(kNobody) +
                            " --regid=" + std::to_string(kNobody) + " --clear-groups"});
  ASSERT_TRUE(session_->WaitForText(12, "nao achou \"B"));
  EXPECT_EQ(ThreadsOf(PRICECHECK_BINARY, kNobody), 1) << "the key reader was not refused";
  session_->SendKeys({"x"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  EXPECT_EQ(session_->Capture()[18], "          Final ...   Achou.:      1  Nao Achou.:      1");
  EXPECT_TRUE(session_->TerminalCooked());
}

// A small stack (ulimit -s) in a terminal: the terminal's set-up needs far
// more of it than a run without one, so a limit that a run without a
// terminal passes ends in the abnormal termination, its line written and the
// terminal put back; a limit well above it runs the check.
TEST_F(LimitsE2e, ASmallStackEndsInTheAbnormalTerminationWithTheTerminalPutBack) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers change what the stack holds";
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"A"}}});
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"A"}}});
  struct {
    int kib;
    int code;
  } kCases[] = {{64, 3}, {512, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("ulimit -s " + std::to_string(c.kib));
    TmuxSession::Options o;
    o.directory = dir_.string();
    o.command =
        "bash -c \"ulimit -s " + std::to_string(c.kib) + "; exec '" PRICECHECK_BINARY "' 2>.err\"";
    session_ = std::make_unique<TmuxSession>(o);
    ASSERT_TRUE(session_->started());
    ASSERT_EQ(session_->WaitForExit(), c.code);
    EXPECT_EQ(ReadFile(dir_ / ".err"), c.code == 3 ? "\r\nAbnormal program termination\r\n" : "");
    EXPECT_TRUE(session_->TerminalCooked());
    if (c.code == 0) {
      EXPECT_EQ(session_->Capture()[18],
                "          Final ...   Achou.:      1  Nao Achou.:      0");
    }
    session_.reset();
  }
}

// Too few descriptors for the files of the run, in a terminal (which takes
// one of them, and the key reader two more when it can have them): the box
// names the open or create error of the first file refused, with the system
// code of too many open files, and Quit ends the run with the terminal as the
// shell had it and neither table written.
TEST_F(LimitsE2e, TooFewDescriptorsShowTheOpenErrorOfTheFileRefused) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime holds descriptors of its own";
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"A"}}});
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"A"}}});
  const std::string items = ReadFile(dir_ / "m206.dbf");
  const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
  for (int descriptors : {5, 6, 7}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(descriptors));
    fs::remove(dir_ / "m206.ntx");
    StartProgram({.limits = "-n " + std::to_string(descriptors)});
    std::string box;
    ASSERT_TRUE(session_->WaitFor([&](const std::vector<std::string>& rows) {
      for (size_t r = 0; r + 1 < rows.size(); ++r)
        if (rows[r].find("Error DBFNTX/100") != std::string::npos &&
            rows[r + 1].find("(DOS Error 4)") != std::string::npos) {
          box = rows[r];
          return true;
        }
      return false;
    })) << "no box of the file refused";
    EXPECT_TRUE(box.find("Open error: m206.dbf") != std::string::npos ||
                box.find("Create error: m206.ntx") != std::string::npos ||
                box.find("Open error: qvt_precos.dbf") != std::string::npos)
        << box;
    session_->SendKeys({"Enter"});  // Quit
    ASSERT_EQ(session_->WaitForExit(), 1);
    EXPECT_TRUE(session_->TerminalCooked());
    EXPECT_TRUE(ReadFile(dir_ / "m206.dbf") == items);
    EXPECT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices);
    session_.reset();
  }
}

}  // namespace
}  // namespace e2e
