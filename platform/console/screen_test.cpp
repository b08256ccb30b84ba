/*
 * Tests for Screen, each on a fresh small grid: Put and WriteAtCursor cutting at the edges,
 * scrolling, frames, saving and restoring rectangles, the change spans that TakeChanges reports, a
 * screen that has stopped drawing, and the console write. Results are read back through RowText
 * for characters, At for colour and frame flag, SaveRect for whole rectangles and TakeChanges for
 * what the screen update would draw. Case tables run each entry under SCOPED_TRACE, so a failure
 * names its case.
 */
#include "platform/console/screen.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace platform::console {
namespace {

// One byte per column, blanks included, so an expected string checks the whole row; colours and
// frame flags are not seen here.
std::string RowText(const Screen& s, int row) {
  std::string out;
  for (int c = 0; c < s.cols(); ++c) out.push_back(static_cast<char>(s.At(row, c).ch));
  return out;
}

TEST(Screen, PutCutsAtTheEdgeAndNeverWraps) {
  Screen s(3, 5);
  s.Put(0, 3, "abcdef", 7);
  EXPECT_EQ(RowText(s, 0), "   ab");
  EXPECT_EQ(RowText(s, 1), "     ");
  s.Put(1, -1, "xyz", 7);  // the first position is off the screen: nothing
  s.Put(3, 0, "xyz", 7);
  EXPECT_EQ(RowText(s, 1), "     ");
  EXPECT_EQ(RowText(s, 2), "     ");
}

TEST(Screen, PutGivesEveryCellItsByteTheColourAndNoFrame) {
  // Long enough for the block moves, over frame cells, with bytes above 127.
  Screen s(2, 70);
  s.DrawFrame(0, 0, 1, 69, "", 0x1E);
  std::string text;
  // Letters at even positions and bytes 0x81 and up at odd ones; 61 bytes from column 3 cover
  // columns 3 to 63, leaving the frame cells at 0 to 2 and 64 to 69 as they were.
  for (int i = 0; i < 61; ++i) text.push_back(static_cast<char>(i % 2 ? 0x80 + i : 'a' + i % 26));
  s.Put(0, 3, text, 0x4F);
  for (int c = 0; c < 70; ++c) {
    SCOPED_TRACE(c);
    const Cell& cell = s.At(0, c);
    if (c < 3 || c >= 64) {
      EXPECT_TRUE(cell.frame);
      EXPECT_EQ(cell.colour, 0x1E);
    } else {
      EXPECT_EQ(cell.ch, static_cast<uint8_t>(text[static_cast<size_t>(c - 3)]));
      EXPECT_EQ(cell.colour, 0x4F);
      EXPECT_FALSE(cell.frame);
    }
  }
}

TEST(Screen, WriteAtCursorMovesByTheWholeLength) {
  Screen s(3, 5);
  s.SetCursor(1, 2);
  // From column 2 of a 5-column row only CR, LF and bell fit in columns 2 to 4; the backspace
  // falls past the edge, yet the cursor still moves by 4 to column 6.
  s.WriteAtCursor(std::string("\r\n\a\b", 4), 0x4F);  // control bytes fill one cell each
  EXPECT_EQ(RowText(s, 1), std::string("  \r\n\a"));
  EXPECT_EQ(s.At(1, 2).colour, 0x4F);
  EXPECT_EQ(s.cursor_col(), 6);
  EXPECT_FALSE(s.cursor_on_screen());
  // 65538 taken as a signed 16-bit number is 2, and 40000 becomes -25536.
  s.SetCursor(65536 + 2, -1);  // signed 16-bit numbers
  EXPECT_EQ(s.cursor_row(), 2);
  EXPECT_EQ(s.cursor_col(), -1);
  s.SetCursor(40000, 0);
  EXPECT_EQ(s.cursor_row(), 40000 - 65536);
}

TEST(Screen, TextsWrittenInPartsAsJoined) {
  // (row, col) of the cursor; the parts of "abc" + "" + "defg".
  const std::pair<int, int> kStarts[] = {{1, 0}, {1, 2}, {1, 4}, {1, 5}, {1, -2}, {-1, 1}, {3, 0}};
  const std::string_view parts[] = {"abc", "", "defg"};
  for (const auto& [row, col] : kStarts) {
    SCOPED_TRACE(testing::Message() << row << "," << col);
    Screen joined(3, 5), in_parts(3, 5);
    joined.SetCursor(row, col);
    in_parts.SetCursor(row, col);
    joined.WriteAtCursor("abcdefg", 0x1E);
    in_parts.WriteAtCursor(parts, 0x1E);
    EXPECT_EQ(in_parts.SaveRect(0, 0, 2, 4), joined.SaveRect(0, 0, 2, 4));
    EXPECT_EQ(in_parts.cursor_col(), joined.cursor_col());
    EXPECT_EQ(in_parts.cursor_row(), joined.cursor_row());
  }
  // Parts longer together than the room on the stack are joined on the heap.
  const std::string wide(200, 'x'), wider(120, 'y');
  const std::string_view long_parts[] = {wide, wider};
  // One row of 400 columns, so all 320 bytes land and the whole row can be compared.
  Screen joined(1, 400), in_parts(1, 400);
  joined.WriteAtCursor(wide + wider, 0x1E);
  in_parts.WriteAtCursor(long_parts, 0x1E);
  EXPECT_EQ(in_parts.SaveRect(0, 0, 0, 399), joined.SaveRect(0, 0, 0, 399));
  EXPECT_EQ(in_parts.cursor_col(), joined.cursor_col());
}

TEST(Screen, ScrollRegion) {
  auto make = [] {
    Screen s(4, 4);
    s.Put(0, 0, "abcd", 7);
    s.Put(1, 0, "efgh", 7);
    s.Put(2, 0, "ijkl", 7);
    s.Put(3, 0, "mnop", 7);
    return s;
  };
  struct {
    const char* name;
    int top, left, bottom, right, rows, cols;
    std::vector<std::string> want;
  } cases[] = {
      {"fill", 1, 1, 2, 2, 0, 0, {"abcd", "e..h", "i..l", "mnop"}},
      {"up one", 0, 0, 3, 3, 1, 0, {"efgh", "ijkl", "mnop", "...."}},
      {"down one", 0, 0, 3, 3, -1, 0, {"....", "abcd", "efgh", "ijkl"}},
      {"left in a region", 1, 0, 2, 3, 0, 2, {"abcd", "gh..", "kl..", "mnop"}},
      {"right and up", 0, 0, 1, 3, 1, -1, {".efg", "....", "ijkl", "mnop"}},
      {"more rows than the region", 0, 0, 3, 3, 9, 0, {"....", "....", "....", "...."}},
      {"bottom above top", 2, 0, 1, 3, 1, 0, {"abcd", "efgh", "ijkl", "mnop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s = make();
    // Every case starts from the same four rows and fills with '.' so moved and filled cells can
    // be told apart; with 9 rows every source lies outside the region and all cells take the fill.
    s.Scroll(c.top, c.left, c.bottom, c.right, 0x1F, '.', c.rows, c.cols);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(RowText(s, r), c.want[static_cast<size_t>(r)]) << r;
  }
  Screen s = make();
  // Only the filled bottom row takes 0x1F; the rows moved up keep their colour 7.
  s.Scroll(0, 0, 3, 3, 0x1F, '.', 1, 0);
  EXPECT_EQ(s.At(3, 0).colour, 0x1F);
  EXPECT_EQ(s.At(0, 0).colour, 7);
}

TEST(Screen, Frames) {
  struct {
    const char* name;
    int top, left, bottom, right;
    std::string frame;
    std::vector<std::string> want;
  } cases[] = {
      {"single line of code page 437", 0, 0, 2, 3, "",
       {"\xDA\xC4\xC4\xBF.", "\xB3..\xB3.", "\xC0\xC4\xC4\xD9.", "....."}},
      {"corners put in order, nine with fill", 2, 3, 0, 0, "123456789",
       {"1223.", "8994.", "7665.", "....."}},
      {"missing characters repeat the last", 0, 1, 2, 3, "ab",
       {".abb.", ".b.b.", ".bbb.", "....."}},
      {"one row high: the top character", 1, 0, 1, 4, "123", {".....", "22222", ".....", "....."}},
      {"one column wide: the right character", 0, 2, 3, 2, "1234", {"..4..", "..4..", "..4..", "..4.."}},
      {"partly off the screen", -1, 3, 1, 6, "abcdefgh", {"...h.", "...gf", ".....", "....."}},
      {"wholly off the screen", 5, 0, 7, 4, "", {".....", ".....", ".....", "....."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(4, 5);
    // The '.' fill makes the cells the frame leaves alone visible.
    s.Scroll(0, 0, 3, 4, 7, '.', 0, 0);
    // The frame bytes are top-left, top, top-right, right, bottom-right, bottom, bottom-left,
    // left, fill; "corners put in order" passes top below bottom and left right of right and still
    // gets a normal frame.
    s.DrawFrame(c.top, c.left, c.bottom, c.right, c.frame, 0x4F);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(RowText(s, r), c.want[static_cast<size_t>(r)]) << r;
  }
  Screen s(4, 5);
  s.DrawFrame(0, 0, 2, 2, "", 0x4F);
  EXPECT_TRUE(s.At(0, 0).frame);
  EXPECT_EQ(s.At(0, 0).colour, 0x4F);
  EXPECT_FALSE(s.At(1, 1).frame);  // no fill given: the inside is untouched
}

TEST(Screen, SaveAndRestoreRectangles) {
  Screen s(3, 4);
  s.Put(0, 0, "abcd", 0x12);
  s.DrawFrame(1, 0, 1, 3, "-", 0x34);
  // Two rows of three columns give six cells and twelve bytes; the two cells in column 4 save as a
  // blank in colour 7.
  const std::string saved = s.SaveRect(0, 2, 1, 4);  // column 4 is off the screen
  EXPECT_EQ(saved, std::string("c\x12" "d\x12" " \x07" "-\x34" "-\x34" " \x07"));
  s.Scroll(0, 0, 2, 3, 7, ' ', 0, 0);
  // The restored rectangle reaches column 4 again, which is off the screen, so only two of each
  // row's three saved cells land.
  s.RestoreRect(1, 1, 2, 3, saved);  // the same cells, one row down and one column left
  EXPECT_EQ(RowText(s, 1), " cd ");
  EXPECT_EQ(RowText(s, 2), " -- ");
  EXPECT_EQ(s.At(1, 2).colour, 0x12);
  EXPECT_FALSE(s.At(2, 1).frame);  // restored cells carry no frame flag
  // bottom above top saves nothing.
  EXPECT_EQ(s.SaveRect(1, 1, 0, 0), "");
}

TEST(Screen, OnlyWrittenCellsOfAnUnknownTerminalAreDrawn) {
  Screen s(3, 6);
  // The drawn copy of a new screen is unknown, so its untouched blanks are never drawn.
  EXPECT_TRUE(s.TakeChanges().empty());  // the start draws nothing
  s.Put(1, 2, "ab", 7);
  EXPECT_EQ(s.TakeChanges(), (std::vector<Span>{{1, 2, 3}}));
  s.Put(1, 2, "ab", 7);  // the same again: nothing differs
  EXPECT_TRUE(s.TakeChanges().empty());
  s.Put(1, 3, "bX", 7);  // 'b' unchanged, then one new cell
  // The span starts at column 4: 'b' at column 3 matches the drawn copy.
  EXPECT_EQ(s.TakeChanges(), (std::vector<Span>{{1, 4, 4}}));
  s.Scroll(0, 0, 2, 5, 7, ' ', 0, 0);  // blanks over unknown cells are drawn too
  // The blank cells in rows 0 and 2 were unknown; once written they go stale and are drawn, so
  // every row gives a full span.
  EXPECT_EQ(s.TakeChanges(), (std::vector<Span>{{0, 0, 5}, {1, 0, 5}, {2, 0, 5}}));
  s.Resize(4, 6);
  // After Resize every cell is stale and every row marked, so there is one span for each of the 4
  // rows.
  EXPECT_EQ(s.TakeChanges().size(), 4u);  // after a new size everything is drawn
}

TEST(Screen, AScreenNoLongerDrawnKeepsItsCellsAndDrawsNothing) {
  Screen s(3, 6);
  s.Put(0, 0, "ab", 7);
  s.StopDrawing();
  // The Put made before StopDrawing is not reported either.
  EXPECT_TRUE(s.TakeChanges().empty());  // also what was changed before
  // Every kind of change still reaches the cells.
  s.Put(1, 1, "xyz", 0x4F);
  EXPECT_EQ(RowText(s, 1), " xyz  ");
  EXPECT_EQ(s.At(1, 2).colour, 0x4F);
  s.DrawFrame(2, 0, 2, 5, "-", 0x1E);
  EXPECT_EQ(RowText(s, 2), "------");
  EXPECT_TRUE(s.At(2, 0).frame);
  // Two cells, each a character byte and a colour byte.
  s.RestoreRect(2, 0, 2, 1, "p\x07q\x07");
  EXPECT_EQ(RowText(s, 2), "pq----");
  s.Scroll(0, 0, 1, 5, 7, ' ', 1, 0);
  EXPECT_EQ(RowText(s, 0), " xyz  ");
  EXPECT_EQ(RowText(s, 1), "      ");
  EXPECT_TRUE(s.TakeChanges().empty());
}

struct WriteCase {
  const char* name;
  int rows, cols;
  int start_row, start_col;
  std::string bytes;
  std::vector<std::string> want;
  int cursor_row, cursor_col;
  int bells;
};

TEST(Screen, ConsoleWrite) {
  const WriteCase cases[] = {
      {"plain", 3, 5, 0, 0, "ab", {"ab   ", "     ", "     "}, 0, 2, 0},
      {"CR LF", 3, 5, 0, 1, "a\r\nb", {" a   ", "b    ", "     "}, 1, 1, 0},
      {"LF alone goes to column 0", 3, 5, 0, 3, "a\nb", {"   a ", "b    ", "     "}, 1, 1, 0},
      {"CR alone", 3, 5, 1, 0, "abc\rX", {"     ", "Xbc  ", "     "}, 1, 1, 0},
      {"long text wraps", 3, 5, 0, 3, "abcd", {"   ab", "cd   ", "     "}, 1, 2, 0},
      {"the last row scrolls", 3, 5, 2, 0, "x\r\ny", {"     ", "x    ", "y    "}, 2, 1, 0},
      {"wrap at the bottom scrolls", 2, 3, 1, 1, "abcd", {" ab", "cd "}, 1, 2, 0},
      {"backspace over the run", 3, 5, 0, 0, "abc\bd", {"abd  ", "     ", "     "}, 0, 3, 0},
      {"backspace to the row above", 3, 5, 1, 0, "\b", {"     ", "     ", "     "}, 0, 4, 0},
      {"backspace at the top left does nothing", 3, 5, 0, 0, "\bz", {"z    ", "     ", "     "}, 0, 1, 0},
      {"bell rings and fills no cell", 3, 5, 0, 0, "a\ab\a", {"ab   ", "     ", "     "}, 0, 2, 2},
      {"a cursor past the edge is brought back", 3, 5, 7, 9, "z", {"     ", "    z", "     "}, 2, 0, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.rows, c.cols);
    // Only this case puts a 'q' at the end of row 0; the backspace from (1, 0) moves onto it, and
    // the expected row 0 shows it blanked.
    if (std::string(c.name) == "backspace to the row above") s.Put(0, 4, "q", 7);
    s.SetCursor(c.start_row, c.start_col);
    int bells = 0;
    // Each flush that reports a due bell adds one, so "a\ab\a" counts 2.
    s.ConsoleWrite(c.bytes, 7, [&](bool bell) { bells += bell; });
    for (int r = 0; r < c.rows; ++r) EXPECT_EQ(RowText(s, r), c.want[static_cast<size_t>(r)]) << r;
    EXPECT_EQ(s.cursor_row(), c.cursor_row);
    EXPECT_EQ(s.cursor_col(), c.cursor_col);
    EXPECT_EQ(bells, c.bells);
  }
}

TEST(Screen, ConsoleWriteFlushesLongRunsInPieces) {
  Screen s(2, 2000);
  int flushes = 0;
  // 2000 columns, so the 1100 bytes never wrap and every flush is of one run.
  s.ConsoleWrite(std::string(1100, 'x'), 7, [&](bool) { ++flushes; });
  EXPECT_EQ(flushes, 3);  // 512 + 512 + 76
  EXPECT_EQ(s.cursor_col(), 1100);
  EXPECT_EQ(s.At(0, 1099).ch, 'x');
}

}  // namespace
}  // namespace platform::console
