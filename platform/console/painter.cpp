/*
 * Writes the terminal bytes for a Screen's pending changes and its cursor, and takes text that
 * reached the terminal some other way back into the Screen. Both functions share one
 * TerminalState. Paint relies on its cursor and colour to skip needless moves and colour changes.
 * FollowText continues from that same cursor, so the state must match the bytes the terminal
 * actually received. Paint consumes the Screen's change spans. FollowText records the cells it
 * works out as already drawn, when the colour is known, so the next Paint does not send them
 * again.
 */
#include "platform/console/painter.h"

#include <algorithm>

namespace platform::console {

void Paint(Screen& screen, int cursor_style, const TermOutput& output, const GlyphTable& glyphs,
           TerminalState& state, std::string& out) {
  const int last_row = screen.rows() - 1;
  const int last_col = screen.cols() - 1;
  // Without autowrap switched off and without the pending wrap, writing the
  // bottom-right cell would scroll the whole screen: that cell is left out.
  const bool corner_scrolls =
      !state.autowrap_off && output.autowrap() && !output.wrap_pending();
  bool drew = false;
  // TakeChanges hands over each row's span and records it as drawn. A cell skipped here, the
  // scrolling corner, is therefore not offered again until it changes.
  for (const Span& span : screen.TakeChanges()) {
    for (int c = span.first; c <= span.last; ++c) {
      if (corner_scrolls && span.row == last_row && c == last_col) continue;
      // A move is sent only when needed, so consecutive cells of a span usually cost a single move
      // at the span's start.
      if (!state.cursor_known || state.wrap_pending || state.row != span.row || state.col != c) {
        output.MoveTo(out, span.row, c);
        state.cursor_known = true;
        state.wrap_pending = false;
        state.row = span.row;
        state.col = c;
      }
      const Cell& cell = screen.At(span.row, c);
      if (!state.colour_known || state.colour != cell.colour) {
        output.SetColour(out, cell.colour);
        state.colour_known = true;
        state.colour = cell.colour;
      }
      // The cell's code-page byte indexes the glyph table, which holds the bytes the terminal
      // needs for that character.
      out += glyphs.bytes[cell.ch];
      drew = true;
      // After the last column the terminal may be wrap-pending or already wrapped. The position is
      // marked unknown instead of modelled, so the next cell or the cursor step sends an explicit
      // move.
      if (glyphs.uncertain_width[cell.ch] || c == last_col) {
        // Where the terminal leaves its cursor now is its own affair.
        state.cursor_known = false;
      } else {
        state.col = c + 1;
      }
    }
  }

  const bool on_screen = screen.cursor_on_screen();
  // Style 0 hides the cursor. It is sent only when the style changes: going from 1 to 0 emits one
  // hide and nothing after.
  const int wanted = on_screen ? cursor_style : 0;
  if (wanted != state.style) {
    output.SetCursorStyle(out, wanted);
    state.style = wanted;
  }
  if (!drew && !screen.cursor_placed()) return;
  // Off the screen, the previous given position is kept, so the hidden cursor stays where outside
  // text should land.
  if (on_screen) {
    state.given_known = true;
    state.given_row = screen.cursor_row();
    state.given_col = screen.cursor_col();
  }
  if (!state.given_known) return;
  if (!state.cursor_known || state.wrap_pending || state.row != state.given_row ||
      state.col != state.given_col) {
    output.MoveTo(out, state.given_row, state.given_col);
    state.cursor_known = true;
    state.wrap_pending = false;
    state.row = state.given_row;
    state.col = state.given_col;
  }
}

bool FollowText(Screen& screen, TerminalState& state, const FollowTraits& traits,
                std::string_view bytes) {
  if (!state.cursor_known) return false;
  const int last_row = screen.rows() - 1;
  const int last_col = screen.cols() - 1;
  // With the terminal's colour unknown, text is modelled in the clear colour and its cells are
  // marked stale, so a later Paint redraws them.
  const bool known = state.colour_known;
  const uint8_t colour = known ? state.colour : kClearColour;
  const Cell blank{kClearChar, colour, false};
  // Clamping keeps a stored position beyond the edge from indexing outside the screen.
  int row = std::clamp(state.row, 0, last_row);
  int col = std::clamp(state.col, 0, last_col);
  bool pending = state.wrap_pending;

  auto line_feed = [&] {
    if (row < last_row) {
      ++row;
    } else {
      // The scrolled-in row counts as drawn only when the terminal is known to erase in the
      // current colour.
      screen.ScrollShownUp(blank, known && traits.erases_in_colour);
    }
  };
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    // Cells already taken into the model stay as they are. Only the cursor is forgotten, so the
    // next Paint positions it explicitly.
    if (b == 0x1B) {
      state.cursor_known = false;
      return false;
    }
    if (b < 32 || b == 127) {
      ++i;
      switch (b) {
        case '\r':
          col = 0;
          pending = false;
          break;
        case '\n':
        case '\v':
        case '\f':
          if (traits.crlf) col = 0;
          pending = false;
          line_feed();
          break;
        case '\b':
          pending = false;
          col = std::max(0, col - 1);
          break;
        case '\t':
          pending = false;
          // Tab stops fall every 8 columns, capped at the last column: with 10 columns, column 5
          // goes to 8 and column 8 goes to 9.
          col = std::min(last_col, (col / 8 + 1) * 8);
          break;
        default:
          break;  // the bell and the other controls show nothing
      }
      continue;
    }
    uint8_t shown = '?';
    const Decoded d = traits.charset ? traits.charset->Decode(bytes.substr(i))
                                     : Decoded{Decoded::Status::kChar, b, 1};
    // A truncated multibyte character ends the scan; the state reached so far is still saved
    // below.
    if (d.status == Decoded::Status::kIncomplete) break;  // nothing shows yet
    if (d.status == Decoded::Status::kChar) {
      shown = CodePageByteFor(d.character).value_or('?');
      i += d.length;
    } else {
      // A byte that does not decode is consumed alone and shown as '?'.
      ++i;
    }
    // A deferred wrap happens only before a printable character; CR, LF, BS and TAB above cancel
    // it.
    if (pending) {
      pending = false;
      col = 0;
      line_feed();
    }
    screen.SetShown(row, col, Cell{shown, colour, false}, known);
    if (col < last_col) {
      ++col;
    } else if (traits.autowrap) {
      if (traits.wrap_pending) {
        pending = true;
      } else {
        col = 0;
        line_feed();
      }
    }
  }
  state.row = row;
  state.col = col;
  state.wrap_pending = pending;
  // The terminal's cursor becomes both the position Paint restores and the model's cursor.
  state.given_known = true;
  state.given_row = row;
  state.given_col = col;
  screen.SetCursor(row, col);
  return true;
}

}  // namespace platform::console
