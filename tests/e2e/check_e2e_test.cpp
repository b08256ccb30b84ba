// The whole check through the real program in a real terminal, on the sample
// tables the demo runs on and on a table with code-page-850 descriptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/tables/testing/table_writer.h"
#include "tests/e2e/program_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::tables::testing::MakeTable;

std::string MissText(std::string description) {
  description.resize(40, ' ');
  return "nao achou \"" + description + "\"";
}

class CheckE2e : public ProgramTest {
 protected:
  void Start() { StartProgram({.env = {{"LANG", "C.UTF-8"}}}); }
};

TEST_F(CheckE2e, SampleTablesGiveTheirMissesInRecordOrderAndTheTotals) {
  CopySampleTables();
  Start();
  // A description deleted in the item master, one that differs in case, one
  // that is not there; the one longer than 40 characters is found by its
  // first 40.
  const char* kMisses[] = {"SAL REFINADO 1KG", "oleo de soja 900ml", "MANTEIGA COM SAL 200G"};
  for (size_t i = 0; i < std::size(kMisses); ++i) {
    ASSERT_TRUE(session_->WaitForText(12, MissText(kMisses[i]))) << kMisses[i];
    auto key = std::chrono::steady_clock::now();
    session_->SendKeys({"Enter"});
    if (i + 1 < std::size(kMisses)) {
      ASSERT_TRUE(session_->WaitForText(12, MissText(kMisses[i + 1])));
      // The next miss's tone holds the run before its line shows.
      EXPECT_GE(std::chrono::steady_clock::now() - key, std::chrono::milliseconds(549));
    }
  }
  ASSERT_EQ(session_->WaitForExit(), 0);
  std::vector<std::string> rows = session_->Capture();
  EXPECT_EQ(rows[18], std::string(10, ' ') + "Final ...   Achou.:      6  Nao Achou.:      3");
  EXPECT_EQ(rows[12], std::string(10, ' ') + MissText("MANTEIGA COM SAL 200G"));
}

TEST_F(CheckE2e, CodePageBytesShowAsTheirCharacters) {
  // "PÃO FRANCÊS" and "AÇÚCAR" in code page 850.
  MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"A\x80\xe9" "CAR"}}});
  MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}},
            {{{"P\xc7O FRANC\xd2S"}}, {{"A\x80\xe9" "CAR"}}});
  Start();
  ASSERT_TRUE(session_->WaitForText(12, "nao achou \"PÃO FRANCÊS"));
  session_->SendKeys({"Enter"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  EXPECT_EQ(session_->Capture()[18],
            std::string(10, ' ') + "Final ...   Achou.:      1  Nao Achou.:      1");
}

TEST_F(CheckE2e, AFatalSignalIsAnAbnormalTermination) {
  CopySampleTables();
  StartProgram({.redirect = "2>'" + (dir_ / "err").string() + "'"});
  ASSERT_TRUE(session_->WaitForText(12, "nao achou"));
  session_->Signal("pricecheck", SIGSEGV);
  ASSERT_EQ(session_->WaitForExit(), 3);
  std::ifstream in(dir_ / "err", std::ios::binary);
  std::string err((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(err, "\r\nAbnormal program termination\r\n");
  EXPECT_TRUE(session_->TerminalCooked());
  EXPECT_TRUE(session_->ReadCursor().visible);
}

}  // namespace
}  // namespace e2e
