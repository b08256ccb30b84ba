// The controlling terminal as the console: raw input read by a thread of its
// own, terminfo output, the hang-up, termination, stop and continue signals.
// The only file that includes termios, ioctl and terminfo.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/terminal.h"
#include "platform/run/file_system.h"

// <term.h> defines capability names as macros (lines, columns, tone, ...):
// it comes last, and nothing below uses those names.
#include <term.h>

namespace platform::console {
namespace {

// What the signal handlers need, and nothing else: the terminal's descriptor,
// the modes to put back and the console's own, the bytes that undo the
// console's modes, the reader's wake-up pipe, and the flags for the main
// thread. Set before the handlers are installed.
struct SignalState {
  volatile sig_atomic_t active = 0;
  volatile sig_atomic_t hangup_flag = 0;
  volatile sig_atomic_t suspended = 0;       // stopped: the terminal is put back
  volatile sig_atomic_t continued_flag = 0;  // taken again after a stop
  int fd = -1;
  int wake_fd = -1;
  struct termios saved {};
  struct termios raw {};
  char restore[256] = {};
  size_t restore_size = 0;
};
SignalState g_signal;

void WriteAll(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  int full = 0;  // times the descriptor (one that does not block) had no room
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++full <= 50) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// A byte on the reader's wake-up pipe; a full pipe has one waiting already.
void Wake(int fd) {
  if (fd < 0) return;
  ssize_t n;
  do n = write(fd, "w", 1);
  while (n < 0 && errno == EINTR);
}

// The terminal as it was found: the console's modes undone, the input mode
// put back.
void PutTerminalBack() {
  WriteAll(g_signal.fd, g_signal.restore, g_signal.restore_size);
  tcsetattr(g_signal.fd, TCSANOW, &g_signal.saved);
}

void RestoreFromSignalState() {
  if (!g_signal.active) return;
  g_signal.active = 0;
  if (!g_signal.suspended) PutTerminalBack();
}

// The terminal's signal keys (Ctrl+C, Ctrl+\, Ctrl+Z) work again once the
// terminal is put back; from then to the end of the process their signals
// wait, so that the end of the run is not cut short by one.
constexpr int kKeySignals[] = {SIGINT, SIGQUIT, SIGTSTP};
void HoldKeySignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kKeySignals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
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

// Takes the terminal again after a stop, when the process is in the
// foreground; in the background it waits for the continue that `fg` sends.
void TakeBackAfterStop() {
  if (!g_signal.active || !g_signal.suspended) return;
  if (tcgetpgrp(g_signal.fd) != getpgrp()) return;
  tcsetattr(g_signal.fd, TCSANOW, &g_signal.raw);
  g_signal.suspended = 0;
  g_signal.continued_flag = 1;
  if (g_signal.wake_fd >= 0) Wake(g_signal.wake_fd);
}

void OnStop(int);

void InstallStopHandler() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
}

// SIGTSTP: the terminal back as at the end, then the stop itself (the
// system's default action, raised again with the signal let through). Once
// continued, the handler is put in place again.
void OnStop(int) {
  const int saved_errno = errno;
  if (g_signal.active && !g_signal.suspended) {
    PutTerminalBack();
    g_signal.suspended = 1;
  }
  struct sigaction dfl {};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued; an orphaned process group is not stopped at all.
  TakeBackAfterStop();
  InstallStopHandler();
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  TakeBackAfterStop();
  errno = saved_errno;
}

void RestoreAtExit() {
  if (g_signal.active) HoldKeySignals();
  RestoreFromSignalState();
}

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
    rev_ = Cap("rev");
    smso_ = Cap("smso");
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
      const MonoAttributes a = MonoAttributesOf(colour);
      if (a.bold) Put(out, bold_);
      if (a.reverse) Put(out, rev_ ? rev_ : smso_);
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
  const char* rev_ = nullptr;   // reverse video, else standout, for terminals
  const char* smso_ = nullptr;  // without colours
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

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the terminal on a thread of its own and stamps every read with the
// time it came, so that the key decoder's gap rule sees when keys were typed,
// also while the run does not look at the keyboard (a tone, the index build).
// The thread only reads: the keys are still decoded, and taken, where the run
// looks. It takes every signal blocked, so that the signals still reach the
// run's thread, and reads nothing while the process is not in the
// foreground; in the background it looks again every 200 ms. A byte on the
// wake-up pipe makes it look again at once (at the foreground, at the room in
// its queue and at the stop request).
//
// Its descriptor does not block: another reader of the terminal may take the
// bytes that woke it, and a read that waited for more would keep the run from
// ending. A read that finds the process gone to the background (the check
// and the read are not one step) answers EIO, as the terminal does when the
// thread has SIGTTIN blocked: that is no end of the terminal. It holds at most
// kQueueRoom bytes that the run has not taken: the rest of a long paste waits
// in the terminal.
class InputReader {
 public:
  // `fd`: the terminal, opened not to block.
  explicit InputReader(int fd) : fd_(fd) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_ = std::make_unique<Descriptor>(pipe_fds[0]);
    wake_write_ = std::make_unique<Descriptor>(pipe_fds[1]);
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // A small stack of its own: the thread needs little, and under an
    // address-space limit the default stack (the stack limit, often 8 MiB)
    // may be refused. Without a thread the terminal is read where the run
    // looks, and bytes are stamped as read.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
      pthread_attr_setstacksize(&attr, kStackBytes);
      started_ = pthread_create(&thread_, &attr, &InputReader::Run, this) == 0;
      pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~InputReader() { Stop(); }
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  bool running() const { return started_; }
  int wake_fd() const { return wake_write_ ? wake_write_->get() : -1; }

  void Stop() {
    if (!started_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    Wake(wake_fd());
    pthread_join(thread_, nullptr);
    started_ = false;
  }

  // What came so far, after waiting at most timeout_ms for something. Bytes
  // that wait in the terminal count as come: a look that waits for nothing
  // still lets the thread read them (keys typed before the run are there at
  // its first step). The wait ends as soon as they are queued; its bound only
  // matters on a machine so loaded that the thread is not scheduled at once.
  ReadStatus Take(std::vector<TimedBytes>& input, int timeout_ms) {
    constexpr int kCatchUpMs = 250;
    std::unique_lock<std::mutex> lock(mutex_);
    int waiting = 0;
    // Bytes the thread has taken from the terminal but not yet queued count
    // as come too. In the background what waits in the terminal is the
    // foreground program's (a line typed for it): the thread reads none of it.
    if (timeout_ms == 0 && queue_.empty() && !closed_ &&
        (reading_ || (Foreground() && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0)))
      timeout_ms = kCatchUpMs;
    if (timeout_ms > 0 && queue_.empty() && !closed_)
      arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [this] { return !queue_.empty() || closed_; });
    const bool was_full = queued_ >= kQueueRoom;
    for (TimedBytes& t : queue_) input.push_back(std::move(t));
    queue_.clear();
    queued_ = 0;
    if (was_full) Wake(wake_fd());  // room again: read on
    return closed_ ? ReadStatus::kClosed : ReadStatus::kOk;
  }

 private:
  // A terminal that cannot tell (it has hung up) counts: the read then finds
  // its end.
  bool Foreground() const {
    const pid_t group = tcgetpgrp(fd_);
    return group < 0 || group == getpgrp();
  }

  bool StopAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  static void* Run(void* self) {
    static_cast<InputReader*>(self)->Loop();
    return nullptr;
  }

  bool Room() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_ < kQueueRoom;
  }

  void Loop() {
    constexpr int kBackgroundLookMs = 200;
    for (;;) {
      const bool foreground = Foreground();
      const bool reads = foreground && Room();
      struct pollfd p[2] = {{wake_read_->get(), POLLIN, 0}, {fd_, POLLIN, 0}};
      const int ready = poll(p, reads ? 2 : 1, foreground ? -1 : kBackgroundLookMs);
      if (ready < 0 && errno != EINTR) return Close();
      if (p[0].revents & POLLIN) {
        char drain[64];
        while (read(p[0].fd, drain, sizeof drain) > 0) {
        }
      }
      if (StopAsked()) return;
      if (!reads || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)) || !Foreground()) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = true;
      }
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      const int read_errno = errno;
      if (n < 0 && (read_errno == EINTR || read_errno == EAGAIN || read_errno == EWOULDBLOCK ||
                    (read_errno == EIO && !Foreground()))) {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = false;
        continue;
      }
      if (n <= 0) return Close();  // end of file, EIO in the foreground: the terminal has gone
      const int64_t at = MonotonicMs();
      std::lock_guard<std::mutex> lock(mutex_);
      reading_ = false;
      try {
        queue_.push_back({std::string(buffer, static_cast<size_t>(n)), at});
        queued_ += static_cast<size_t>(n);
      } catch (const std::bad_alloc&) {
        // No memory for the bytes: they are lost rather than the run.
      }
      arrived_.notify_all();
    }
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  // Room for a few reads: keys typed during a tone or an index build all fit.
  static constexpr size_t kQueueRoom = 16384;

  int fd_;
  std::unique_ptr<Descriptor> wake_read_;
  std::unique_ptr<Descriptor> wake_write_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<TimedBytes> queue_;  // guarded by mutex_, as are the four below
  size_t queued_ = 0;             // bytes in queue_
  bool closed_ = false;
  bool stop_ = false;
  bool reading_ = false;  // bytes taken from the terminal, not yet queued
  static constexpr size_t kStackBytes = 128 * 1024;
  pthread_t thread_{};
  bool started_ = false;
};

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
    // The descriptor does not block (it is this process's own opening of the
    // terminal): reads never wait for a byte another reader took, and writes
    // wait for room where the terminal has none.
    if (const int flags = fcntl(fd_, F_GETFL); flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    reader_ = std::make_unique<InputReader>(fd_);

    std::string undo;
    output_->MouseOff(undo);
    output_->ResetAttributes(undo);
    output_->AutowrapOn(undo);
    output_->SetCursorStyle(undo, 1);
    g_signal.fd = fd_;
    g_signal.wake_fd = reader_->wake_fd();
    g_signal.saved = saved_;
    g_signal.raw = raw;
    g_signal.restore_size = std::min(undo.size(), sizeof g_signal.restore);
    std::memcpy(g_signal.restore, undo.data(), g_signal.restore_size);
    g_signal.hangup_flag = 0;
    g_signal.suspended = 0;
    g_signal.continued_flag = 0;
    g_signal.active = 1;

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnHangup;
    sigaction(SIGHUP, &sa, &old_hangup_);
    sa.sa_handler = OnContinue;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &sa, &old_continue_);
    sigaction(SIGTSTP, nullptr, &old_stop_);
    InstallStopHandler();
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
    // Stopped and sent to the background, the terminal is the shell's: the
    // screen goes on in memory and is drawn anew when the terminal is taken
    // again.
    if (g_signal.suspended) return true;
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

  ReadStatus Read(std::vector<TimedBytes>& input, int timeout_ms) override {
    if (reader_ && reader_->running()) return reader_->Take(input, timeout_ms);
    // No thread could be had: the terminal read here, stamped as read; not
    // in the background, where a read would stop the run.
    const pid_t group = tcgetpgrp(fd_);
    if (group >= 0 && group != getpgrp()) {
      if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
      return ReadStatus::kOk;
    }
    struct pollfd p {
      fd_, POLLIN, 0
    };
    const int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0) return ReadStatus::kOk;  // nothing, or a signal came (EINTR)
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return ReadStatus::kOk;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      input.push_back({std::string(buffer, static_cast<size_t>(n)), MonotonicMs()});
      return ReadStatus::kOk;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      return ReadStatus::kOk;
    return ReadStatus::kClosed;  // end of file, EIO: the terminal has gone
  }

  bool TakeHangup() override {
    if (!g_signal.hangup_flag) return false;
    g_signal.hangup_flag = 0;
    return true;
  }

  bool TakeContinued() override {
    // Sent to the background after a stop (`bg` continues it there) and then
    // brought to the foreground (`fg` sends no signal to a job that runs):
    // the terminal is taken here, as the continue would have taken it, with
    // the stop held off meanwhile.
    if (g_signal.active && g_signal.suspended) {
      sigset_t stops;
      sigset_t before;
      sigemptyset(&stops);
      sigaddset(&stops, SIGTSTP);
      sigaddset(&stops, SIGCONT);
      pthread_sigmask(SIG_BLOCK, &stops, &before);
      TakeBackAfterStop();
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (!g_signal.continued_flag) return false;
    g_signal.continued_flag = 0;
    return true;
  }

  int64_t NowMs() override { return MonotonicMs(); }

  void Restore() override {
    if (!taken_) return;
    taken_ = false;
    if (reader_) reader_->Stop();
    g_signal.wake_fd = -1;
    // In the background (stopped and sent there) the terminal's input is the
    // foreground program's, and a flush there would stop the run (SIGTTOU)
    // until someone brings it back, which may be never.
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    const bool foreground = tcgetpgrp(fd_) == getpgrp();
    if (foreground) {
      // A mouse report on its way when reporting was switched off must not
      // reach the shell: let it arrive, then drop unread input.
      struct pollfd p {
        fd_, POLLIN, 0
      };
      poll(&p, 1, 10);
      tcflush(fd_, TCIFLUSH);
    }
    HoldKeySignals();
    g_signal.active = 0;
    if (!g_signal.suspended) tcsetattr(fd_, TCSANOW, &saved_);
    if (!sigismember(&before, SIGTTOU)) pthread_sigmask(SIG_UNBLOCK, &ttou, nullptr);
    sigaction(SIGTSTP, &old_stop_, nullptr);
    sigaction(SIGCONT, &old_continue_, nullptr);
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
  std::unique_ptr<InputReader> reader_;
  struct sigaction old_hangup_ {};
  struct sigaction old_continue_ {};
  struct sigaction old_stop_ {};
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

// Writes nothing, and holds nothing.
class NowhereOutput : public ErrorOutput {
 public:
  void Write(std::string_view) override {}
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
  // A regular file open for reading and writing gets nothing: only 2<> makes
  // one, and it may be a table that an overlay shows under another device and
  // inode. Looked at once: the copy holds what the number holds now.
  if (run::IsReadWriteRegularFile(fd)) return MakeNowhereOutput();
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  return std::make_unique<FdOutput>(copy, std::move(refuse));
}

std::unique_ptr<ErrorOutput> MakeNowhereOutput() { return std::make_unique<NowhereOutput>(); }

void RestoreTerminalNow() { RestoreFromSignalState(); }

std::unique_ptr<TermOutput> MakeTerminfoOutput(int fd) {
  auto output = std::make_unique<TerminfoOutput>();
  if (!output->Load(fd)) return nullptr;
  return output;
}

}  // namespace platform::console
