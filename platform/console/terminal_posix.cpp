// The controlling terminal as the console: raw input, terminfo output, the
// hang-up and termination signals. The only file that includes termios,
// ioctl and terminfo.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/terminal.h"

// <term.h> defines capability names as macros (lines, columns, tone, ...):
// it comes last, and nothing below uses those names.
#include <term.h>

namespace platform::console {
namespace {

// What the signal handlers need, and nothing else: the terminal's descriptor,
// the modes to put back, the bytes that undo the console's modes, and the
// hang-up flag. Set before the handlers are installed.
struct SignalState {
  volatile sig_atomic_t active = 0;
  volatile sig_atomic_t hangup_flag = 0;
  int fd = -1;
  struct termios saved {};
  char restore[256] = {};
  size_t restore_size = 0;
};
SignalState g_signal;

void RestoreFromSignalState() {
  if (!g_signal.active) return;
  g_signal.active = 0;
  size_t done = 0;
  while (done < g_signal.restore_size) {
    const ssize_t n = write(g_signal.fd, g_signal.restore + done, g_signal.restore_size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  tcsetattr(g_signal.fd, TCSANOW, &g_signal.saved);
}

void OnHangup(int) { g_signal.hangup_flag = 1; }

// SIGTERM, SIGINT and SIGQUIT from outside: the terminal back, then the
// system's default handling (the handler is installed with SA_RESETHAND).
void OnTermination(int sig) {
  const int saved_errno = errno;
  RestoreFromSignalState();
  raise(sig);
  errno = saved_errno;
}

void RestoreAtExit() { RestoreFromSignalState(); }

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGQUIT};

int64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// tputs hands every byte to a plain function: it appends to the string that
// the capability being put is for.
thread_local std::string* tputs_target = nullptr;
int AppendTputsByte(int ch) {
  tputs_target->push_back(static_cast<char>(ch));
  return ch;
}

class TerminfoOutput : public TermOutput {
 public:
  // False when the terminal has no terminfo description with cursor addressing.
  bool Load(int fd) {
    int err = 0;
    if (setupterm(nullptr, fd, &err) != 0 || err <= 0) return false;
    cup_ = Cap("cup");
    if (!cup_) return false;
    sgr0_ = Cap("sgr0");
    setaf_ = Cap("setaf");
    setab_ = Cap("setab");
    bold_ = Cap("bold");
    civis_ = Cap("civis");
    cnorm_ = Cap("cnorm");
    cvvis_ = Cap("cvvis");
    rmam_ = Cap("rmam");
    smam_ = Cap("smam");
    colours_ = tigetnum(const_cast<char*>("colors"));
    am_ = tigetflag(const_cast<char*>("am")) > 0;
    xenl_ = tigetflag(const_cast<char*>("xenl")) > 0;
    bce_ = tigetflag(const_cast<char*>("bce")) > 0;
    const char* term = std::getenv("TERM");
    name_ = term ? term : "";
    return true;
  }

  void MoveTo(std::string& out, int row, int col) const override {
    Put(out, tiparm(cup_, row, col));
  }
  void SetColour(std::string& out, uint8_t colour) const override {
    Put(out, sgr0_);
    const int fg = AnsiColour(colour & 7u);
    const int bg = AnsiColour((colour >> 4) & 7u);
    if (!setaf_ || !setab_) {
      if (colour & 0x08) Put(out, bold_);
      return;
    }
    if (colours_ >= 16) {
      Put(out, tiparm(setaf_, fg + ((colour & 0x08) ? 8 : 0)));
      Put(out, tiparm(setab_, bg + ((colour & 0x80) ? 8 : 0)));
    } else {
      if (colour & 0x08) Put(out, bold_);
      Put(out, tiparm(setaf_, fg));
      Put(out, tiparm(setab_, bg));
    }
  }
  void SetCursorStyle(std::string& out, int style) const override {
    if (style == 0) {
      Put(out, civis_);
    } else if (style == 1 || !cvvis_) {
      Put(out, cnorm_);
    } else {
      Put(out, cnorm_);
      Put(out, cvvis_);
    }
  }
  void ResetAttributes(std::string& out) const override { Put(out, sgr0_); }
  // Entries that lack rmam and smam (tmux, screen) still stand for terminals
  // that take the standard private mode (DECAWM).
  bool AutowrapOff(std::string& out) const override {
    if (!am_) return false;  // nothing wraps anyway
    if (rmam_ && smam_)
      Put(out, rmam_);
    else
      out += kAutowrapOffMode;
    return true;
  }
  void AutowrapOn(std::string& out) const override {
    if (!am_) return;
    if (rmam_ && smam_)
      Put(out, smam_);
    else
      out += kAutowrapOnMode;
  }
  bool autowrap() const override { return am_; }
  bool wrap_pending() const override { return xenl_; }
  bool erases_in_colour() const override { return bce_; }
  std::string description() const override {
    return "terminfo " + name_ + ", " + std::to_string(colours_ > 0 ? colours_ : 0) + " colours";
  }
  // The extended names (kLFT5, kUP) are found where the description has them.
  std::vector<KeyCapability> Keys() const {
    std::vector<KeyCapability> keys;
    for (const std::string& name : KeyCapabilityNames())
      if (const char* bytes = Cap(name.c_str())) keys.push_back({name, bytes});
    return keys;
  }

 private:
  static const char* Cap(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
    return s;
  }
  static void Put(std::string& out, const char* cap) {
    if (cap == nullptr) return;
    std::string* previous = tputs_target;
    tputs_target = &out;
    tputs(cap, 1, AppendTputsByte);
    tputs_target = previous;
  }

  const char* cup_ = nullptr;
  const char* sgr0_ = nullptr;
  const char* setaf_ = nullptr;
  const char* setab_ = nullptr;
  const char* bold_ = nullptr;
  const char* civis_ = nullptr;
  const char* cnorm_ = nullptr;
  const char* cvvis_ = nullptr;
  const char* rmam_ = nullptr;
  const char* smam_ = nullptr;
  int colours_ = 0;
  bool am_ = false;
  bool xenl_ = false;
  bool bce_ = false;
  std::string name_;
};

// The locale's character set, for the terminal.
Charset LocaleCharset() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    // A UTF-8 locale that is not installed here still means a UTF-8 terminal.
    std::string asked;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      if (v && *v) {
        asked = v;
        break;
      }
    }
    for (char& ch : asked) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (asked.find("utf-8") != std::string::npos || asked.find("utf8") != std::string::npos)
      std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  const std::string codeset = nl_langinfo(CODESET);
  std::string upper;
  for (char ch : codeset)
    if (ch != '-' && ch != '_') upper += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  if (upper == "UTF8") return Charset::Utf8();
  if (MB_CUR_MAX != 1 || upper == "ANSIX3.41968" || upper == "ASCII") return Charset::Ascii();
  std::array<char32_t, 256> table;
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    wchar_t wc = 0;
    std::mbstate_t state{};
    const size_t n = std::mbrtowc(&wc, &ch, 1, &state);
    table[b] = (n == 0 || n == 1) ? static_cast<char32_t>(wc) : Charset::kNoCharacter;
  }
  return Charset::SingleByte(table);
}

int LocaleWidth(char32_t c) { return ::wcwidth(static_cast<wchar_t>(c)); }

class PosixTerminal : public Terminal {
 public:
  PosixTerminal(int fd, const struct termios& saved) : fd_(fd), saved_(saved) {}
  ~PosixTerminal() override {
    Restore();
    close(fd_);
  }
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  // Everything after the open; the signal state is set here.
  void Take() {
    charset_ = LocaleCharset();
    glyphs_ = MakeGlyphTable(charset_, &LocaleWidth);
    if (terminfo_.Load(fd_)) output_ = &terminfo_;
    crlf_ = (saved_.c_oflag & OPOST) && (saved_.c_oflag & ONLCR);

    struct termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &raw);  // TCSANOW: keys typed ahead stay

    std::string undo;
    output_->MouseOff(undo);
    output_->ResetAttributes(undo);
    output_->AutowrapOn(undo);
    output_->SetCursorStyle(undo, 1);
    g_signal.fd = fd_;
    g_signal.saved = saved_;
    g_signal.restore_size = std::min(undo.size(), sizeof g_signal.restore);
    std::memcpy(g_signal.restore, undo.data(), g_signal.restore_size);
    g_signal.hangup_flag = 0;
    g_signal.active = 1;

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnHangup;
    sigaction(SIGHUP, &sa, &old_hangup_);
    sa.sa_handler = OnTermination;
    sa.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
      sigaction(kTerminationSignals[i], &sa, &old_termination_[i]);
    static bool at_exit_registered = false;
    if (!at_exit_registered) at_exit_registered = std::atexit(RestoreAtExit) == 0;
    taken_ = true;
  }

  std::optional<Size> ScreenSize() override {
    struct winsize ws {};
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    if (ws.ws_row > 0 && ws.ws_col > 0) return Size{ws.ws_row, ws.ws_col};
    // A terminal that does not know its size (a serial line): its description.
    if (output_ == &terminfo_) {
      const int rows = tigetnum(const_cast<char*>("lines"));
      const int cols = tigetnum(const_cast<char*>("cols"));
      if (rows > 0 && cols > 0) return Size{rows, cols};
    }
    return Size{24, 80};
  }
  const TermOutput& output() const override { return *output_; }
  const Charset& charset() const override { return charset_; }
  const GlyphTable& glyphs() const override { return glyphs_; }
  bool output_crlf() const override { return crlf_; }
  std::vector<KeyCapability> KeyCapabilities() const override {
    return output_ == &terminfo_ ? terminfo_.Keys() : std::vector<KeyCapability>{};
  }

  bool Write(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        struct pollfd p {fd_, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  ReadStatus Read(std::string& bytes, int timeout_ms) override {
    struct pollfd p {fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0) return ReadStatus::kOk;  // nothing, or a signal came (EINTR)
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return ReadStatus::kOk;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      return ReadStatus::kOk;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadStatus::kOk;
    return ReadStatus::kClosed;  // end of file, EIO: the terminal has gone
  }

  bool TakeHangup() override {
    if (!g_signal.hangup_flag) return false;
    g_signal.hangup_flag = 0;
    return true;
  }

  int64_t NowMs() override { return MonotonicMs(); }

  void Restore() override {
    if (!taken_) return;
    taken_ = false;
    // A mouse report on its way when reporting was switched off must not
    // reach the shell: let it arrive, then drop unread input.
    struct pollfd p {fd_, POLLIN, 0};
    poll(&p, 1, 10);
    tcflush(fd_, TCIFLUSH);
    g_signal.active = 0;
    tcsetattr(fd_, TCSANOW, &saved_);
    sigaction(SIGHUP, &old_hangup_, nullptr);
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
      sigaction(kTerminationSignals[i], &old_termination_[i], nullptr);
  }

 private:
  int fd_;
  struct termios saved_;
  bool taken_ = false;
  bool crlf_ = true;
  Charset charset_ = Charset::Utf8();
  GlyphTable glyphs_;
  AnsiOutput ansi_{8};
  TerminfoOutput terminfo_;
  const TermOutput* output_ = &ansi_;
  struct sigaction old_hangup_ {};
  struct sigaction old_termination_[std::size(kTerminationSignals)] {};
};

// Holds its own copy of the descriptor, taken at start, so that it never
// writes to a file that later gets the number.
class FdOutput : public ErrorOutput {
 public:
  FdOutput(int fd, std::function<bool(int)> refuse) : fd_(fd), refuse_(std::move(refuse)) {}
  ~FdOutput() override { close(fd_); }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  void Write(std::string_view bytes) override {
    // Asked at every write: a table is opened after the output was chosen.
    if (refuse_ && refuse_(fd_)) return;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere to report it
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  std::function<bool(int)> refuse_;
};

// Writes nothing; holds its descriptor number (-1: none) until it goes.
class NowhereOutput : public ErrorOutput {
 public:
  explicit NowhereOutput(int fd) : fd_(fd) {}
  ~NowhereOutput() override {
    if (fd_ >= 0) close(fd_);
  }
  NowhereOutput(const NowhereOutput&) = delete;
  NowhereOutput& operator=(const NowhereOutput&) = delete;
  void Write(std::string_view) override {}

 private:
  int fd_;
};

}  // namespace

TerminalOpen OpenPosixTerminal() {
  if (g_signal.active) return {nullptr, "Can't allocate console"};
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A terminal that opens one way only cannot serve.
    if (const int w = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); w >= 0) {
      close(w);
      return {nullptr, "Can't allocate console (input)"};
    }
    if (const int r = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC); r >= 0) {
      close(r);
      return {nullptr, "Can't allocate console (output)"};
    }
    return {nullptr, "Can't allocate console"};
  }
  struct termios saved {};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return {nullptr, "Can't allocate console (input)"};
  }
  auto terminal = std::make_unique<PosixTerminal>(fd, saved);
  terminal->Take();
  return {std::move(terminal), {}};
}

bool IsControllingTerminal(int fd) {
  if (!isatty(fd)) return false;
  const pid_t sid = tcgetsid(fd);
  return sid != -1 && sid == getsid(0);
}

std::unique_ptr<ErrorOutput> MakeFdOutput(int fd, std::function<bool(int)> refuse) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  return std::make_unique<FdOutput>(copy, std::move(refuse));
}

std::unique_ptr<ErrorOutput> MakeNowhereOutput(int fd) {
  struct rlimit limit {};
  if (fd < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(fd) >= limit.rlim_cur))
    return std::make_unique<NowhereOutput>(-1);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int held = -1;
  if (null_fd >= 0) {
    held = null_fd == fd ? fd : dup3(null_fd, fd, O_CLOEXEC);
    if (null_fd != fd) close(null_fd);
  }
  return std::make_unique<NowhereOutput>(held);
}

void RestoreTerminalNow() { RestoreFromSignalState(); }

}  // namespace platform::console
