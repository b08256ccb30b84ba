/*
 * Drives Paint and FollowText against VtScreen, a fake terminal of the same size that interprets
 * the emitted bytes, and checks that the model and the terminal agree on text, colour and cursor.
 * The fixture keeps one TerminalState across calls, so each Paint continues from what the previous
 * call left. Outside feeds the same bytes to the fake terminal and to FollowText. The tests cover
 * minimal updates, a hidden off-screen cursor, eight-colour output, outside text that wraps and
 * scrolls, and giving up on escape sequences.
 */
#include "platform/console/painter.h"

#include <gtest/gtest.h>

#include "platform/console/testing/fake_terminal.h"

namespace platform::console {
namespace {

using testing::VtScreen;

// The model's row as the terminal would show it.
std::string ModelRow(const Screen& s, int row) {
  std::string out;
  // Each code-page byte is converted to UTF-8, the form in which VtScreen reports row text.
  for (int c = 0; c < s.cols(); ++c) AppendUtf8(CodePageToUnicode(s.At(row, c).ch), out);
  return out;
}

class PainterTest : public ::testing::Test {
 protected:
  // Model and fake terminal have the same 5-by-10 size, so rows and cursor positions compare one
  // to one.
  PainterTest() : screen_(5, 10), vt_(5, 10) {}

  std::string Paint(int style = 1) {
    std::string out;
    console::Paint(screen_, style, ansi_, glyphs_, state_, out);
    // Feeding the output to VtScreen lets tests check the visible result, not only the bytes.
    vt_.Feed(out);
    return out;
  }

  // Text written to the terminal from outside, as the console does it.
  void Outside(std::string_view bytes) {
    vt_.Feed(bytes);
    // Default traits: autowrap with a deferred wrap, LF acting as CR LF, and no erasing in colour.
    FollowTraits traits;
    traits.charset = &charset_;
    ASSERT_TRUE(FollowText(screen_, state_, traits, bytes));
  }

  void ExpectModelShown() {
    for (int r = 0; r < screen_.rows(); ++r) {
      EXPECT_EQ(ModelRow(screen_, r), vt_.Row(r)) << "row " << r;
      for (int c = 0; c < screen_.cols(); ++c)
        EXPECT_EQ(screen_.At(r, c).colour, vt_.ColourAt(r, c)) << r << "," << c;
    }
    EXPECT_EQ(screen_.cursor_row(), vt_.cursor_row());
    EXPECT_EQ(screen_.cursor_col(), vt_.cursor_col());
  }

  Screen screen_;
  VtScreen vt_;
  AnsiOutput ansi_{16};
  Charset charset_ = Charset::Utf8();
  GlyphTable glyphs_ = MakeGlyphTable(charset_);
  TerminalState state_;
};

TEST_F(PainterTest, NothingIsWrittenBeforeTheFirstChange) {
  EXPECT_EQ(Paint(), "");
}

TEST_F(PainterTest, DrawsOnlyWhatChanged) {
  // Offsets of 0 clear the whole screen to blanks of colour 7, which makes every cell stale and so
  // drawn by the first Paint.
  screen_.Scroll(0, 0, 4, 9, 7, ' ', 0, 0);
  screen_.Put(2, 3, "ab\x80", 0x4F);
  screen_.SetCursor(2, 6);
  Paint();
  ExpectModelShown();
  EXPECT_EQ(vt_.Row(2), "   ab\xc3\x87    ");
  EXPECT_EQ(vt_.ColourAt(2, 3), 0x4F);
  EXPECT_TRUE(vt_.cursor_visible());

  screen_.Put(2, 4, "X", 0x4F);
  const std::string out = Paint();
  // A move to 1-based row 3, column 5, the colour, the byte, then a move back to the model cursor
  // at (2,6).
  EXPECT_EQ(out, "\x1b[3;5H\x1b[0;97;41mX\x1b[3;7H");  // one cell and the cursor back
  ExpectModelShown();
  // Nothing changed and the terminal cursor already sits at the model's, so no step emits
  // anything.
  EXPECT_EQ(Paint(), "");
}

TEST_F(PainterTest, CursorOffTheScreenIsHiddenWhereItWasLastShown) {
  screen_.Scroll(0, 0, 4, 9, 7, ' ', 0, 0);
  screen_.SetCursor(1, 2);
  Paint();
  screen_.WriteAtCursor("abcdefghij", 7);  // the cursor ends at column 12
  Paint();
  EXPECT_FALSE(vt_.cursor_visible());
  // While hidden, the terminal cursor stays at the last given position.
  EXPECT_EQ(vt_.cursor_row(), 1);
  EXPECT_EQ(vt_.cursor_col(), 2);
  // Put clipped the text at the right edge: only eight of the ten bytes landed.
  EXPECT_EQ(vt_.Row(1), "  abcdefgh");
  screen_.SetCursor(0, 0);
  Paint();
  EXPECT_TRUE(vt_.cursor_visible());
  EXPECT_EQ(Paint(0), "\x1b[?25l");  // style 0 hides it on the screen too
}

TEST_F(PainterTest, EightColoursShowBrightAsBold) {
  AnsiOutput eight(8);
  screen_.Put(0, 0, "x", 0x4F);
  std::string out;
  console::Paint(screen_, 1, eight, glyphs_, state_, out);
  EXPECT_NE(out.find("\x1b[0;1;37;41m"), std::string::npos) << out;
}

TEST_F(PainterTest, FollowsTextWrittenFromOutside) {
  screen_.Scroll(0, 0, 4, 9, 7, ' ', 0, 0);
  screen_.Put(1, 2, "miss line", 7);
  screen_.SetCursor(1, 11);  // past the right edge: the cursor stays at (1, 2)
  screen_.SetCursor(1, 8);
  Paint();
  // The CR LF pairs take the cursor from (1,8) down to row 4, column 0, writing two lines on the
  // way.
  Outside("\r\nCancelled\r\nMAIN (60)\r\n");
  ExpectModelShown();
  EXPECT_EQ(ModelRow(screen_, 2), "Cancelled ");
  EXPECT_EQ(screen_.cursor_row(), 4);
  EXPECT_EQ(screen_.cursor_col(), 0);

  Outside("0123456789abc\nz");  // wraps at the edge, scrolls at the bottom, LF as CR LF
  ExpectModelShown();
  EXPECT_EQ(ModelRow(screen_, 2), "0123456789");
  EXPECT_EQ(ModelRow(screen_, 3), "abc       ");
  EXPECT_EQ(ModelRow(screen_, 4), "z         ");
  EXPECT_EQ(ModelRow(screen_, 0), "Cancelled ");  // two rows went up

  // The screen goes on drawing right where the text ended.
  screen_.Put(4, 1, "!", 7);
  // FollowText left the terminal cursor known at (4,1), so Paint sends only the new cell, without
  // a move.
  Paint();
  ExpectModelShown();
}

TEST_F(PainterTest, TextEndingInTheLastColumnLeavesTheWrapPending) {
  screen_.Scroll(0, 0, 4, 9, 7, ' ', 0, 0);
  screen_.SetCursor(0, 0);
  Paint();
  Outside("0123456789");
  ExpectModelShown();
  // Ten bytes fill row 0 exactly, so the wrap waits for the next character.
  EXPECT_TRUE(state_.wrap_pending);
  Outside("x");
  ExpectModelShown();
  EXPECT_EQ(ModelRow(screen_, 1), "x         ");
}

TEST_F(PainterTest, GivesUpOnEscapeSequences) {
  screen_.SetCursor(0, 0);
  screen_.Put(0, 0, "a", 7);
  Paint();
  FollowTraits traits;
  EXPECT_FALSE(FollowText(screen_, state_, traits, "\x1b[2J"));
  EXPECT_FALSE(state_.cursor_known);
  TerminalState unknown;
  // A state whose cursor was never known is refused before any byte is read.
  EXPECT_FALSE(FollowText(screen_, unknown, traits, "text"));
}

}  // namespace
}  // namespace platform::console
