/*
 * Checks the pure layout and key functions of the error box against fixed cases: the cut lines,
 * the frame corners, and the row and column of each line and button on an 80 x 25 screen. It also
 * covers the break points of the cutting rule, the screens too small for a box, labels that are
 * all empty, and the outcome of each kind of key or click. Each table row is one case, and
 * SCOPED_TRACE names the failing case.
 */
#include "platform/errors/alert_layout.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"

namespace platform::errors {
namespace {

using Lines = std::vector<std::string>;
// The labels in the order DefError adds them; Quit takes 4 + 4 = 8 columns, Retry 9 and Default
// 11, so B is 28 here.
const Lines kAllThree = {"Quit", "Retry", "Default"};

// The three boxes of the check's failures on an 80 x 25 screen.
TEST(LayoutAlert, BoxesOnAnEightyByTwentyFiveScreen) {
  // Expected values per case. In the first, the cut line holds 53 characters, so W is 53 and the
  // frame runs from column 11 to 11 + 53 + 3 = 67. The 13-character second line leaves 40 spare
  // columns, 20 of them before it, so it starts at 13 + 20 = 33. The buttons start at 26, 26 + 8 =
  // 34 and 34 + 9 = 43.
  struct {
    const char* name;
    std::string text;
    Lines buttons;
    Lines lines;
    int top, left, bottom, right;
    // Rows count from top + 1: two lines at rows 10 and 11 leave row 12 blank, the buttons on 13
    // and the bottom frame on 14.
    std::vector<std::pair<int, int>> line_positions;  // (row, column) of each line
    std::vector<int> button_columns;
  } cases[] = {
      {"item master missing: two lines",
       "Error DBFNTX/1001  Open error: m206.dbf Arguments: ();(DOS Error 2)",
       kAllThree,
       {"Error DBFNTX/1001  Open error: m206.dbf Arguments: ()", "(DOS Error 2)"},
       9, 11, 14, 67,
       {{10, 13}, {11, 33}},
       {26, 34, 43}},
      {"price table missing: cut before the parentheses",
       "Error DBFNTX/1001  Open error: qvt_precos.dbf Arguments: ();(DOS Error 2)",
       kAllThree,
       {"Error DBFNTX/1001  Open error: qvt_precos.dbf Arguments:", "()", "(DOS Error 2)"},
       9, 10, 15, 69,
       {{10, 12}, {11, 39}, {12, 34}},
       {27, 35, 44}},
      {"alias missing: one short line grows by 2",
       "Error BASE/1002  Alias does not exist: it Arguments: ()",
       {"Quit", "Retry"},
       {"Error BASE/1002  Alias does not exist: it Arguments: ()"},
       10, 9, 14, 69,
       {{11, 12}},
       {32, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case fits 80 x 25, so a box must be there before its fields are read.
    std::optional<AlertBox> box = LayoutAlert(c.text, c.buttons, 25, 80);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->lines, c.lines);
    EXPECT_EQ(box->top, c.top);
    EXPECT_EQ(box->left, c.left);
    EXPECT_EQ(box->bottom, c.bottom);
    EXPECT_EQ(box->right, c.right);
    // ASSERT rather than EXPECT, so the loop below never reads past the expected positions.
    ASSERT_EQ(box->shown_lines(), static_cast<int>(c.line_positions.size()));
    for (int i = 0; i < box->shown_lines(); ++i) {
      EXPECT_EQ(box->LineRow(i), c.line_positions[static_cast<size_t>(i)].first) << i;
      EXPECT_EQ(box->LineColumn(i), c.line_positions[static_cast<size_t>(i)].second) << i;
    }
    EXPECT_EQ(box->button_row(), c.bottom - 1);
    EXPECT_EQ(box->button_columns, c.button_columns);
  }
}

// In the first case the blank after "bbb" is met with 7 characters held, within def_width 7, so it
// is the preferred point; the next "c" makes 8 and ends the line there, dropping the blank. In the
// fallback case the blank follows 60 characters, past 57 but within 76, and the line ends there
// once it would pass 76.
TEST(CutAlertText, BreakPoints) {
  struct {
    const char* name;
    std::string text;
    int max_width, def_width;
    Lines want;
  } cases[] = {
      {"the latest blank within defWidth", "aaa bbb ccc ddd", 10, 7, {"aaa bbb", "ccc ddd"}},
      {"hard cut without a blank", std::string(100, 'x'), 76, 57,
       {std::string(76, 'x'), std::string(24, 'x')}},
      {"fallback blank past defWidth", std::string(60, 'a') + " " + std::string(30, 'b'), 76, 57,
       {std::string(60, 'a'), std::string(30, 'b')}},
      {"a blank at the first position never breaks", " " + std::string(80, 'a'), 76, 57,
       {" " + std::string(75, 'a'), std::string(5, 'a')}},
      {"semicolons break lines", "a;b", 76, 57, {"a", "b"}},
      {"a closing semicolon leaves an empty line", "a;", 76, 57, {"a", ""}},
      {"a blank right at the cut leaves no empty line", "aaaaaaa ", 10, 7, {"aaaaaaa"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutAlertText(c.text, c.max_width, c.def_width), c.want);
  }
}

TEST(LayoutAlert, SmallScreensAndButtons) {
  // Fewer than 5 rows, or fewer than 5 columns, gives no box.
  EXPECT_FALSE(LayoutAlert("x", {}, 4, 80));
  EXPECT_FALSE(LayoutAlert("x", {}, 25, 4));

  // No label: "Ok"; a one-line text grows by at most 4 columns.
  std::optional<AlertBox> ok = LayoutAlert("Hi", {"", ""}, 25, 80);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->buttons, Lines{"Ok"});
  // "Hi" holds 2 characters and grows by 4 to W = 6.
  EXPECT_EQ(ok->width, 6);

  // More lines than the screen holds: the row above the buttons is used too.
  std::optional<AlertBox> tall = LayoutAlert("1;2;3;4;5;6", {"Quit"}, 8, 80);
  ASSERT_TRUE(tall);
  // Six lines need more than 8 rows hold, so the box takes rows 0 to 7; five lines fill rows 1 to
  // 5, the last on the row above the button row 6, and the sixth is not shown.
  EXPECT_EQ(tall->top, 0);
  EXPECT_EQ(tall->bottom, 7);
  EXPECT_EQ(tall->shown_lines(), 5);
  EXPECT_EQ(tall->LineRow(4), 5);
}

TEST(AlertKey, Keys) {
  using K = AlertKeyOutcome;
  // The first layout case again: button row 13, Retry's opening blank at 34 with its label in 35
  // to 39, Default's blank at 43 with its last letter at 50.
  const AlertBox box = *LayoutAlert(
      "Error DBFNTX/1001  Open error: m206.dbf Arguments: ();(DOS Error 2)", kAllThree, 25, 80);
  // No Default button here, so "d" matches no label.
  const AlertBox two = *LayoutAlert("x", {"Quit", "Retry"}, 25, 80);
  struct {
    const char* name;
    const AlertBox& box;
    int selected;
    int64_t key;
    int mouse_row, mouse_col;
    K::Kind kind;
    int button;
  } cases[] = {
      {"Enter chooses the selected", box, 0, console::kKeyEnter, 0, 0, K::kChoose, 0},
      {"Space chooses the selected", box, 1, console::kKeySpace, 0, 0, K::kChoose, 1},
      {"no key (stop pending) chooses the selected", box, 2, 0, 0, 0, K::kChoose, 2},
      {"Esc", box, 1, console::kKeyEsc, 0, 0, K::kEscape, 0},
      {"Tab selects the next", box, 0, console::kKeyTab, 0, 0, K::kSelect, 1},
      {"Right from the last to the first", box, 2, console::kKeyRight, 0, 0, K::kSelect, 0},
      {"Left from the first to the last", box, 0, console::kKeyLeft, 0, 0, K::kSelect, 2},
      {"Shift+Tab selects the previous", box, 2, console::kKeyShiftTab, 0, 0, K::kSelect, 1},
      {"r chooses Retry", box, 0, 'r', 0, 0, K::kChoose, 1},
      {"D chooses Default", box, 0, 'D', 0, 0, K::kChoose, 2},
      {"q chooses Quit", box, 2, 'q', 0, 0, K::kChoose, 0},
      {"d without a Default button", two, 0, 'd', 0, 0, K::kIgnore, 0},
      {"other letters", box, 0, 'x', 0, 0, K::kIgnore, 0},
      {"Ctrl+C", box, 0, console::kKeyCtrlC, 0, 0, K::kIgnore, 0},
      {"click on the label of Retry", box, 0, console::kMouseLeftDown, 13, 35, K::kChoose, 1},
      {"click on the last letter of Default", box, 0, console::kMouseLeftDown, 13, 50,
       K::kChoose, 2},
      {"click on a button's blank", box, 0, console::kMouseLeftDown, 13, 34, K::kIgnore, 0},
      {"click on another row", box, 0, console::kMouseLeftDown, 12, 35, K::kIgnore, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    K got = AlertKey(c.box, c.selected, c.key, c.mouse_row, c.mouse_col);
    EXPECT_EQ(got.kind, c.kind);
    // The button is compared only where the outcome names one; ignore and escape rows carry a 0
    // that is not checked.
    if (c.kind == K::kChoose || c.kind == K::kSelect) {
      EXPECT_EQ(got.button, c.button);
    }
  }
}

}  // namespace
}  // namespace platform::errors
