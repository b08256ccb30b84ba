// Test doubles for the console's seams.
//
// FakeTerminal speaks the built-in ANSI description, records every write and
// runs it through a small VT emulator, so that a test can read what a real
// terminal would show (Row(), ColourAt(), the cursor). Input is scripted with
// the time it arrives; the clock is the test's: it moves only when a read
// waits (or Advance() is called). FakeErrorOutput keeps the error output's
// bytes and, when it stands for the terminal, feeds them to the emulator too.
// RecordingSpeaker keeps every tone.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/terminal.h"

namespace platform::console::testing {

// What a terminal shows: cells, cursor, modes; fed the bytes a terminal gets.
class VtScreen {
 public:
  VtScreen(int rows, int cols);
  void Feed(std::string_view bytes);
  void Resize(int rows, int cols);

  // The row's glyphs as UTF-8, trailing blanks kept.
  std::string Row(int row) const;
  // The colour byte the cell's SGR state gives (bright from 90-97/100-107 or bold).
  uint8_t ColourAt(int row, int col) const;
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }
  bool mouse_reporting() const { return mouse_; }
  // Sequences the emulator did not know (a test wants none).
  const std::vector<std::string>& unknown() const { return unknown_; }
  bool crlf = true;  // LF also returns to column 0 (ONLCR)

 private:
  struct VtCell {
    std::string glyph = " ";
    uint8_t colour = 7;
  };
  void Print(std::string glyph);
  void LineFeed();
  void Csi(std::string_view params, char final);
  uint8_t CurrentColour() const;

  int rows_;
  int cols_;
  std::vector<VtCell> cells_;
  int row_ = 0;
  int col_ = 0;
  bool pending_ = false;
  bool autowrap_ = true;
  bool cursor_visible_ = true;
  bool mouse_ = false;
  int fg_ = 7;  // ANSI colour numbers 0-15
  int bg_ = 0;
  bool bold_ = false;
  std::string partial_;  // an escape sequence or UTF-8 character cut by a write
  std::vector<std::string> unknown_;
};

class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(Size size = {25, 80}, int colours = 16);

  // --- Script ---
  // Bytes that arrive at `at_ms` (now when negative).
  void Type(std::string_view bytes, int64_t at_ms = -1);
  void Advance(int64_t ms) { now_ms_ += ms; }
  // The terminal's input ends (after what was typed), as when it is closed.
  void CloseInput() { input_closed_ = true; }
  void SendHangup() { hangup_ = true; }
  // The program was stopped and continued: the terminal shows `shown_meanwhile`
  // (what the shell wrote), and the console is told to draw anew.
  void StopAndContinue(std::string_view shown_meanwhile) {
    shown_.Feed(shown_meanwhile);
    continued_ = true;
  }
  void FailWrites() { fail_writes_ = true; }
  void set_size(Size size);
  void set_read_size_fails(bool fails) { size_fails_ = fails; }

  // --- What happened ---
  const std::string& written() const { return written_; }
  size_t write_count() const { return write_count_; }
  VtScreen& shown() { return shown_; }
  bool restored() const { return restored_; }
  int64_t now() const { return now_ms_; }

  // --- Terminal ---
  std::optional<Size> ScreenSize() override;
  const TermOutput& output() const override { return output_; }
  const Charset& charset() const override { return charset_; }
  const GlyphTable& glyphs() const override { return glyphs_; }
  bool output_crlf() const override { return true; }
  bool Write(std::string_view bytes) override;
  // Each byte with the time it was typed at, however late it is read.
  ReadStatus Read(std::vector<TimedBytes>& input, int timeout_ms) override;
  bool TakeHangup() override;
  bool TakeContinued() override;
  int64_t NowMs() override { return now_ms_; }
  void Restore() override { restored_ = true; }

 private:
  struct Input {
    int64_t at_ms;
    std::string bytes;
  };
  Size size_;
  AnsiOutput output_;
  Charset charset_ = Charset::Utf8();
  GlyphTable glyphs_;
  VtScreen shown_;
  std::deque<Input> input_;
  int64_t now_ms_ = 1000;
  bool input_closed_ = false;
  bool hangup_ = false;
  bool continued_ = false;
  bool fail_writes_ = false;
  bool size_fails_ = false;
  bool restored_ = false;
  std::string written_;
  size_t write_count_ = 0;
};

class FakeErrorOutput : public ErrorOutput {
 public:
  // `terminal`: the terminal the error output lands on, or nullptr.
  explicit FakeErrorOutput(std::string* sink, FakeTerminal* terminal = nullptr)
      : sink_(sink), terminal_(terminal) {}
  void Write(std::string_view bytes) override {
    sink_->append(bytes);
    if (terminal_) terminal_->shown().Feed(bytes);
  }

 private:
  std::string* sink_;
  FakeTerminal* terminal_;
};

struct ToneRecord {
  bool silent;
  int hz;          // 0 when silent
  double seconds;  // Play's milliseconds / 1000, or Silence's seconds
  friend bool operator==(const ToneRecord&, const ToneRecord&) = default;
};

class RecordingSpeaker : public Speaker {
 public:
  explicit RecordingSpeaker(std::vector<ToneRecord>* log) : log_(log) {}
  void Play(int hz, int ms) override { log_->push_back({false, hz, ms / 1000.0}); }
  void Silence(double seconds) override { log_->push_back({true, 0, seconds}); }

 private:
  std::vector<ToneRecord>* log_;
};

}  // namespace platform::console::testing
