// Helpers for end-to-end tests of the real program in a real terminal.
//
// TmuxSession runs a command in a detached tmux session of a fixed size on a
// socket of its own, wrapped as  sh -c '(cmd); echo $? > rc; exec sleep 600'  so
// that the last screen and the cursor stay and the exit code is kept. Keys are
// typed with send-keys; the screen is read with capture-pane, as text or, with
// -e, as cells with their colours (the SGR sequences of the capture are
// differences that carry over from line to line, so they are parsed with
// state). Tests wait for a screen state by polling, never by a fixed sleep.
//
// ToneCapture routes ALSA's default device to one WAV file per tone
// (asound-tones.conf beside this file) and measures them with sox.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A command's exit status and what it wrote on its standard output.
struct CommandResult {
  int status = -1;  // the exit code, or -1 when it did not exit normally
  std::string out;
};
// Runs argv[0] found on PATH, without a shell; its error output is dropped.
CommandResult RunCommand(const std::vector<std::string>& argv, const Environment& env = {});

// A cell of a captured screen. Colours: -1 the terminal's default, 0 to 255.
struct StyledCell {
  std::string glyph = " ";
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;  // reverse video (SGR 7)
};
using StyledScreen = std::vector<std::vector<StyledCell>>;

// Parses `capture-pane -p -e` output: one row per line, each cell with the
// state the SGR sequences so far give it.
StyledScreen ParseStyledCapture(std::string_view capture, int cols);

// The colour byte of the console (bits 0-2 foreground blue/green/red, 3
// bright, 4-6 background, 7 bright background) that a cell's colours show:
// the terminal's default foreground counts as white, its default background
// as black; bold counts as bright.
int ConsoleColour(const StyledCell& cell);

struct Cursor {
  int row = 0;
  int col = 0;
  bool visible = false;
};

class TmuxSession {
 public:
  struct Options {
    int rows = 25;
    int cols = 80;
    std::string command;    // a shell command
    std::string directory;  // where it runs; empty: the current directory
    Environment env;        // added to the session's environment
    // The wrapper ignores SIGHUP and ends after writing the exit code, so that
    // a killed pane still leaves it (the program must handle SIGHUP itself).
    bool survive_hangup = false;
  };

  // Starts the session; the test fails (and the session is empty) when tmux
  // does not start.
  explicit TmuxSession(Options options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }

  // tmux key names ("Enter", "M-c", "C-c", "Escape"), in one send-keys.
  void SendKeys(const std::vector<std::string>& keys);
  // The bytes as they are (send-keys -l).
  void SendLiteral(std::string_view text);
  // Raw bytes, any of them (send-keys -H), as a terminal would send them.
  void SendBytes(std::string_view bytes);
  // Gives the window a new size, as a user dragging its edge would.
  void Resize(int rows, int cols);

  // The rows of the pane as text (UTF-8, trailing blanks dropped).
  std::vector<std::string> Capture();
  StyledScreen CaptureStyled();
  Cursor ReadCursor();
  // Whether the pane's terminal is in canonical (cooked) mode with echo, as
  // a shell expects it: read with stty on the pane's terminal.
  bool TerminalCooked();

  // Polls the screen every 20 ms until `ready` holds or `timeout` passes.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Row `row` contains `text`.
  bool WaitForText(int row, std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // The exit code once the command has ended; nullopt before.
  std::optional<int> ExitCode();
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Kills the pane: the program's terminal hangs up.
  void KillPane();
  // Sends `signal` to the processes named `name` on the pane's terminal.
  void Signal(const std::string& name, int signal);
  // The processes named `name` on the pane's terminal.
  std::vector<int> Pids(const std::string& name);
  // Pastes the bytes of `file` into the pane at once, as a terminal pastes a
  // selection (tmux writes them as fast as the program's terminal takes them).
  void Paste(const std::string& file);
  // A tmux format of the pane ("#{mouse_any_flag}", "#{alternate_on}").
  std::string Format(const std::string& format);

  const std::string& socket() const { return socket_; }

 private:
  CommandResult Tmux(std::vector<std::string> args);

  std::string socket_;
  std::string rc_path_;
  std::string tty_;
  int cols_;
  bool started_ = false;
};

// One WAV file per opening of ALSA's default device.
class ToneCapture {
 public:
  // Files go to `directory`/tones (made here).
  explicit ToneCapture(const std::string& directory);
  // ALSA_CONFIG_PATH and TONE_DIR for the program's environment.
  Environment environment() const;

  struct Tone {
    double seconds = 0;
    double frequency = 0;  // sox's rough frequency
  };
  // Every tone so far, in the order played.
  std::vector<Tone> Measure() const;
  size_t count() const;

 private:
  std::string config_;
  std::string tones_;
};

}  // namespace e2e
