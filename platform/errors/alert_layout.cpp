/*
 * Lays out a centred alert box and maps keys and clicks on it to outcomes. CutAlertText breaks the
 * text into lines, LayoutAlert sizes and centres the box around them and the buttons AlertButtons
 * keeps, and AlertKey turns a key or left click into choosing, selecting or escaping by the box's
 * button columns.
 */
#include "platform/errors/alert_layout.h"

#include <algorithm>

#include "platform/console/console.h"

namespace platform::errors {

namespace {
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
int Length(const std::string& s) { return static_cast<int>(s.size()); }
}  // namespace

// Breaks at the last space within def_width, else at the first within max_width, else cuts at
// max_width, dropping the break's space: with def 5 and max 8, "aaa bbb ccc" gives "aaa", "bbb",
// "ccc".
std::vector<std::string> CutAlertText(std::string_view text, int max_width, int def_width,
                                      char line_break) {
  std::vector<std::string> lines;
  const size_t max = static_cast<size_t>(std::max(max_width, 1));
  const size_t def = static_cast<size_t>(std::max(def_width, 1));
  std::string line;
  size_t line_start = 0;  // index in `text` of line[0]
  long preferred = -1;    // positions in `line` of the break points
  long fallback = -1;
  bool cut = false;  // the current line was started by a cut, not by a break

  auto start_line = [&](size_t at, bool by_cut) {
    line.clear();
    line_start = at;
    preferred = fallback = -1;
    cut = by_cut;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Ends the line even when it is empty, so text ending in line_break yields a last empty line.
    if (c == line_break) {
      lines.push_back(line);
      start_line(++i, false);
      continue;
    }
    if (c == ' ' && i != 0) {
      if (line.size() <= def)
        preferred = static_cast<long>(line.size());
      else if (line.size() <= max && fallback < 0)
        fallback = static_cast<long>(line.size());
    }
    line += c;
    ++i;
    if (line.size() > def && preferred >= 0) {
      const size_t at = static_cast<size_t>(preferred);
      lines.push_back(line.substr(0, at));
      i = line_start + at + 1;
      start_line(i, true);
    } else if (line.size() > max) {
      if (fallback >= 0) {
        const size_t at = static_cast<size_t>(fallback);
        lines.push_back(line.substr(0, at));
        i = line_start + at + 1;
      } else {
        // On a hard cut, the character past max_width is read again as the next line's first.
        lines.push_back(line.substr(0, max));
        i = line_start + max;
      }
      start_line(i, true);
    }
  }
  // A cut right before the end of the text leaves nothing to show.
  if (!(cut && line.empty())) lines.push_back(line);
  return lines;
}

int AlertBox::shown_lines() const {
  // Counts the lines that fit between the top border and the button row.
  return std::min(static_cast<int>(lines.size()), std::max(0, button_row() - (top + 1)));
}

int AlertBox::LineColumn(int i) const {
  // Centres within width, with the odd spare column going left: width 20 and a 7-character line
  // start at left + 9.
  int n = std::min(Length(lines[static_cast<size_t>(i)]), width);
  return left + 2 + (width - n + 1) / 2;
}

std::string AlertBox::LineText(int i) const {
  return lines[static_cast<size_t>(i)].substr(0, static_cast<size_t>(width));
}

std::vector<std::string> AlertButtons(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const std::string& l : labels)
    if (!l.empty()) out.push_back(l);
  // Empty labels are dropped, and "Ok" stands in when none is left.
  if (out.empty()) out.push_back("Ok");
  return out;
}

std::optional<AlertBox> LayoutAlert(std::string_view text, const std::vector<std::string>& buttons,
                                    int rows, int cols, char line_break) {
  if (rows < 5 || cols < 5) return std::nullopt;
  const int max_width = AlertMaxWidth(cols);
  const int def_width = AlertDefWidth(cols);
  AlertBox box;
  box.lines = CutAlertText(text, max_width, def_width, line_break);
  box.buttons = AlertButtons(buttons);

  int w = 0;
  for (const std::string& l : box.lines) w = std::max(w, Length(l));
  // A single short line gets up to 4 more columns, never past def_width: 10 with def_width 40
  // becomes 14.
  if (box.lines.size() == 1 && w < def_width) w += std::min(def_width - w, 4);
  int b = 0;
  // Each button takes its label plus 4 columns, with the total capped at max_width.
  for (const std::string& l : box.buttons) b += Length(l) + 4;
  b = std::min(b, max_width);
  box.width = std::max(w, b);
  box.button_width = b;

  // The box is line_count + 4 rows tall and centred: 25 rows and 3 lines give top 9 and bottom 15.
  const int line_count = std::min(static_cast<int>(box.lines.size()), rows - 4);
  box.top = (rows - line_count - 4) / 2;
  box.left = (cols - box.width - 4) / 2;
  box.bottom = box.top + line_count + 3;
  box.right = box.left + box.width + 3;

  int column = box.left + 3 + (box.width - box.button_width) / 2;
  for (const std::string& l : box.buttons) {
    box.button_columns.push_back(column);
    column += Length(l) + 4;  // " label " and two blank columns
  }
  return box;
}

int ButtonByLetter(const std::vector<std::string>& buttons, int64_t key) {
  // Only keys 1-255 can be letters; matching folds ASCII case, and the first button with that
  // initial wins.
  if (key < 1 || key > 255) return -1;
  const char letter = Fold(static_cast<char>(static_cast<unsigned char>(key)));
  for (size_t i = 0; i < buttons.size(); ++i)
    if (!buttons[i].empty() && Fold(buttons[i][0]) == letter) return static_cast<int>(i);
  return -1;
}

AlertKeyOutcome AlertKey(const AlertBox& box, int selected, int64_t key, int mouse_row,
                         int mouse_col) {
  const int count = static_cast<int>(box.buttons.size());
  switch (key) {
    case 0:  // the wait ended without a key: a stop of the run is pending
    case console::kKeyEnter:
    case console::kKeySpace:
      return {AlertKeyOutcome::kChoose, selected};
    case console::kKeyEsc:
      return {AlertKeyOutcome::kEscape, 0};
    case console::kKeyRight:
    case console::kKeyTab:
      // Selection wraps: with 3 buttons, Left from 0 gives 2.
      return {AlertKeyOutcome::kSelect, (selected + 1) % count};
    case console::kKeyLeft:
    case console::kKeyShiftTab:
      return {AlertKeyOutcome::kSelect, (selected + count - 1) % count};
    case console::kMouseLeftDown:
      // A click chooses a button only on the button row and within its label, not its padding
      // columns.
      if (mouse_row != box.button_row()) return {};
      for (int i = 0; i < count; ++i) {
        const int first = box.button_columns[static_cast<size_t>(i)] + 1;
        const int last = first + Length(box.buttons[static_cast<size_t>(i)]) - 1;
        if (mouse_col >= first && mouse_col <= last) return {AlertKeyOutcome::kChoose, i};
      }
      return {};
    default:
      break;
  }
  // Keys 33-255 pick a button by initial; space and the control codes are handled above or
  // ignored.
  if (key >= 33 && key <= 255) {
    int i = ButtonByLetter(box.buttons, key);
    if (i >= 0) return {AlertKeyOutcome::kChoose, i};
  }
  return {};
}

}  // namespace platform::errors
