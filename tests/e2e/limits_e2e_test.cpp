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
#include <sstream>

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

// A million items under an address-space limit 3 MiB above what tiny tables
// need without a terminal (the terminal's own needs, its capabilities, the
// code-page tables and the key reader's stack, take part of that): the tables
// are read without their mapping and the seeks are made as memory allows,
// and the check still shows each miss, waits for its key and ends with the
// totals. The command-line tests go closer to the floor.
TEST_F(LimitsE2e, AnAddressSpaceLimitStillGivesTheTotals) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  MakeItemMaster(dir_);
  MakePriceTable(dir_);
  const int limit = SmallestLimitForTinyTables(dir_ / "tiny") + 3072;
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

}  // namespace
}  // namespace e2e
