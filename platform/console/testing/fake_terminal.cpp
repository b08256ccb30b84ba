/*
 * Runs every write through a small VT emulator and scripts input against a clock that only the
 * test moves. Write logs the bytes and hands them to VtScreen::Feed, which splits them into CSI
 * sequences, control bytes and UTF-8 characters, keeping any cut-off tail for the next write. Read
 * releases queued input whose time has come.
 */
#include "platform/console/testing/fake_terminal.h"

#include <algorithm>

namespace platform::console::testing {
namespace {

// Maps a lead byte to its sequence length; ASCII and stray continuation bytes count as one.
size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Splits at ';', an empty field reading 0 and other bytes ignored: "12;;5" gives {12, 0, 5}, and
// "" gives {0}, which SGR takes as a reset.
std::vector<int> Numbers(std::string_view params) {
  std::vector<int> n(1, 0);
  for (char ch : params) {
    if (ch == ';') {
      n.push_back(0);
    } else if (ch >= '0' && ch <= '9') {
      n.back() = n.back() * 10 + (ch - '0');
    }
  }
  return n;
}

}  // namespace

VtScreen::VtScreen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows * cols)) {}

// Keeps the overlapping top-left cells and clamps the cursor into the new size.
void VtScreen::Resize(int rows, int cols) {
  std::vector<VtCell> cells(static_cast<size_t>(rows * cols));
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(cols, cols_); ++c)
      cells[static_cast<size_t>(r * cols + c)] = cells_[static_cast<size_t>(r * cols_ + c)];
  rows_ = rows;
  cols_ = cols;
  cells_ = std::move(cells);
  row_ = std::min(row_, rows - 1);
  col_ = std::min(col_, cols - 1);
  pending_ = false;
}

std::string VtScreen::Row(int row) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) out += cells_[static_cast<size_t>(row * cols_ + c)].glyph;
  return out;
}

uint8_t VtScreen::ColourAt(int row, int col) const {
  return cells_[static_cast<size_t>(row * cols_ + col)].colour;
}

// Foreground in bits 0-3, with bit 3 set for 90-97 or bold; background in bits 4-7, with bit 7 set
// for 100-107.
uint8_t VtScreen::CurrentColour() const {
  unsigned c = static_cast<unsigned>(AnsiColour(static_cast<unsigned>(fg_) & 7u));
  if (fg_ >= 8 || bold_) c |= 0x08;
  c |= static_cast<unsigned>(AnsiColour(static_cast<unsigned>(bg_) & 7u)) << 4;
  if (bg_ >= 8) c |= 0x80;
  return static_cast<uint8_t>(c);
}

// At the bottom row every row moves up one and the last is cleared, the cursor staying where it
// is.
void VtScreen::LineFeed() {
  if (row_ < rows_ - 1) {
    ++row_;
    return;
  }
  std::move(cells_.begin() + cols_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - cols_, cells_.end(), VtCell{});
}

// A glyph in the last column sets pending_ instead of moving the cursor, and only the next glyph
// wraps to the next line, so a full row scrolls nothing by itself. Without autowrap the last
// column is overwritten.
void VtScreen::Print(std::string glyph) {
  if (pending_ && autowrap_) {
    pending_ = false;
    col_ = 0;
    LineFeed();
  }
  cells_[static_cast<size_t>(row_ * cols_ + col_)] = VtCell{std::move(glyph), CurrentColour()};
  if (col_ < cols_ - 1) {
    ++col_;
  } else if (autowrap_) {
    pending_ = true;
  }
}

void VtScreen::Csi(std::string_view params, char final) {
  const bool priv = !params.empty() && params[0] == '?';
  const std::vector<int> n = Numbers(priv ? params.substr(1) : params);
  // Modes 1000 and 1006 share one mouse flag; other private modes go to unknown_.
  if (priv && (final == 'h' || final == 'l')) {
    const bool on = final == 'h';
    for (int mode : n) {
      if (mode == 25) cursor_visible_ = on;
      else if (mode == 7) autowrap_ = on;
      else if (mode == 1000 || mode == 1006) mouse_ = on;
      else unknown_.push_back("CSI ?" + std::to_string(mode) + final);
    }
    return;
  }
  switch (final) {
    case 'H':
    case 'f':
      // Positions are 1-based, with 0 or missing meaning 1, then clamped: "CSI 5;200H" on 25x80
      // gives row 4, column 79.
      row_ = std::clamp((n.size() > 0 && n[0] ? n[0] : 1) - 1, 0, rows_ - 1);
      col_ = std::clamp((n.size() > 1 && n[1] ? n[1] : 1) - 1, 0, cols_ - 1);
      pending_ = false;
      return;
    case 'm':
      for (int p : n) {
        if (p == 0) fg_ = 7, bg_ = 0, bold_ = false;
        else if (p == 1) bold_ = true;
        else if (p == 22) bold_ = false;
        else if (p >= 30 && p <= 37) fg_ = p - 30;
        else if (p == 39) fg_ = 7;
        else if (p >= 40 && p <= 47) bg_ = p - 40;
        else if (p == 49) bg_ = 0;
        else if (p >= 90 && p <= 97) fg_ = p - 90 + 8;
        else if (p >= 100 && p <= 107) bg_ = p - 100 + 8;
        else unknown_.push_back("SGR " + std::to_string(p));
      }
      return;
    default:
      unknown_.push_back(std::string("CSI ") + std::string(params) + final);
  }
}

// A sequence or character cut by the previous write is joined on first.
void VtScreen::Feed(std::string_view bytes) {
  std::string data = partial_ + std::string(bytes);
  partial_.clear();
  size_t i = 0;
  while (i < data.size()) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    if (b == 0x1B) {
      if (i + 1 >= data.size()) {
        partial_ = data.substr(i);
        return;
      }
      if (data[i + 1] != '[') {
        unknown_.push_back("ESC " + data.substr(i + 1, 1));
        i += 2;
        continue;
      }
      // Bytes 0x20-0x3F are parameters and intermediates; the first byte outside that range is the
      // final byte.
      size_t j = i + 2;
      while (j < data.size() && static_cast<uint8_t>(data[j]) >= 0x20 &&
             static_cast<uint8_t>(data[j]) <= 0x3F)
        ++j;
      if (j >= data.size()) {
        partial_ = data.substr(i);
        return;
      }
      Csi(std::string_view(data).substr(i + 2, j - i - 2), data[j]);
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\r': col_ = 0; pending_ = false; break;
        case '\n':
          if (crlf) col_ = 0;
          pending_ = false;
          LineFeed();
          break;
        case '\b': pending_ = false; col_ = std::max(0, col_ - 1); break;
        // Stops fall every 8 columns, capped at the last: column 5 goes to 8, and column 78 of 80
        // goes to 79.
        case '\t': pending_ = false; col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8); break;
        default: break;
      }
      ++i;
      continue;
    }
    const size_t n = Utf8Length(b);
    if (i + n > data.size()) {
      partial_ = data.substr(i);
      return;
    }
    Print(data.substr(i, n));
    i += n;
  }
}

FakeTerminal::FakeTerminal(Size size, int colours)
    : size_(size), output_(colours), glyphs_(MakeGlyphTable(charset_)), shown_(size.rows, size.cols) {}

void FakeTerminal::Type(std::string_view bytes, int64_t at_ms) {
  // Input is released in queue order, so bytes queued with a later time hold back those queued
  // after them.
  input_.push_back(Input{at_ms < 0 ? now_ms_ : at_ms, std::string(bytes)});
}

void FakeTerminal::set_size(Size size) {
  size_ = size;
  shown_.Resize(size.rows, size.cols);
}

std::optional<Size> FakeTerminal::ScreenSize() {
  if (size_fails_) return std::nullopt;
  return size_;
}

bool FakeTerminal::Write(std::string_view bytes) {
  if (fail_writes_) return false;
  ++write_count_;
  written_.append(bytes);
  shown_.Feed(bytes);
  return true;
}

ReadStatus FakeTerminal::Read(std::vector<TimedBytes>& input, int timeout_ms) {
  auto deliver = [&] {
    bool any = false;
    while (!input_.empty() && input_.front().at_ms <= now_ms_) {
      input.push_back({input_.front().bytes, input_.front().at_ms});
      input_.pop_front();
      any = true;
    }
    return any;
  };
  if (deliver()) return ReadStatus::kOk;
  // Closed is reported only once every queued input has been delivered.
  if (input_.empty() && input_closed_) return ReadStatus::kClosed;
  // A wait moves the clock to the deadline or the next arrival, whichever comes first: at 1000,
  // with a 50 ms timeout and input due at 1020, it reads 1020 and delivers that input. Without a
  // wait, an empty read still returns kOk.
  if (timeout_ms > 0) {
    const int64_t until = now_ms_ + timeout_ms;
    now_ms_ = input_.empty() ? until : std::min(until, input_.front().at_ms);
    deliver();
  }
  return ReadStatus::kOk;
}

// Reports each continue once; TakeHangup works the same way.
bool FakeTerminal::TakeContinued() {
  const bool c = continued_;
  continued_ = false;
  return c;
}

bool FakeTerminal::TakeHangup() {
  const bool h = hangup_;
  hangup_ = false;
  return h;
}

}  // namespace platform::console::testing
