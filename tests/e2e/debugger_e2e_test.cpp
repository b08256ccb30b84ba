// The debugger in the real program, in a real terminal: asked for with Alt+D
// at a miss, shown at line 61, going on, a breakpoint, a cancel.
//
// The sample tables miss three descriptions: "SAL REFINADO 1KG" (record 3),
// "oleo de soja 900ml" (record 5) and "MANTEIGA COM SAL 200G" (record 9);
// the found ones are records 1, 2, 4, 7, 8 and 10 (record 6 is deleted).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstMiss = "nao achou \"SAL REFINADO 1KG ";
constexpr const char* kSecondMiss = "nao achou \"oleo de soja 900ml ";
constexpr const char* kThirdMiss = "nao achou \"MANTEIGA COM SAL 200G ";

bool HasRow(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

// Every cell's glyph and colours, and the cursor, as one text to compare.
std::string Cells(e2e::TmuxSession& s) {
  std::string all;
  for (const auto& row : s.CaptureStyled()) {
    for (const e2e::StyledCell& c : row)
      all += c.glyph + "/" + std::to_string(e2e::ConsoleColour(c)) + " ";
    all += "\n";
  }
  e2e::Cursor cursor = s.ReadCursor();
  all += std::to_string(cursor.row) + "," + std::to_string(cursor.col) +
         (cursor.visible ? " shown" : " hidden");
  return all;
}

class DebuggerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pricecheck-debugger-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* t : {"m206.dbf", "qvt_precos.dbf"})
      fs::copy_file(fs::path(PRICECHECK_SAMPLES) / t, dir_ / t);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<e2e::TmuxSession> Start() {
    e2e::TmuxSession::Options o;
    o.command = "'" PRICECHECK_BINARY "'";
    o.directory = dir_.string();
    auto s = std::make_unique<e2e::TmuxSession>(o);
    EXPECT_TRUE(s->started());
    return s;
  }

  // Runs on to the wait at the third miss.
  static void ToThirdMiss(e2e::TmuxSession& s) {
    ASSERT_TRUE(s.WaitForText(12, kFirstMiss));
    s.SendKeys({"Enter"});
    ASSERT_TRUE(s.WaitForText(12, kSecondMiss));
    s.SendKeys({"Enter"});
    ASSERT_TRUE(s.WaitForText(12, kThirdMiss));
  }

  // Alt+D at the wait of a miss, then another key: the debugger at line 61.
  static void AskAtMiss(e2e::TmuxSession& s) {
    s.SendKeys({"M-d"});
    s.SendKeys({"Enter"});
    ASSERT_TRUE(s.WaitForText(0, " Debugger   MAIN (61)   check.cpp"));
  }

  fs::path dir_;
};

TEST_F(DebuggerE2e, GoingOnEndsTheRunAsWithoutIt) {
  std::string plain_screen;
  std::optional<int> plain_code;
  {
    auto s = Start();
    ToThirdMiss(*s);
    s->SendKeys({"Enter"});
    plain_code = s->WaitForExit();
    plain_screen = Cells(*s);
  }
  ASSERT_EQ(plain_code, 0);
  EXPECT_NE(plain_screen.find("F/7 i/7 n/7 a/7 l/7"), std::string::npos);

  auto s = Start();
  ToThirdMiss(*s);
  AskAtMiss(*s);
  std::vector<std::string> rows = s->Capture();
  // Line 61 has not run yet: two misses counted, not three.
  EXPECT_TRUE(HasRow(rows, " >  61  W_NAO_ACHOU++"));
  EXPECT_TRUE(HasRow(rows, "  W_NAO_ACHOU  N  2"));
  EXPECT_TRUE(HasRow(rows, "  W_ACHOU      N  5"));
  EXPECT_TRUE(HasRow(rows, "  WDESCRICAO   C  \"MANTEIGA COM SAL 200G "));
  EXPECT_TRUE(HasRow(rows, " > 1  IT "));
  EXPECT_TRUE(HasRow(rows, "   2  PR          Recno       9  EOF .F.  Order none"));
  s->SendKeys({"g"});
  EXPECT_EQ(s->WaitForExit(), plain_code);
  // The screen given back cell for cell: the run's last screen, totals and
  // cursor included, is the one of the run without the debugger.
  EXPECT_EQ(Cells(*s), plain_screen);
  EXPECT_TRUE(HasRow(s->Capture(), "Final ...   Achou.:      6  Nao Achou.:      3"));
}

TEST_F(DebuggerE2e, BreakpointStopsAtTheNextFoundRecord) {
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(12, kFirstMiss));
  AskAtMiss(*s);
  // From 61 up to 56 (60, 59, 58, 56), and a breakpoint there.
  s->SendKeys({"Up", "Up", "Up", "Up", "b"});
  ASSERT_TRUE(s->WaitFor([](const auto& rows) { return HasRow(rows, "*   56  W_ACHOU++"); }));
  s->SendKeys({"g"});
  // Record 4 is found: the run stops before its count grows.
  ASSERT_TRUE(s->WaitForText(0, " Debugger   MAIN (56)   check.cpp"));
  std::vector<std::string> rows = s->Capture();
  EXPECT_TRUE(HasRow(rows, "*>  56  W_ACHOU++"));
  EXPECT_TRUE(HasRow(rows, "  W_ACHOU      N  2"));
  EXPECT_TRUE(HasRow(rows, "  W_NAO_ACHOU  N  1"));
  EXPECT_TRUE(HasRow(rows, "  WDESCRICAO   C  \"ARROZ AGULHINHA TIPO 1 5KG "));
  EXPECT_TRUE(HasRow(rows, "   2  PR          Recno       4  EOF .F.  Order none"));

  // Going on leaves the breakpoint standing: the next miss waits on the
  // program's screen, and the next found record stops the run again.
  s->SendKeys({"g"});
  ASSERT_TRUE(s->WaitForText(12, kSecondMiss));
  EXPECT_FALSE(HasRow(s->Capture(), "Debugger"));
  s->SendKeys({"Enter"});
  ASSERT_TRUE(s->WaitForText(0, " Debugger   MAIN (56)   check.cpp"));
  ASSERT_TRUE(s->WaitFor([](const auto& rows) { return HasRow(rows, "  W_ACHOU      N  3"); }));
  s->SendKeys({"M-c"});
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_TRUE(HasRow(s->Capture(), "Cancelled at: MAIN (56)"));
}

TEST_F(DebuggerE2e, CancelInsideTheDebugger) {
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(12, kFirstMiss));
  AskAtMiss(*s);
  s->SendKeys({"M-c"});
  EXPECT_EQ(s->WaitForExit(), 0);
  std::vector<std::string> rows = s->Capture();
  ASSERT_GE(rows.size(), 19u);
  // The program's screen is back, with the cancel text below the miss line.
  EXPECT_EQ(rows[0], "");
  EXPECT_NE(rows[10].find("Espere, Indexando m206..."), std::string::npos);
  EXPECT_NE(rows[12].find(kFirstMiss), std::string::npos);
  EXPECT_EQ(rows[13], "Cancelled at: MAIN (61)");
  EXPECT_EQ(rows[18], "");
}

}  // namespace
