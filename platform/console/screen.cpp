/*
 * Keeps the console's grid of cells together with a copy of what was last sent to the terminal, a
 * per-cell drawn state (unknown, stale or known) and per-row change flags. The editing calls
 * change cells and, when drawn_kept_ is set, flag their rows. TakeChanges then reports, for each
 * flagged row, the span of cells that differ from what was drawn, and records that span as drawn.
 * SetShown and ScrollShownUp change the cells and the drawn copy together, for text the terminal
 * showed on its own. Resize and ForgetDrawn reset the drawn bookkeeping.
 */
#include "platform/console/screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace platform::console {
namespace {

// Code page 437's single-line frame: top-left, top, top-right, right,
// bottom-right, bottom, bottom-left, left.
constexpr std::array<uint8_t, 8> kSingleFrame = {218, 196, 191, 179, 217, 196, 192, 179};

// Bytes longer than this are written in pieces by the console write.
constexpr size_t kPendingRunSize = 512;

// Keeps the low 16 bits as a signed value: 65537 becomes 1 and 40000 becomes -25536.
int16_t AsInt16(int64_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n & 0xFFFF)); }

}  // namespace

Screen::Screen(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      cells_(static_cast<size_t>(rows) * static_cast<size_t>(cols)),
      drawn_(cells_.size()),
      drawn_state_(cells_.size(), Drawn::kUnknown),
      row_changed_(static_cast<size_t>(rows), false) {}

void Screen::Set(int row, int col, const Cell& cell) {
  const size_t i = Index(row, col);
  cells_[i] = cell;
  if (!drawn_kept_) return;
  // A never-drawn cell turns stale, so it will be sent. A known cell stays known and is sent only
  // if it then differs from the drawn copy.
  if (drawn_state_[i] == Drawn::kUnknown) drawn_state_[i] = Drawn::kStale;
  row_changed_[static_cast<size_t>(row)] = true;
}

void Screen::Put(int row, int col, std::string_view text, uint8_t colour) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || text.empty()) return;
  // Text is clipped to the row: from column 7 of 10, at most 3 bytes are written and the rest is
  // dropped.
  const size_t count = std::min(text.size(), static_cast<size_t>(cols_ - col));
  const size_t first = Index(row, col);
  // Every cell is the same word but for its byte: two plain loops, which the
  // compiler turns into block moves.
  const auto base = std::bit_cast<uint32_t>(Cell{0, colour, false});
  // The character is the cell's first byte, which is the low end of the word on little-endian
  // machines and the high end on big-endian ones.
  constexpr int kCharShift = std::endian::native == std::endian::little ? 0 : 24;
  Cell* cells = cells_.data() + first;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t word = base | uint32_t{static_cast<unsigned char>(text[k])} << kCharShift;
    std::memcpy(static_cast<void*>(&cells[k]), &word, sizeof word);
  }
  if (!drawn_kept_) return;
  Drawn* drawn = drawn_state_.data() + first;
  for (size_t k = 0; k < count; ++k)
    drawn[k] = drawn[k] == Drawn::kUnknown ? Drawn::kStale : drawn[k];
  row_changed_[static_cast<size_t>(row)] = true;
}

void Screen::Scroll(int top, int left, int bottom, int right, uint8_t colour, uint8_t fill,
                    int rows, int cols) {
  // The region's bounds are not clipped here, so callers must keep it on the screen.
  if (bottom < top || right < left) return;
  const Cell blank{fill, colour, false};
  // Zero offsets mean clear: the whole region is filled with blanks.
  if (rows == 0 && cols == 0) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) Set(r, c, blank);
    return;
  }
  const int height = bottom - top + 1;
  const int width = right - left + 1;
  // The region is copied first, so every source is read before any cell is overwritten, whichever
  // way the content moves.
  std::vector<Cell> region;
  region.reserve(static_cast<size_t>(height) * static_cast<size_t>(width));
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) region.push_back(At(r, c));
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      // Each cell takes the one rows and cols further on, so positive rows move the content up.
      // For rows 0 to 4 with rows = 2, rows 0 to 2 get the old rows 2 to 4, and rows 3 and 4
      // become blank. The 64-bit sums keep large offsets from overflowing.
      const int64_t sr = int64_t{r} + rows;
      const int64_t sc = int64_t{c} + cols;
      if (sr < top || sr > bottom || sc < left || sc > right) {
        Set(r, c, blank);
      } else {
        Set(r, c,
            region[static_cast<size_t>(sr - top) * static_cast<size_t>(width) +
                   static_cast<size_t>(sc - left)]);
      }
    }
  }
}

void Screen::DrawFrame(int top, int left, int bottom, int right, std::string_view frame,
                       uint8_t colour) {
  if (top > bottom) std::swap(top, bottom);
  if (left > right) std::swap(left, right);
  // A frame entirely off the screen draws nothing; a partly visible one is clipped cell by cell in
  // put.
  if (bottom < 0 || top >= rows_ || right < 0 || left >= cols_) return;

  std::array<uint8_t, 8> ch{};
  bool has_fill = false;
  uint8_t fill = kClearChar;
  if (frame.empty()) {
    ch = kSingleFrame;
  } else {
    // A short frame string repeats its last byte: "ab" gives a for the top-left and b for the
    // other seven pieces. A ninth byte fills the interior.
    const size_t given = std::min<size_t>(frame.size(), 8);
    for (size_t i = 0; i < 8; ++i)
      ch[i] = static_cast<uint8_t>(frame[i < given ? i : given - 1]);
    if (frame.size() >= 9) {
      has_fill = true;
      fill = static_cast<uint8_t>(frame[8]);
    }
  }
  enum { kTopLeft, kTop, kTopRight, kRight, kBottomRight, kBottom, kBottomLeft, kLeft };
  auto put = [&](int r, int c, uint8_t b) {
    if (Contains(r, c)) Set(r, c, Cell{b, colour, true});
  };

  // A one-row frame uses only the top piece and a one-column frame only the right piece; no
  // corners are drawn.
  if (top == bottom) {
    for (int c = left; c <= right; ++c) put(top, c, ch[kTop]);
    return;
  }
  if (left == right) {
    for (int r = top; r <= bottom; ++r) put(r, left, ch[kRight]);
    return;
  }
  put(top, left, ch[kTopLeft]);
  for (int c = left + 1; c < right; ++c) put(top, c, ch[kTop]);
  put(top, right, ch[kTopRight]);
  for (int r = top + 1; r < bottom; ++r) {
    put(r, left, ch[kLeft]);
    if (has_fill)
      for (int c = left + 1; c < right; ++c) put(r, c, fill);
    put(r, right, ch[kRight]);
  }
  put(bottom, left, ch[kBottomLeft]);
  for (int c = left + 1; c < right; ++c) put(bottom, c, ch[kBottom]);
  put(bottom, right, ch[kBottomRight]);
}

std::string Screen::SaveRect(int top, int left, int bottom, int right) const {
  std::string out;
  if (bottom < top || right < left) return out;
  // Two bytes per cell, character then colour, row by row.
  out.reserve(static_cast<size_t>(bottom - top + 1) * static_cast<size_t>(right - left + 1) * 2);
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      // Cells off the screen are saved as a default Cell, so the layout still follows the whole
      // rectangle.
      const Cell cell = Contains(r, c) ? At(r, c) : Cell{};
      out.push_back(static_cast<char>(cell.ch));
      out.push_back(static_cast<char>(cell.colour));
    }
  }
  return out;
}

void Screen::RestoreRect(int top, int left, int bottom, int right, std::string_view saved) {
  if (bottom < top || right < left) return;
  size_t i = 0;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c, i += 2) {
      // Restoring stops once fewer than two bytes remain, leaving the rest untouched. Off-screen
      // cells still use up their pair, so positions stay aligned with SaveRect.
      if (i + 1 >= saved.size()) return;
      if (Contains(r, c))
        Set(r, c,
            Cell{static_cast<uint8_t>(saved[i]), static_cast<uint8_t>(saved[i + 1]), false});
    }
  }
}

void Screen::SetCursor(int64_t row, int64_t col) {
  cursor_row_ = AsInt16(row);
  cursor_col_ = AsInt16(col);
  // Any value is stored, even one off the screen; cursor_placed_ tells Paint that a cursor has
  // been given.
  cursor_placed_ = true;
}

void Screen::WriteAtCursor(std::string_view text, uint8_t colour) {
  Put(cursor_row_, cursor_col_, text, colour);
  // The cursor advances by the full length even when Put clipped the text: column 2 plus ten bytes
  // gives 12.
  SetCursor(cursor_row_, int64_t{cursor_col_} + static_cast<int64_t>(text.size()));
}

void Screen::WriteAtCursor(std::span<const std::string_view> texts, uint8_t colour) {
  // Joined first, on the stack when short (texts of a line's length fit its
  // 256 bytes), so that the cells are put in one run.
  std::array<char, 256> small;
  size_t size = 0;
  for (std::string_view text : texts) {
    // If a piece does not fit in what is left of the 256 bytes, all pieces are joined on the heap
    // instead.
    if (text.size() > small.size() - size) {
      std::string joined;
      for (std::string_view t : texts) joined += t;
      WriteAtCursor(joined, colour);
      return;
    }
    std::memcpy(small.data() + size, text.data(), text.size());
    size += text.size();
  }
  WriteAtCursor(std::string_view(small.data(), size), colour);
}

void Screen::ConsoleWrite(std::string_view bytes, uint8_t colour,
                          const std::function<void(bool bell)>& flushed) {
  const int last_row = rows_ - 1;
  const int last_col = cols_ - 1;
  int row = cursor_row_;
  int col = cursor_col_;
  // A cursor left past the edge is first pulled back to the last row and column.
  if (row > last_row || col > last_col) {
    row = std::min(row, last_row);
    col = std::min(col, last_col);
    SetCursor(row, col);
  }
  std::string run;
  bool bell = false;
  // Writes the run from the model cursor, where the run began. If the row passed the bottom it
  // scrolls the whole screen up, then sets the cursor to the tracked position and reports whether
  // a bell came. Every row change flushes, so the row is at most one past the bottom here.
  auto flush = [&] {
    WriteAtCursor(run, colour);
    run.clear();
    if (row > last_row) {
      Scroll(0, 0, last_row, last_col, colour, kClearChar, row - last_row, 0);
      row = last_row;
      col = 0;
    }
    SetCursor(row, col);
    flushed(std::exchange(bell, false));
  };
  // Example with the cursor at (0,8) on 10 columns and "abc": b fills column 9 and flushes "ab" at
  // (0,8). c is flushed at the end at (1,0), leaving the cursor at (1,1).
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (b) {
      case 7:
        bell = true;
        flush();
        break;
      // Backspace moves back, from column 0 to the previous row's last column, and blanks that
      // cell; at the top-left it does nothing.
      case 8:
        if (col > 0) {
          --col;
        } else if (row > 0) {
          --row;
          col = last_col;
        } else {
          break;  // row 0, column 0
        }
        if (!run.empty()) {
          // The erased character is still in the unwritten run, so it is blanked there instead.
          run.back() = static_cast<char>(kClearChar);
        } else {
          Put(row, col, std::string_view(" ", 1), colour);
        }
        flush();
        break;
      case 10:
        // LF also returns to column 0.
        ++row;
        col = 0;
        flush();
        break;
      case 13:
        col = 0;
        // A CR LF pair is taken in one step, with a single flush.
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
          ++i;
          ++row;
        }
        flush();
        break;
      default:
        run.push_back(static_cast<char>(b));
        // Writing the last column wraps at once and flushes, so a run never crosses a row.
        if (col >= last_col) {
          ++row;
          col = 0;
          flush();
        } else {
          ++col;
          if (run.size() >= kPendingRunSize) flush();
        }
        break;
    }
  }
  if (!run.empty()) flush();
}

std::vector<Span> Screen::TakeChanges() {
  std::vector<Span> spans;
  // Without drawn_kept_ no changes are reported and the row flags stay as they are.
  if (!drawn_kept_) return spans;
  for (int r = 0; r < rows_; ++r) {
    if (!row_changed_[static_cast<size_t>(r)]) continue;
    row_changed_[static_cast<size_t>(r)] = false;
    int first = -1;
    int last = -1;
    for (int c = 0; c < cols_; ++c) {
      const size_t i = Index(r, c);
      // A cell is sent when stale, or when known but changed. Unknown cells are sent only when
      // they lie between two such cells.
      const bool differs = drawn_state_[i] == Drawn::kStale ||
                           (drawn_state_[i] == Drawn::kKnown && cells_[i] != drawn_[i]);
      if (differs) {
        if (first < 0) first = c;
        last = c;
      }
    }
    if (first < 0) continue;
    // The whole span counts as drawn, unchanged cells inside it included, since Paint sends every
    // cell of the span.
    for (int c = first; c <= last; ++c) {
      const size_t i = Index(r, c);
      drawn_[i] = cells_[i];
      drawn_state_[i] = Drawn::kKnown;
    }
    spans.push_back(Span{r, first, last});
  }
  return spans;
}

void Screen::Resize(int rows, int cols) {
  // Overlapping cells are kept and new ones are default. Every cell turns stale and every row is
  // flagged, so the next update redraws the whole screen.
  std::vector<Cell> cells(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(cols, cols_); ++c)
      cells[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] =
          At(r, c);
  rows_ = rows;
  cols_ = cols;
  cells_ = std::move(cells);
  drawn_.assign(cells_.size(), Cell{});
  drawn_state_.assign(cells_.size(), Drawn::kStale);
  row_changed_.assign(static_cast<size_t>(rows), true);
}

void Screen::ForgetDrawn(bool redraw) {
  // With redraw every cell is resent; without it, cells become unknown and are sent only after
  // they next change.
  drawn_state_.assign(cells_.size(), redraw ? Drawn::kStale : Drawn::kUnknown);
  if (redraw) row_changed_.assign(static_cast<size_t>(rows_), true);
}

void Screen::SetShown(int row, int col, Cell cell, bool known) {
  if (!Contains(row, col)) return;
  const size_t i = Index(row, col);
  cells_[i] = cell;
  drawn_[i] = cell;
  // The cell goes into both copies. Known means the terminal already shows it, so Paint sends
  // nothing; otherwise it is stale and its row is flagged for a redraw.
  drawn_state_[i] = known ? Drawn::kKnown : Drawn::kStale;
  if (!known) row_changed_[static_cast<size_t>(row)] = true;
}

void Screen::ScrollShownUp(Cell fill, bool known) {
  const size_t width = static_cast<size_t>(cols_);
  if (rows_ == 0) return;
  // Cells, drawn copy, drawn states and row flags all move up one row together so they stay
  // aligned.
  std::move(cells_.begin() + static_cast<std::ptrdiff_t>(width), cells_.end(), cells_.begin());
  std::move(drawn_.begin() + static_cast<std::ptrdiff_t>(width), drawn_.end(), drawn_.begin());
  std::move(drawn_state_.begin() + static_cast<std::ptrdiff_t>(width), drawn_state_.end(),
            drawn_state_.begin());
  for (size_t r = 1; r < row_changed_.size(); ++r) row_changed_[r - 1] = row_changed_[r];
  const size_t bottom = static_cast<size_t>(rows_ - 1) * width;
  for (size_t c = 0; c < width; ++c) {
    cells_[bottom + c] = fill;
    drawn_[bottom + c] = fill;
    // The new bottom row is known only when the terminal is known to show this blank. Otherwise it
    // is unknown and not sent until it changes.
    drawn_state_[bottom + c] = known ? Drawn::kKnown : Drawn::kUnknown;
  }
  row_changed_.back() = false;
}

}  // namespace platform::console
