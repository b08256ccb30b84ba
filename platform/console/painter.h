// Turning the screen model into terminal output, and following what the
// terminal does with text that reaches it from outside (the error output).
//
// TerminalState is what the console knows of the terminal: where its cursor
// is, which colour it writes in, which cursor style it shows. Paint() builds
// the bytes of one screen update (written with one write); FollowText() takes
// into the model what text written to the terminal at its cursor shows, the
// way the terminal itself handles CR, LF, wrapping and scrolling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/code_page.h"
#include "platform/console/screen.h"
#include "platform/console/term_output.h"

namespace platform::console {

struct TerminalState {
  bool cursor_known = false;  // row/col are where the terminal's cursor is
  int row = 0;
  int col = 0;
  bool wrap_pending = false;  // the last column was written; the next character wraps
  bool colour_known = false;
  uint8_t colour = 0;
  int style = 1;              // the cursor style last set (the terminal starts visible)
  bool autowrap_off = false;  // the console switched the terminal's autowrap off
  bool given_known = false;   // given_row/col: where the update last put the cursor
  int given_row = 0;
  int given_col = 0;
};

// Builds one screen update for `screen` into `out`: the changed cells (their
// spans from TakeChanges), then the cursor: hidden when it lies off the screen
// or its style is 0, and in any case put back at the model's cursor (or, off
// the screen, where it was last put), so that outside text lands there.
// Nothing at all is written before anything was drawn or the cursor placed.
void Paint(Screen& screen, int cursor_style, const TermOutput& output, const GlyphTable& glyphs,
           TerminalState& state, std::string& out);

struct FollowTraits {
  bool autowrap = true;      // the terminal wraps at the right edge during the text
  bool wrap_pending = true;  // ... only when the next character comes
  bool crlf = true;          // LF also returns to column 0 (ONLCR)
  bool erases_in_colour = false;
  const Charset* charset = nullptr;
};

// Takes into `screen` what `bytes`, written to the terminal at its cursor,
// show: each character in the terminal's colour, the screen scrolled up at the
// bottom, the cursor moved with the text; the shown cells count as drawn and
// the model's cursor takes the terminal's. Returns false when the text holds
// something the model cannot follow (an escape sequence) or the terminal's
// cursor was unknown; the caller then forgets what the terminal shows.
bool FollowText(Screen& screen, TerminalState& state, const FollowTraits& traits,
                std::string_view bytes);

}  // namespace platform::console
