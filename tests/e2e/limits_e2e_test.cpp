// The program in a terminal under the limits of ulimit: the index file that
// reaches the file-size limit gives the write error box, and Quit leaves the
// terminal as the shell had it; under an address-space limit a large check
// runs to its totals.
#include <gtest/gtest.h>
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
#include "tests/e2e/tmux_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::run::testing::ReadFile;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;
using namespace address_limit;

class LimitsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/limits-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    session_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(LimitsE2e, AFileSizeLimitShowsTheWriteErrorAndQuitPutsTheTerminalBack) {
  // 3,000 records make an index of 172 KiB: past a limit of 50 KiB.
  std::vector<RecordSpec> items;
  for (int i = 0; i < 3000; ++i) items.push_back({{"ITEM " + std::to_string(i)}});
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, items);
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"ITEM 1"}}});
  TmuxSession::Options o;
  o.directory = dir_.string();
  // bash: its ulimit counts -f in KiB.
  o.command = "bash -c \"ulimit -f 50; exec '" PRICECHECK_BINARY "'\"";
  session_ = std::make_unique<TmuxSession>(o);
  ASSERT_TRUE(session_->started());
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
  TmuxSession::Options o;
  o.directory = dir_.string();
  o.command = "bash -c \"ulimit -v " + std::to_string(limit) + "; exec '" PRICECHECK_BINARY "'\"";
  session_ = std::make_unique<TmuxSession>(o);
  ASSERT_TRUE(session_->started());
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
      TmuxSession::Options o;
      o.directory = r.dir.string();
      o.command = "bash -c \"ulimit -v " + std::to_string(r.limit) + "; exec '" PRICECHECK_BINARY
                  "'\"";
      r.session = std::make_unique<TmuxSession>(o);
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

}  // namespace
}  // namespace e2e
