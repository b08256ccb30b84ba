// The geometry and the key handling of the error box (ALERT), as pure
// functions of the screen size, the text and the buttons. alert.cpp draws what
// these compute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::errors {

// Cuts the text into the lines of the box. `line_break` starts a new line
// (";" for ALERT). A blank met while the line holds at most def_width
// characters is the preferred break point (the latest counts); one met while
// it holds more, but at most max_width, is the fallback (the first counts).
// Past def_width the line ends at the preferred point; past max_width at the
// fallback, or hard before the character just added. A broken-at blank is
// dropped; a blank at the very first position of the text never breaks.
std::vector<std::string> CutAlertText(std::string_view text, int max_width, int def_width,
                                      char line_break = ';');

// The box on a screen of `rows` x `cols`.
struct AlertBox {
  std::vector<std::string> lines;    // all lines cut from the text
  std::vector<std::string> buttons;  // labels, at least one
  int width = 0;                     // W: text columns inside the frame and its blank margin
  int button_width = 0;              // B: sum of (label + 4), at most max_width
  int top = 0, left = 0, bottom = 0, right = 0;
  std::vector<int> button_columns;  // column of each button's opening blank

  int button_row() const { return bottom - 1; }
  // How many lines stand in the box: they stop before the button row.
  int shown_lines() const;
  int LineRow(int i) const { return top + 1 + i; }
  // The column of line i, centred in the W columns from left + 2.
  int LineColumn(int i) const;
  // The line as shown: cut to W.
  std::string LineText(int i) const;
};

// The widths of the cutting rule for a screen of `cols` columns.
inline int AlertMaxWidth(int cols) { return cols - 4; }
inline int AlertDefWidth(int cols) { return (cols - 4) * 3 / 4 < 1 ? 1 : (cols - 4) * 3 / 4; }

// Lays out the box, or nullopt when the screen is too small for one (fewer
// than 5 rows or columns): the line form is used then. Empty labels are
// dropped; no label gives the single button "Ok".
std::optional<AlertBox> LayoutAlert(std::string_view text, const std::vector<std::string>& buttons,
                                    int rows, int cols, char line_break = ';');

// The buttons to show: the non-empty labels, or "Ok" when there is none.
std::vector<std::string> AlertButtons(const std::vector<std::string>& labels);

// What a key does to the box whose button `selected` (0-based) is selected.
struct AlertKeyOutcome {
  enum Kind { kIgnore, kChoose, kSelect, kEscape } kind = kIgnore;
  int button = 0;  // 0-based, for kChoose and kSelect
};
AlertKeyOutcome AlertKey(const AlertBox& box, int selected, int64_t key, int mouse_row,
                         int mouse_col);

// The first button whose label begins with the letter of `key` (a to z
// compared without regard to case), or -1.
int ButtonByLetter(const std::vector<std::string>& buttons, int64_t key);

}  // namespace platform::errors
