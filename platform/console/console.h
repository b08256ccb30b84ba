// The console: the text screen, the keyboard, the tone and the error output,
// as the run sees them.
//
// The screen is a grid of cells (byte, colour, frame flag) in memory; every
// screen operation changes cells and then draws only what changed on the
// terminal (the screen update). Keys are read from the terminal one input
// event per key poll into a key buffer of TYPEAHEAD slots, and taken out by key
// waits. Alt+C and the closing of the terminal cancel the run; Alt+D asks for
// the debugger.
//
// Positions are (row, column) from 0 at the top-left. Nothing here raises an
// error record; arguments of the wrong kind make an operation do less.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/error_record.h"
#include "platform/run/run.h"
#include "platform/run/value.h"
#include "platform/settings/settings.h"

namespace platform::console {

using run::Value;

class Terminal;     // terminal.h: the seam to the real terminal
class Speaker;      // terminal.h: the seam to the sound device
class ErrorOutput;  // terminal.h: where the error output's bytes go

// Key codes the system tests.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyShiftTab = 271;
inline constexpr int kKeyRight = 4;
inline constexpr int kKeyLeft = 19;
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyCtrlBreak = 256;
inline constexpr int kKeyAltC = 302;
inline constexpr int kKeyAltD = 288;
inline constexpr int kKeyCtrlC = 515;
inline constexpr int kMouseLeftDown = 1002;

inline constexpr int kMaskKeyboard = 128;
inline constexpr int kMaskAll = 255;

// A colour string ("W+/R") turned into a colour byte (79).
uint8_t ColorFromString(std::string_view text);

struct ConsoleDevices {
  std::unique_ptr<Terminal> terminal;  // nullptr: the null console
  std::unique_ptr<Speaker> speaker;    // nullptr: tones are silent and take no time
  std::unique_ptr<ErrorOutput> error_output;  // nullptr: the error output goes nowhere
  // Whether the error output lands on the terminal's screen (it is the
  // controlling terminal), so that the screen must take in what it shows.
  bool error_output_on_terminal = false;
  // Why no terminal could be had ("Can't allocate console" ...); empty when
  // the start went well. The console is then a null one that holds only the
  // error output, for the report of the failure.
  std::string start_failure;
};

// Puts the terminal back in its modes (input mode, autowrap, colours, mouse
// reporting off, cursor shown) at once. Async-signal-safe: for the handlers of
// fatal signals and the abnormal termination. Does nothing when no console
// holds the terminal.
void RestoreTerminalNow();

class Console {
 public:
  // Console start (start step 4). With //GT:nul (devices.terminal == nullptr)
  // the null console: a 24 x 80 screen that shows nothing, is no full screen,
  // whose key waits end at once without a key and whose tone is silent.
  Console(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
          ConsoleDevices devices);
  ~Console();  // releases the terminal if Release() was not called
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Opens the real terminal (or the null console for //GT:nul), applying the
  // STDERR switch first. When no terminal can be had, the console is a null
  // one with that error output and a start failure: the caller installs it
  // where errors are reported and then calls EndRunIfStartFailed(), so that
  // the report goes where STDERR sends it. The console installs itself as the
  // run's key-poll hook and as the keeper of COLOR, CURSOR and TYPEAHEAD's key
  // buffer (settings link); its destructor takes both back.
  // A STDERR number that is not open, or that holds a regular file open for
  // reading and writing, sends the error output nowhere. `is_table(fd)` tells
  // whether a descriptor is one of the tables the run reads: the error output
  // writes nothing while it is one.
  static std::unique_ptr<Console> Start(run::Run& run, settings::Settings& settings,
                                        errors::ErrorSystem& errors,
                                        std::function<bool(int fd)> is_table = {});
  // Ends the run with unrecoverable error 10001 and the failure's text when
  // the start found no terminal; otherwise does nothing.
  void EndRunIfStartFailed();
  // Console release (stop step 6): batches closed, a last update, the terminal
  // back in its modes; nothing is cleared.
  void Release();

  // --- Operations of the main procedure ---
  void Scroll(std::span<const Value> args);  // SCROLL (top, left, bottom, right, rows, cols)
  void SetPos(const Value& row, const Value& col);
  void DevPos(const Value& row, const Value& col);
  void DevOut(std::span<const Value> args);  // DEVOUT (value, colour, row, col)
  // DEVOUT of a character value given as texts joined left to right.
  void DevOutJoined(std::span<const std::string_view> texts);
  void Tone(const Value& frequency, const Value& duration);
  // INKEY (seconds, mask); opens the call level "INKEY" (line 0) for its wait.
  int64_t Inkey(std::span<const Value> args);

  // --- For the error box, the error report and the debugger ---
  int rows() const;
  int cols() const;
  bool full_screen() const;  // false for the null console
  int MaxRow(bool visible = false) const;
  int MaxCol(bool visible = false) const;
  // PutText, DrawFrame, RestoreRect, SetCursor and set_cursor_style change the
  // model only: the caller runs Update() (or closes its display batch).
  void PutText(int row, int col, uint8_t colour, std::string_view text);
  // frame: up to 9 bytes (empty: the single-line frame of code page 437).
  void DrawFrame(int top, int left, int bottom, int right, std::string_view frame,
                 uint8_t colour);
  // Two bytes (character, colour) per cell, row by row.
  std::string SaveRect(int top, int left, int bottom, int right) const;
  void RestoreRect(int top, int left, int bottom, int right, std::string_view saved);
  std::string SaveScreen() const;  // SAVESCREEN over the whole screen
  std::pair<int, int> cursor() const;
  void SetCursor(int row, int col);
  int cursor_style() const;
  void set_cursor_style(int style);
  void DispBegin();
  void DispEnd();
  int DispCount() const;
  bool blink() const;  // SETBLINK
  void Update();       // the screen update
  // The console-style writer of QOUT (bell, backspace, CR, LF, wrap, scroll).
  void ConsoleWrite(std::string_view bytes);
  // An outside write to the error output: pending changes drawn first, the
  // bytes unchanged, the screen then takes in what the terminal shows.
  void WriteErrorOutput(std::string_view bytes);

  // --- Keyboard ---
  // The key wait: with `wait`, until a code whose kind is in `mask` arrives or
  // `seconds` pass (no limit when seconds * 100 < 1); 0 when nothing was found
  // or a stop is pending.
  int64_t KeyWait(bool wait, double seconds, int mask);
  std::pair<int, int> mouse_position() const;
  // The code that the last key wait (INKEY) returned.
  int64_t last_key() const;
  // One key poll (one input event into the key buffer, or a cancel, or the
  // debugger request).
  void KeyPoll();
  // The periodic key poll: runs KeyPoll only while CANCEL or DEBUG is on and
  // TYPEAHEAD is not 0. Installed as the run's key-poll hook.
  void PeriodicKeyPoll();
  // Reads one key for the debugger straight from the terminal, leaving the key
  // buffer untouched: 0 when none arrives within timeout_ms; 256 when the
  // terminal closed.
  int64_t ReadKeyDirect(int timeout_ms);
  // Drops the keys in the key buffer and sizes it by TYPEAHEAD.
  void ResetKeyBuffer();
  // The cancel: the cancel text on the error output and the quit request.
  void Cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::console
