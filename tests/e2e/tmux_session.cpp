/*
 * Runs commands in detached tmux sessions and reads their panes back for tests. Every tmux call
 * goes through RunCommand, which spawns a program without a shell and collects its standard
 * output. TmuxSession::Tmux adds the session's private socket and an empty config. The
 * constructor's wrapper script records the pane's terminal name and, when the command ends, its
 * exit code in hidden files in the run directory. ExitCode and WaitForExit read the exit code;
 * TerminalCooked, Signal and Pids use the terminal name. ParseStyledCapture and ConsoleColour turn
 * escape-laden captures into cells and console colour bytes, and ToneCapture measures the WAV
 * files it collects with sox.
 */
#include "tests/e2e/tmux_session.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Shared by the constructor's terminal wait, WaitFor and WaitForExit.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// A file that cannot be opened gives an empty string, which the polling callers take as not
// written yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// getline drops the last newline, so "a\nb\n" gives two lines, not a third empty one.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Single quotes for sh.
std::string Quote(std::string_view s) {
  // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// Byte count from the lead byte, for example 0xC3 gives 2. Continuation bytes (0x80 to 0xBF) count
// as 1, so a stray one becomes a cell of its own.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A colour of -1 means the terminal's default, 0 to 7 normal, 8 to 15 bright, and higher values
// are 256-colour indexes.
struct SgrState {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};

// Splits on ';' or ':' and reads an empty field as 0, so ESC[m resets and "1;;31" reads as 1, 0,
// 31. Codes apply left to right, so later ones override earlier ones.
void ApplySgr(std::string_view params, SgrState& st) {
  std::vector<int> n;
  std::string cur;
  for (char ch : params) {
    if (ch == ';' || ch == ':') {
      n.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  n.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
  for (size_t i = 0; i < n.size(); ++i) {
    const int p = n[i];
    if (p == 0) {
      st = SgrState{};
    } else if (p == 1) {
      st.bold = true;
    } else if (p == 22) {
      st.bold = false;
    } else if (p == 7) {
      st.reverse = true;
    } else if (p == 27) {
      st.reverse = false;
    } else if (p >= 30 && p <= 37) {
      st.fg = p - 30;
    } else if (p == 39) {
      st.fg = -1;
    } else if (p >= 40 && p <= 47) {
      st.bg = p - 40;
    } else if (p == 49) {
      st.bg = -1;
    } else if (p >= 90 && p <= 97) {
      st.fg = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      st.bg = p - 100 + 8;
    } else if ((p == 38 || p == 48) && i + 2 < n.size() && n[i + 1] == 5) {
      (p == 38 ? st.fg : st.bg) = n[i + 2];
      i += 2;
    } else if ((p == 38 || p == 48) && i + 4 < n.size() && n[i + 1] == 2) {
      i += 4;  // direct colours: not used by the program
    }
  }
}

}  // namespace

// When the pipe or the spawn fails, status stays -1 and out stays empty. Reading stops only at end
// of file, so this waits until every process holding the pipe's write end has closed it.
CommandResult RunCommand(const std::vector<std::string>& argv, const Environment& env) {
  CommandResult result;
  int out_pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The dup2 copy on descriptor 1 does not carry
  // the flag, so only standard output reaches the pipe.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env_strings;
  // The extra variables are appended after the inherited ones, so a name set in both appears
  // twice.
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // A copy, because spawning needs non-const char pointers into the strings.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, or read would never see end of file.
  close(out_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A command ended by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Each printable character, one UTF-8 sequence, becomes one cell carrying the current state. A
// newline pads the row to `cols` and starts the next. The state is never reset at a line end,
// because tmux writes only the changes.
StyledScreen ParseStyledCapture(std::string_view capture, int cols) {
  StyledScreen screen;
  SgrState st;
  std::vector<StyledCell> row;
  size_t i = 0;
  auto end_row = [&] {
    while (static_cast<int>(row.size()) < cols) row.push_back(StyledCell{" ", st.fg, st.bg, st.bold, st.reverse});
    screen.push_back(std::move(row));
    row.clear();
  };
  while (i < capture.size()) {
    const unsigned char b = static_cast<unsigned char>(capture[i]);
    if (b == '\n') {
      end_row();
      ++i;
    } else if (b == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
      size_t j = i + 2;
      while (j < capture.size() && (std::isdigit(static_cast<unsigned char>(capture[j])) ||
                                    capture[j] == ';' || capture[j] == ':'))
        ++j;
      if (j < capture.size() && capture[j] == 'm') ApplySgr(capture.substr(i + 2, j - i - 2), st);
      i = j + 1;
    } else if (b < 0x20) {
      ++i;
    } else {
      // The min keeps a multibyte sequence cut short at the end inside the capture.
      const size_t n = std::min(Utf8Length(b), capture.size() - i);
      row.push_back(
          StyledCell{std::string(capture.substr(i, n)), st.fg, st.bg, st.bold, st.reverse});
      i += n;
    }
  }
  // A last line without a newline still becomes a row; a trailing newline adds no empty row.
  if (!row.empty()) end_row();
  return screen;
}

// bits swaps bits 0 and 2, turning ANSI red 1 into console 4. For example, fg 15 on bg 1 gives 7|8
// and 4<<4, which is 79. Fg 12 on bg 4 gives 1|8 and 1<<4, which is 0x19.
int ConsoleColour(const StyledCell& cell) {
  auto bits = [](int ansi) { return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); };
  const int fg = cell.fg < 0 ? 7 : cell.fg;
  const int bg = cell.bg < 0 ? 0 : cell.bg;
  int colour = bits(fg & 7) | (bits(bg & 7) << 4);
  if ((fg >= 8 && fg < 16) || cell.bold) colour |= 0x08;
  if (bg >= 8 && bg < 16) colour |= 0x80;
  return colour;
}

TmuxSession::TmuxSession(Options o) : cols_(o.cols) {
  static std::atomic<int> counter{0};
  // The pid and the counter give every session its own tmux server, even across parallel test
  // processes.
  socket_ = "pricecheck-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  const fs::path dir = o.directory.empty() ? fs::current_path() : fs::path(o.directory);
  rc_path_ = (dir / ("." + socket_ + ".rc")).string();
  // Removes a leftover exit-code file so it is not read as this run's result.
  fs::remove(rc_path_);
  const std::string tty_path = (dir / ("." + socket_ + ".tty")).string();
  // The pane's terminal is noted first, for reading its modes afterwards.
  std::string script = "tty > " + Quote(tty_path) + "; cd " + Quote(dir.string()) + " || exit 99; ";
  if (o.survive_hangup) {
    // The wrapper ends right after writing the code, so the pane closes with the command.
    script += "trap '' HUP; (" + o.command + "); echo $? > " + Quote(rc_path_);
  } else {
    // The sleep keeps the pane open, so the last screen and cursor can still be read after the
    // command ends.
    script += "(" + o.command + "); echo $? > " + Quote(rc_path_) + "; exec sleep 600";
  }
  std::vector<std::string> args = {"new-session", "-d", "-s", "e2e", "-x", std::to_string(o.cols),
                                   "-y", std::to_string(o.rows)};
  for (const auto& [name, value] : o.env) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  args.insert(args.end(), {"sh", "-c", script});
  const CommandResult r = Tmux(args);
  started_ = r.status == 0;
  EXPECT_TRUE(started_) << "tmux did not start";
  if (!started_) return;
  // The status line would take a row of the pane.
  Tmux({"set-option", "-t", "e2e", "status", "off"});
  // Waits up to 10 s for the terminal name, taken only once its newline is written. On timeout
  // tty_ stays empty and TerminalCooked returns false.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tty_.empty() && std::chrono::steady_clock::now() < end) {
    std::string t = ReadFile(tty_path);
    if (!t.empty() && t.back() == '\n') tty_ = t.substr(0, t.size() - 1);
    if (tty_.empty()) std::this_thread::sleep_for(kPollInterval);
  }
  fs::remove(tty_path);
}

TmuxSession::~TmuxSession() {
  Tmux({"kill-server"});
  fs::remove(rc_path_);
  // The server's socket file may outlive it.
  const char* tmpdir = std::getenv("TMUX_TMPDIR");
  std::error_code ignored;
  // The socket's path is $TMUX_TMPDIR, or /tmp, then tmux-UID, then the socket name. A missing
  // file is ignored.
  fs::remove(fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / ("tmux-" + std::to_string(getuid())) / socket_,
             ignored);
}

CommandResult TmuxSession::Tmux(std::vector<std::string> args) {
  // -L selects this session's socket, and -f /dev/null stops a user's config from changing the
  // pane.
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

void TmuxSession::SendLiteral(std::string_view text) {
  Tmux({"send-keys", "-t", "e2e", "-l", std::string(text)});
}

void TmuxSession::SendBytes(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e", "-H"};
  // Each byte becomes two hex digits, so ESC [ A is sent as 1b 5b 41.
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    args.push_back(hex);
  }
  Tmux(args);
}

void TmuxSession::Resize(int rows, int cols) {
  Tmux({"resize-window", "-t", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  // Kept so that CaptureStyled pads rows to the new width.
  cols_ = cols;
}

std::vector<std::string> TmuxSession::Capture() {
  return SplitLines(Tmux({"capture-pane", "-p", "-t", "e2e"}).out);
}

StyledScreen TmuxSession::CaptureStyled() {
  // -e keeps the escape sequences and -N keeps trailing spaces.
  return ParseStyledCapture(Tmux({"capture-pane", "-p", "-e", "-N", "-t", "e2e"}).out, cols_);
}

Cursor TmuxSession::ReadCursor() {
  const std::string out =
      Tmux({"display-message", "-p", "-t", "e2e", "#{cursor_x},#{cursor_y},#{cursor_flag}"}).out;
  Cursor c;
  int visible = 0;
  // On a parse failure the test fails and the returned cursor keeps its defaults.
  if (std::sscanf(out.c_str(), "%d,%d,%d", &c.col, &c.row, &visible) != 3)
    ADD_FAILURE() << "cursor: " << out;
  c.visible = visible != 0;
  return c;
}

bool TmuxSession::TerminalCooked() {
  if (tty_.empty()) return false;
  const CommandResult r = RunCommand({"sh", "-c", "stty -a < " + Quote(tty_)});
  // Newlines and ';' become spaces and the ends are padded, so each flag matches as a whole word:
  // " -icanon " does not count as " icanon ".
  std::string flags = " " + r.out + " ";
  for (char& ch : flags)
    if (ch == '\n' || ch == ';') ch = ' ';
  auto has = [&](const std::string& flag) { return flags.find(" " + flag + " ") != std::string::npos; };
  return r.status == 0 && has("icanon") && has("echo") && has("isig") && has("icrnl");
}

bool TmuxSession::WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
                          std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checks before the deadline test, so even a zero timeout captures once.
    if (ready(Capture())) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxSession::WaitForText(int row, std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<std::string>& rows) {
        // A row beyond the capture counts as not matching.
        return row < static_cast<int>(rows.size()) &&
               rows[static_cast<size_t>(row)].find(text) != std::string::npos;
      },
      timeout);
}

std::optional<int> TmuxSession::ExitCode() {
  const std::string rc = ReadFile(rc_path_);
  // Counts only once the newline is written, so a half-written file is not read.
  if (rc.empty() || rc.back() != '\n') return std::nullopt;
  return std::atoi(rc.c_str());
}

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::optional<int> rc = ExitCode()) return rc;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void TmuxSession::KillPane() { Tmux({"kill-pane", "-t", "e2e"}); }

void TmuxSession::Signal(const std::string& name, int signal) {
  // pgrep and pkill take the terminal without /dev/, so /dev/pts/3 becomes pts/3. -x matches the
  // whole process name.
  const std::string tty = tty_.rfind("/dev/", 0) == 0 ? tty_.substr(5) : tty_;
  RunCommand({"pkill", "-" + std::to_string(signal), "-t", tty, "-x", name});
}

std::vector<int> TmuxSession::Pids(const std::string& name) {
  const std::string tty = tty_.rfind("/dev/", 0) == 0 ? tty_.substr(5) : tty_;
  std::vector<int> pids;
  std::istringstream out(RunCommand({"pgrep", "-t", tty, "-x", name}).out);
  for (int pid = 0; out >> pid;) pids.push_back(pid);
  return pids;
}

void TmuxSession::Paste(const std::string& file) {
  Tmux({"load-buffer", "-b", "paste", file});
  // -d deletes the named buffer after it is pasted.
  Tmux({"paste-buffer", "-d", "-b", "paste", "-t", "e2e"});
}

std::string TmuxSession::Format(const std::string& format) {
  std::string out = Tmux({"display-message", "-p", "-t", "e2e", format}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

ToneCapture::ToneCapture(const std::string& directory) {
  tones_ = (fs::path(directory) / "tones").string();
  fs::create_directories(tones_);
  config_ = (fs::path(directory) / "asound-tones.conf").string();
  // Overwrites any earlier copy in the directory.
  fs::copy_file(fs::path(PRICECHECK_E2E_DIR) / "asound-tones.conf", config_,
                fs::copy_options::overwrite_existing);
}

Environment ToneCapture::environment() const {
  return {{"ALSA_CONFIG_PATH", config_}, {"TONE_DIR", tones_}};
}

size_t ToneCapture::count() const {
  size_t n = 0;
  // The bool adds 1 for each .wav entry and 0 for anything else.
  for (const auto& e : fs::directory_iterator(tones_)) n += e.path().extension() == ".wav";
  return n;
}

std::vector<ToneCapture::Tone> ToneCapture::Measure() const {
  std::vector<Tone> tones;
  // Reads tone-0.wav, tone-1.wav and so on, stopping at the first missing index.
  for (size_t i = 0;; ++i) {
    const fs::path f = fs::path(tones_) / ("tone-" + std::to_string(i) + ".wav");
    if (!fs::exists(f)) break;
    // sox prints its statistics on the error output.
    const CommandResult r = RunCommand(
        {"sh", "-c", "sox --ignore-length " + Quote(f.string()) + " -n stat 2>&1"});
    Tone t;
    for (const std::string& line : SplitLines(r.out)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      // The value is the number after the colon. A field that is not found stays 0.
      const double value = std::atof(line.c_str() + colon + 1);
      if (line.rfind("Length (seconds)", 0) == 0) t.seconds = value;
      if (line.rfind("Rough   frequency", 0) == 0) t.frequency = value;
    }
    tones.push_back(t);
  }
  return tones;
}

}  // namespace e2e
