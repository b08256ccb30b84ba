// The seams between the console and the outside world: the terminal, the
// error output and the speaker. The real ones are PosixTerminal
// (terminal_posix.cpp, the only file that includes termios, ioctl and
// terminfo), FdOutput and AlsaSpeaker (tone_alsa.cpp, the only file that
// includes ALSA). Tests use the doubles in testing/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/code_page.h"
#include "platform/console/key_decoder.h"
#include "platform/console/term_output.h"

namespace platform::console {

struct Size {
  int rows = 0;
  int cols = 0;
  friend bool operator==(Size, Size) = default;
};

// Bytes of input and when they arrived (NowMs()).
struct TimedBytes {
  std::string bytes;
  int64_t at_ms = 0;
};

enum class ReadStatus {
  kOk,      // zero or more bytes appended
  kClosed,  // end of file or an error: the terminal has gone
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The terminal's size in cells; nullopt when the terminal cannot be asked.
  virtual std::optional<Size> ScreenSize() = 0;
  virtual const TermOutput& output() const = 0;
  virtual const Charset& charset() const = 0;
  // The bytes for every cell byte in the terminal's character set.
  virtual const GlyphTable& glyphs() const = 0;
  // Whether the terminal's output processing turns LF into CR LF.
  virtual bool output_crlf() const = 0;
  // The key sequences that the terminal's description names, in the order
  // of KeyCapabilityNames (none when it has no description).
  virtual std::vector<KeyCapability> KeyCapabilities() const { return {}; }

  // Writes one whole screen update. False when the terminal is gone.
  virtual bool Write(std::string_view bytes) = 0;
  // Appends to `input` what input is waiting, after waiting at most
  // timeout_ms (0: not at all) for the first byte, each byte with the time it
  // arrived, which may be long before this read.
  virtual ReadStatus Read(std::vector<TimedBytes>& input, int timeout_ms) = 0;
  // True once for every hang-up signal received since the last call.
  virtual bool TakeHangup() = 0;
  // True once after the program was stopped and continued and has the
  // terminal in the console's input mode again: what the terminal shows is
  // no longer the console's, which draws its whole screen anew. A program
  // continued in the background and later brought to the foreground (which
  // sends no signal) takes the terminal here, at the first look after it.
  virtual bool TakeContinued() { return false; }
  // Milliseconds of a monotonic clock.
  virtual int64_t NowMs() = 0;

  // Puts the terminal back in the modes it had before the console took it
  // (input mode, signal handlers); the console has written its own last
  // sequences before. Input not read yet is dropped; in the background
  // neither input nor modes are touched, since the terminal is the
  // foreground program's. From here to the end of
  // the process the terminal's signal keys (Ctrl+C, Ctrl+\, Ctrl+Z) are held
  // off, so that a run that ends (after a cancel, say) ends as it means to.
  virtual void Restore() = 0;
};

// The error output: bytes go out unchanged.
class ErrorOutput {
 public:
  virtual ~ErrorOutput() = default;
  virtual void Write(std::string_view bytes) = 0;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Sounds `hz` for `ms` milliseconds and returns when the time has passed.
  virtual void Play(int hz, int ms) = 0;
  // Waits `seconds` in silence.
  virtual void Silence(double seconds) = 0;
};

// --- The real devices ---

struct TerminalOpen {
  std::unique_ptr<Terminal> terminal;
  // On failure: "Can't allocate console", "... (output)" or "... (input)".
  std::string failure;
};
// Opens the controlling terminal (/dev/tty), sets the locale's character
// type, sets raw input mode (TCSANOW, so that keys typed ahead stay), installs
// the hang-up, termination, stop and continue handlers, and starts a reader
// that stamps every byte with the time it arrived, whatever the run is doing.
// A stop (SIGTSTP) puts the terminal back as at the end before the process
// stops; the continue (SIGCONT, in the foreground) takes it again. While the
// terminal is put back, nothing is written to it.
TerminalOpen OpenPosixTerminal();
// Whether `fd` is the controlling terminal (so that text written to it lands
// on the console's screen).
bool IsControllingTerminal(int fd);
// The error output on descriptor `fd` as it stands now (a copy of it is
// kept); nullptr when `fd` is not open. A regular file open for reading and
// writing (run::IsReadWriteRegularFile) is written to nothing. Nothing is
// written either while `refuse` (when given) answers true for the copy: it
// is the same file as a table.
std::unique_ptr<ErrorOutput> MakeFdOutput(int fd, std::function<bool(int fd)> refuse = {});
// The error output that goes nowhere. It writes by no number, so a file
// opened later under the number that was asked for gets nothing from it.
std::unique_ptr<ErrorOutput> MakeNowhereOutput();
std::unique_ptr<Speaker> MakeAlsaSpeaker();
// The control sequences of the terminal that TERM names, from its terminfo
// description (as the console takes them for its terminal, with `fd` asked
// for the size); nullptr when it has none with cursor addressing. The
// description stays loaded as the process's current one.
std::unique_ptr<TermOutput> MakeTerminfoOutput(int fd);

}  // namespace platform::console
