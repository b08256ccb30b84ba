// The screen model: a grid of cells, its last drawn copy with a changed mark
// per row, and the cursor.
//
// Every change goes to the grid; TakeChanges() hands the screen update the
// cells that differ from the drawn copy (in rows marked changed) and records
// them as drawn. A terminal cannot be read back, so a drawn cell may be
// unknown: an unknown cell is left alone until something is written to it,
// and then always drawn (the cell goes stale). That is how the start leaves
// the terminal as it was and how SCROLL paints every cell itself.
//
// Positions are (row, column) from 0; operations drop what falls outside the
// grid and never wrap (the console write wraps itself, on purpose).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::console {

inline constexpr uint8_t kClearChar = ' ';
inline constexpr uint8_t kClearColour = 7;

// Four bytes, so that a cell is one word: a row of text is put as one block
// move.
struct alignas(4) Cell {
  uint8_t ch = kClearChar;  // a byte of the console code page
  uint8_t colour = kClearColour;
  bool frame = false;       // written by a frame drawing
  uint8_t unused = 0;       // always 0
  friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 4);

// A run of cells of one row to draw, first to last inclusive.
struct Span {
  int row;
  int first;
  int last;
  friend bool operator==(const Span&, const Span&) = default;
};

class Screen {
 public:
  // Every cell a blank in the clear colour; the drawn copy unknown.
  Screen(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool Contains(int row, int col) const {
    return row >= 0 && row < rows_ && col >= 0 && col < cols_;
  }
  // REQUIRES: Contains(row, col).
  const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }

  // Puts the bytes from (row, col) to the right with the frame flag clear,
  // stopping at the first position outside the screen.
  void Put(int row, int col, std::string_view text, uint8_t colour);
  // Scrolls the region by `rows` (positive: up) and `cols` (positive: left);
  // cells whose source lies outside the region take the fill. With both 0 the
  // region is filled. Nothing happens when bottom < top or right < left.
  // REQUIRES: the region lies on the screen.
  void Scroll(int top, int left, int bottom, int right, uint8_t colour, uint8_t fill, int rows,
              int cols);
  // The frame of the error box: up to 9 bytes (top-left, top, top-right,
  // right, bottom-right, bottom, bottom-left, left, fill); empty gives the
  // single-line frame of code page 437. Frame cells carry the frame flag.
  void DrawFrame(int top, int left, int bottom, int right, std::string_view frame,
                 uint8_t colour);
  // Two bytes (character, colour) per cell, row by row; a position outside
  // the screen saves as a blank in the clear colour and is passed over on
  // restore. Restored cells have the frame flag clear.
  std::string SaveRect(int top, int left, int bottom, int right) const;
  void RestoreRect(int top, int left, int bottom, int right, std::string_view saved);

  // The cursor: signed 16-bit row and column, possibly off the screen.
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  // Takes the numbers as signed 16-bit ones.
  void SetCursor(int64_t row, int64_t col);
  bool cursor_on_screen() const { return Contains(cursor_row_, cursor_col_); }
  // Whether anything has placed the cursor since the screen was made.
  bool cursor_placed() const { return cursor_placed_; }

  // DEVOUT's write at the cursor: the bytes put from the cursor, cut at the
  // right edge, every byte one cell; the cursor then moves by the whole
  // length. No screen update.
  void WriteAtCursor(std::string_view text, uint8_t colour);
  // The same for the texts joined left to right, which the caller need not
  // join first.
  void WriteAtCursor(std::span<const std::string_view> texts, uint8_t colour);
  // QOUT's console write: bell (7), backspace (8), LF, CR (CR LF as one),
  // wrapping after the last column and scrolling past the last row in
  // `colour` with the clear character. `flushed` runs after every flush, with
  // true when a bell is due; the caller draws the screen there.
  void ConsoleWrite(std::string_view bytes, uint8_t colour,
                    const std::function<void(bool bell)>& flushed);

  // --- For the screen update ---
  // The cells of marked rows that differ from the drawn copy (stale cells
  // always do), one span per row from the first to the last of them; they
  // count as drawn from now on, and the marks are cleared.
  std::vector<Span> TakeChanges();
  // For a screen that is no longer drawn at all (no terminal, or released):
  // from now on only the cells and the cursor change; the drawn copy and the
  // marks, which nothing reads any more, are left as they are, and
  // TakeChanges() gives nothing.
  void StopDrawing() { drawn_kept_ = false; }
  // A new size: cells that fit stay, new cells are blanks in the clear colour;
  // the whole drawn copy goes stale and every row is marked.
  void Resize(int rows, int cols);
  // What the terminal shows is no longer known: unknown (left alone until
  // written) or, with `redraw`, stale (drawn at the next update).
  void ForgetDrawn(bool redraw);

  // --- For text that reached the terminal from outside (the error output) ---
  // The cell is in the grid and on the terminal (`known`) or stale.
  void SetShown(int row, int col, Cell cell, bool known);
  // The terminal scrolled the whole screen up one row; the new bottom row
  // is `fill`, shown (`known`) or unknown.
  void ScrollShownUp(Cell fill, bool known);

 private:
  enum class Drawn : uint8_t { kKnown, kUnknown, kStale };
  size_t Index(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
  }
  void Set(int row, int col, const Cell& cell);

  int rows_;
  int cols_;
  std::vector<Cell> cells_;
  std::vector<Cell> drawn_;
  std::vector<Drawn> drawn_state_;
  std::vector<bool> row_changed_;
  bool drawn_kept_ = true;  // false once StopDrawing() ran
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  bool cursor_placed_ = false;
};

}  // namespace platform::console
