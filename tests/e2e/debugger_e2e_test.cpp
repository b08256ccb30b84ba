// The debugger in the real program, in a real terminal: asked for with Alt+D
// at a miss, shown at line 61, going on, a breakpoint, a cancel.
//
// The sample tables miss three descriptions: "SAL REFINADO 1KG" (record 3),
// "oleo de soja 900ml" (record 5) and "MANTEIGA COM SAL 200G" (record 9);
// the found ones are records 1, 2, 4, 7, 8 and 10 (record 6 is deleted). The
// item master has 10 records: a miss leaves it at end of file, on record 11.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tables/testing/table_writer.h"
#include "tests/e2e/program_test.h"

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

// Every cell's glyph and colour, and the cursor, as one text to compare: a
// row's glyphs, then its colours as runs ("7x80").
std::string Cells(e2e::TmuxSession& s) {
  std::string all;
  for (const auto& row : s.CaptureStyled()) {
    std::string glyphs, colours;
    int run_colour = -1, run_length = 0;
    auto flush = [&] {
      if (run_length > 0)
        colours += " " + std::to_string(run_colour) + "x" + std::to_string(run_length);
    };
    for (const e2e::StyledCell& c : row) {
      glyphs += c.glyph;
      int colour = e2e::ConsoleColour(c);
      if (colour != run_colour) {
        flush();
        run_colour = colour;
        run_length = 0;
      }
      ++run_length;
    }
    flush();
    all += glyphs + " |" + colours + "\n";
  }
  e2e::Cursor cursor = s.ReadCursor();
  all += std::to_string(cursor.row) + "," + std::to_string(cursor.col) +
         (cursor.visible ? " shown" : " hidden");
  return all;
}

class DebuggerE2e : public e2e::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    CopySampleTables();
  }

  std::unique_ptr<e2e::TmuxSession> Start() {
    auto s = LaunchProgram({});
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
};

// The program's screen at each miss's wait and at the end, cell for cell
// with the cursor, is the same with the debugger as without it.
TEST_F(DebuggerE2e, GoingOnGivesTheScreenBack) {
  std::string plain_first, plain_second, plain_end;
  std::optional<int> plain_code;
  {
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(12, kFirstMiss));
    plain_first = Cells(*s);
    s->SendKeys({"Enter"});
    ASSERT_TRUE(s->WaitForText(12, kSecondMiss));
    plain_second = Cells(*s);
    s->SendKeys({"Enter"});
    ASSERT_TRUE(s->WaitForText(12, kThirdMiss));
    s->SendKeys({"Enter"});
    plain_code = s->WaitForExit();
    plain_end = Cells(*s);
  }
  ASSERT_EQ(plain_code, 0);
  ASSERT_NE(plain_second, plain_first);

  auto s = Start();
  ASSERT_TRUE(s->WaitForText(12, kFirstMiss));
  EXPECT_EQ(Cells(*s), plain_first);
  AskAtMiss(*s);
  std::vector<std::string> rows = s->Capture();
  // Line 61 has not run yet: the miss is not counted.
  EXPECT_TRUE(HasRow(rows, " >  61  W_NAO_ACHOU++"));
  EXPECT_TRUE(HasRow(rows, "  W_NAO_ACHOU  N  0"));
  EXPECT_TRUE(HasRow(rows, "  W_ACHOU      N  2"));
  EXPECT_TRUE(HasRow(rows, "  WDESCRICAO   C  \"SAL REFINADO 1KG "));
  EXPECT_TRUE(HasRow(rows, " > 1  IT          Recno      11  EOF .T.  Order 1: c030"));
  EXPECT_TRUE(HasRow(rows, "   2  PR          Recno       3  EOF .F.  Order none"));

  // A breakpoint on the wait's line 60: the next miss stops before its wait.
  s->SendKeys({"Up", "b"});
  ASSERT_TRUE(s->WaitFor([](const auto& now) { return HasRow(now, "*   60  INKEY (0)"); }));
  s->SendKeys({"g"});
  ASSERT_TRUE(s->WaitForText(0, " Debugger   MAIN (60)   check.cpp"));
  // Going on: the wait holds the run on the program's screen, given back.
  s->SendKeys({"g"});
  ASSERT_TRUE(s->WaitFor([](const auto& now) {
    return !now.empty() && now[0].empty() && now.size() > 12 &&
           now[12].find(kSecondMiss) != std::string::npos;
  }));
  EXPECT_EQ(Cells(*s), plain_second);

  // At the third miss the breakpoint stops the run again; cleared there, the
  // run goes on to its end as without the debugger.
  s->SendKeys({"Enter"});
  ASSERT_TRUE(s->WaitFor([](const auto& now) {
    return HasRow(now, " Debugger   MAIN (60)") && HasRow(now, "MANTEIGA COM SAL 200G");
  }));
  s->SendKeys({"b", "g"});
  ASSERT_TRUE(s->WaitFor([](const auto& now) {
    return !now.empty() && now[0].empty() && now.size() > 12 &&
           now[12].find(kThirdMiss) != std::string::npos;
  }));
  s->SendKeys({"Enter"});
  EXPECT_EQ(s->WaitForExit(), plain_code);
  EXPECT_EQ(Cells(*s), plain_end);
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
  ASSERT_TRUE(s->WaitFor([](const auto& now) { return HasRow(now, "  W_ACHOU      N  3"); }));
  s->SendKeys({"M-c"});
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_TRUE(HasRow(s->Capture(), "Cancelled at: MAIN (56)"));
}

// A memo DESCRICAO: the key cut from one longer than 40 characters is a
// character string, one of exactly 40 is the memo itself, and a shorter one
// filled with blanks is a character string again.
TEST_F(DebuggerE2e, TheKeyOfAMemoShowsItsType) {
  struct {
    std::string text;
    const char* type;
  } kCases[] = {
      {"MEMO DE DOZE", "C"},
      {"MEMO DE QUARENTA CARACTERES EXATAMENTE..", "M"},
      {"MEMO DE QUARENTA E CINCO CARACTERES, CORTADO!", "C"},
  };
  std::vector<platform::tables::testing::RecordSpec> prices;
  for (const auto& c : kCases) {
    ASSERT_TRUE(c.text.size() == 12 || c.text.size() == 40 || c.text.size() == 45);
    prices.push_back({{c.text}});
  }
  platform::tables::testing::MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}},
                                       {{{"NADA IGUAL"}}});
  platform::tables::testing::MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'M', 10}},
                                       prices);
  auto s = Start();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string shown = c.text.substr(0, 12);
    ASSERT_TRUE(s->WaitForText(12, "nao achou \"" + shown));
    AskAtMiss(*s);
    const std::string row = std::string("  WDESCRICAO   ") + c.type + "  \"" + shown;
    EXPECT_TRUE(s->WaitFor([&](const auto& now) { return HasRow(now, row); }));
    s->SendKeys({"g"});
  }
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_TRUE(HasRow(s->Capture(), "Final ...   Achou.:      0  Nao Achou.:      3"));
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
