/*
 * Checks the debugger screen by painting Render's puts on a grid of the screen's size and reading
 * back its text and colours. FullScreen and EmptySectionsAndMessage check whole rows of sample
 * screens. SmallScreens checks MakeLayout's row counts, together with Paint's bounds checks and a
 * check that no row is put twice. Two further tests check ValueText and the scroll arithmetic
 * directly.
 */
#include "platform/console/debugger/debugger_view.h"

#include <gtest/gtest.h>

#include "src/module_name.h"

namespace platform::console::debugger {
namespace {

using run::Value;

// Cells still holding this byte were reached by no put, which FullScreen looks for.
constexpr char kUnpainted = '\x01';

struct Grid {
  std::vector<std::string> text;
  std::vector<std::vector<uint8_t>> colour;
};

// Paints the puts on a grid of the screen's size; fails the test on a put
// that reaches outside it.
Grid Paint(const std::vector<Put>& puts, int rows, int cols) {
  Grid g;
  g.text.assign(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), kUnpainted));
  g.colour.assign(static_cast<size_t>(rows), std::vector<uint8_t>(static_cast<size_t>(cols), 0));
  for (const Put& p : puts) {
    EXPECT_GE(p.row, 0);
    EXPECT_LT(p.row, rows);
    EXPECT_GE(p.col, 0);
    // A put that runs past the right edge fails here. The copy below still stops at the edge.
    EXPECT_LE(p.col + static_cast<int>(p.text.size()), cols) << "row " << p.row;
    // Rows outside the grid are skipped so that a failing put cannot index out of range.
    if (p.row < 0 || p.row >= rows) continue;
    for (size_t i = 0; i < p.text.size() && p.col + static_cast<int>(i) < cols; ++i) {
      size_t c = static_cast<size_t>(p.col) + i;
      g.text[static_cast<size_t>(p.row)][c] = p.text[i];
      g.colour[static_cast<size_t>(p.row)][c] = p.colour;
    }
  }
  return g;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Fixture {
  std::vector<SourceLine> listing{{5, "PROCEDURE MAIN"}, {45, "DO WHILE .NOT. EOF ()"},
                                  {56, "W_ACHOU++"},     {60, "INKEY (0)"},
                                  {61, "W_NAO_ACHOU++"}, {72, "RETURN"}};
  std::set<int> breakpoints{56};
  std::vector<std::pair<std::string, Value>> variables{{"WULTIMO", Value::Integer(0)},
                                                       {"W_NAO_ACHOU", Value::Integer(3)},
                                                       {"W_ACHOU", Value::Integer(1234)},
                                                       {"WDESCRICAO", Value::String("PARAFUSO")}};

  // The state points into this Fixture's members, so it is valid only while the Fixture lives.
  ViewState State() const {
    ViewState s;
    s.procedure = "MAIN";
    s.line = 61;
    s.module = check::kModuleName;
    s.listing = &listing;
    s.selected = 2;
    s.breakpoints = &breakpoints;
    s.variables = &variables;
    // The second area is the current one, as the '>' on row 22 checks.
    s.areas = {{1, "it", 17, false, 1, "c030", false}, {2, "pr", 9, false, 0, "", true}};
    return s;
  }
};

TEST(DebuggerView, FullScreen) {
  Fixture f;
  Grid g = Paint(Render(f.State(), 24, 80), 24, 80);
  // Every cell is covered.
  for (const std::string& row : g.text) EXPECT_EQ(row.find(kUnpainted), std::string::npos) << row;

  EXPECT_EQ(Trim(g.text[0]), " Debugger   MAIN (61)   check.cpp");
  EXPECT_EQ(Trim(g.text[1]), "     5  PROCEDURE MAIN");
  EXPECT_EQ(Trim(g.text[3]), "*   56  W_ACHOU++");
  EXPECT_EQ(Trim(g.text[5]), " >  61  W_NAO_ACHOU++");
  EXPECT_EQ(g.colour[5][0], kColourCurrent);
  EXPECT_EQ(g.colour[3][0], kColourBreakpoint | kSelectedBackground);
  EXPECT_EQ(g.colour[1][0], kColourNormal);
  // 24 rows: title, 14 listing rows, 5 of variables, 3 of work areas, keys.
  EXPECT_EQ(Trim(g.text[15]), " Private variables");
  // The name column is 13 wide, taken from W_NAO_ACHOU, so shorter names are padded to line up the
  // type letters.
  EXPECT_EQ(Trim(g.text[16]), "  WULTIMO      N  0");
  EXPECT_EQ(Trim(g.text[17]), "  W_NAO_ACHOU  N  3");
  EXPECT_EQ(Trim(g.text[18]), "  W_ACHOU      N  1234");
  EXPECT_EQ(Trim(g.text[19]), "  WDESCRICAO   C  \"PARAFUSO\"");
  EXPECT_EQ(Trim(g.text[20]), " Work areas");
  EXPECT_EQ(Trim(g.text[21]), "   1  it          Recno      17  EOF .F.  Order 1: c030");
  EXPECT_EQ(Trim(g.text[22]), " > 2  pr          Recno       9  EOF .F.  Order none");
  EXPECT_EQ(g.text[23].substr(0, 11), " S/F8 Step ");
  EXPECT_EQ(g.colour[23][0], kColourBar);
}

TEST(DebuggerView, EmptySectionsAndMessage) {
  Fixture f;
  f.variables.clear();
  ViewState s = f.State();
  s.areas.clear();
  s.message = "Line 7 takes no breakpoint";
  Grid g = Paint(Render(s, 12, 40), 12, 40);
  // 12 rows: title, listing 6, variables 2, work areas 2, keys.
  EXPECT_EQ(Trim(g.text[7]), " Private variables");
  EXPECT_EQ(Trim(g.text[8]), "  (none)");
  EXPECT_EQ(Trim(g.text[9]), " Work areas");
  EXPECT_EQ(Trim(g.text[10]), "  (none)");
  EXPECT_EQ(Trim(g.text[11]), " Line 7 takes no breakpoint");
}

// However small the screen, nothing is put outside it (Paint checks), the
// parts never overlap, and the title and keys come first.
TEST(DebuggerView, SmallScreens) {
  struct {
    int rows, cols;
    int listing_rows, vars_rows, areas_rows;
  } kCases[] = {
      {0, 0, 0, 0, 0},   {1, 1, 0, 0, 0},   {2, 5, 0, 0, 0},   {3, 80, 1, 0, 0},
      {5, 80, 3, 0, 0},  {7, 80, 3, 2, 0},  {9, 80, 3, 4, 0},  {11, 80, 4, 5, 0},
      {12, 80, 3, 5, 2}, {13, 80, 3, 5, 3}, {30, 3, 20, 5, 3}, {24, 200, 14, 5, 3},
  };
  Fixture f;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    // With 11 rows: the listing takes 3 and the variables take 5 of the remaining 6. The single
    // row left is too few for the work areas, so it goes to the listing, which ends with 4.
    Layout l = MakeLayout(c.rows, f.variables.size(), 2);
    EXPECT_EQ(l.listing_rows, c.listing_rows);
    EXPECT_EQ(l.vars_rows, c.vars_rows);
    EXPECT_EQ(l.areas_rows, c.areas_rows);
    std::vector<Put> puts = Render(f.State(), c.rows, c.cols);
    // The max keeps a zero-sized grid from getting a negative size.
    Paint(puts, std::max(c.rows, 0), std::max(c.cols, 0));
    std::set<int> rows_put;
    // insert fails on a row already put, which would mean two parts overlap.
    for (const Put& p : puts) EXPECT_TRUE(rows_put.insert(p.row).second) << "row " << p.row;
    if (c.rows > 0 && c.cols > 0) {
      // On any non-empty screen every row is put exactly once.
      EXPECT_EQ(static_cast<int>(rows_put.size()), c.rows);
    }
  }
}

TEST(DebuggerView, ValueText) {
  struct {
    Value value;
    const char* want;
  } kCases[] = {
      {Value(), "NIL"},
      {Value::Logical(true), ".T."},
      {Value::Integer(0), "0"},
      {Value::Real(2.5, 10, 2), "2.50"},
      {Value::String("AB "), "\"AB \""},
      {Value::FromDate(run::DateFromYmd(2024, 3, 9)), "09/03/2024"},
      {Value::MakeArray({Value(), Value()}), "Array (2)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ValueText(c.value), c.want);
}

TEST(DebuggerView, Scrolling) {
  EXPECT_EQ(ScrollTo(10, 5, 4), 5u);    // above: the selection becomes the top
  // Selected 15 is below rows 10 to 13, so the top moves to 15 - 4 + 1 = 12.
  EXPECT_EQ(ScrollTo(10, 15, 4), 12u);  // below: the selection becomes the last row
  EXPECT_EQ(ScrollTo(10, 12, 4), 10u);  // on the screen: no move
  // 20 - 10/2 = 15, which is under the cap of 49 - 10 = 39.
  EXPECT_EQ(CentreOn(20, 49, 10), 15u);
  EXPECT_EQ(CentreOn(2, 49, 10), 0u);
  EXPECT_EQ(CentreOn(48, 49, 10), 39u);
  // Five lines fit in ten rows, so there is no scrolling and the top stays 0.
  EXPECT_EQ(CentreOn(3, 5, 10), 0u);
}

}  // namespace
}  // namespace platform::console::debugger
