// The debugger's screen as text: where each part goes on a screen of a given
// size, and the rows it puts there. No I/O; the debugger hands the result to
// the console's PutText.
//
// From the top: a title row, the listing, the private variables (a header
// row and one row each), the work areas (likewise) and the key row at the
// bottom. The listing keeps at least three rows while the screen has them;
// the sections below it get what is left, in that order, and the listing
// takes the rest. Every row is written across the whole width, and nothing
// is ever put outside the screen: texts are cut at the right edge and parts
// that find no row are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/debugger/debugger.h"
#include "platform/run/value.h"

namespace platform::console::debugger {

inline constexpr uint8_t kColourNormal = 7;         // W/N
inline constexpr uint8_t kColourBar = 112;          // N/W: title, headers, keys
inline constexpr uint8_t kColourCurrent = 14;       // GR+/N: the current line
inline constexpr uint8_t kColourBreakpoint = 12;    // R+/N: a line with a breakpoint
inline constexpr uint8_t kSelectedBackground = 16;  // blue behind the selection

// Rows of each part; a part with 0 rows is not shown. Its header row, when
// it has one, is the row before `*_top`.
struct Layout {
  int title_row = -1;  // -1: not shown
  int listing_top = 0;
  int listing_rows = 0;
  int vars_top = 0;
  int vars_rows = 0;  // header included
  int areas_top = 0;
  int areas_rows = 0;  // header included
  int keys_row = -1;   // -1: not shown
};
Layout MakeLayout(int rows, size_t var_count, size_t area_count);

// How the debugger writes a value: strings in double quotes, numbers as STR
// gives them without leading blanks, .T./.F., NIL, dates as dd/mm/yyyy,
// arrays with their length.
std::string ValueText(const run::Value& v);

// The first listing index to show so that `selected` lies on the screen,
// moving as little as possible from `top`.
size_t ScrollTo(size_t top, size_t selected, size_t rows);
// The first listing index that puts `selected` in the middle of the rows.
size_t CentreOn(size_t selected, size_t count, size_t rows);

struct ViewState {
  std::string procedure;  // the running procedure and its line
  int line = 0;
  std::string module;
  const std::vector<SourceLine>* listing = nullptr;
  size_t selected = 0;
  size_t top = 0;
  const std::set<int>* breakpoints = nullptr;
  const std::vector<std::pair<std::string, run::Value>>* variables = nullptr;
  std::vector<WorkAreaInfo> areas;
  std::string message;  // in place of the keys when not empty
};

struct Put {
  int row;
  int col;
  uint8_t colour;
  std::string text;
  friend bool operator==(const Put&, const Put&) = default;
};
// The puts that draw the whole debugger screen.
std::vector<Put> Render(const ViewState& state, int rows, int cols);

}  // namespace platform::console::debugger
