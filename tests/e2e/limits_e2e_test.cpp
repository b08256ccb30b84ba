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

#include "platform/tables/testing/table_writer.h"
#include "tests/e2e/tmux_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::tables::testing::MakeLargeTable;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// AddressSanitizer reserves terabytes of address space at start: it cannot
// run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The smallest address-space limit, in KiB (to 32), under which the program
// runs the check on a pair of tiny tables in `dir`, without a terminal: what
// the program itself, its libraries and its screen take.
int SmallestLimitForTinyTables(const fs::path& dir) {
  fs::create_directories(dir);
  MakeTable(dir.string(), "m206", {{"C030", 'C', 40}}, {{{"A"}}});
  MakeTable(dir.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"A"}}});
  int low = 1024, high = 256 * 1024;  // fails, runs
  while (high - low > 32) {
    const int mid = (low + high) / 2;
    const std::string cmd = "cd '" + dir.string() + "' && bash -c 'ulimit -v " +
                            std::to_string(mid) + "; exec \"$0\" //GT:nul //NOALERT' '" +
                            PRICECHECK_BINARY "' </dev/null >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? high : low) = mid;
  }
  fs::remove_all(dir);
  return high;
}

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

// A million items under an address-space limit a little above what tiny
// tables need: the tables are read without their mapping and the seeks are
// made as memory allows, and the check still shows each miss, waits for its
// key and ends with the totals.
TEST_F(LimitsE2e, AnAddressSpaceLimitStillGivesTheTotals) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  constexpr uint32_t kItems = 1000000, kPrices = 20000;
  auto item = [](uint32_t i) {
    char key[16];
    std::snprintf(key, sizeof key, "ITEM %07u", static_cast<unsigned>(uint64_t{i} * 7919 % kItems));
    return std::string(key);
  };
  // The two misses: descriptions that only deleted items hold.
  MakeLargeTable(dir_ / "m206.dbf", "C030", kItems, item,
                 [](uint32_t i) { return i == 5 || i == kItems - 1; });
  MakeLargeTable(
      dir_ / "qvt_precos.dbf", "DESCRICAO", kPrices,
      [&](uint32_t i) {
        if (i == 100) return item(5);
        if (i == kPrices - 1) return item(kItems - 1);
        return item(static_cast<uint32_t>(uint64_t{i} * 31337 % kItems));
      },
      [](uint32_t) { return false; });
  const int limit = SmallestLimitForTinyTables(dir_ / "tiny") + 1024;
  TmuxSession::Options o;
  o.directory = dir_.string();
  o.command = "bash -c \"ulimit -v " + std::to_string(limit) + "; exec '" PRICECHECK_BINARY "'\"";
  session_ = std::make_unique<TmuxSession>(o);
  ASSERT_TRUE(session_->started());
  for (uint32_t missing : {5u, kItems - 1}) {
    std::string line = "nao achou \"" + item(missing);
    line.resize(line.size() + 40 - item(missing).size(), ' ');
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
