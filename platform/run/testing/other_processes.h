// Other processes around a file, for tests of how the run opens its tables:
// one that notices whether a FIFO was ever opened for reading, one that holds
// a lease on a file as a file server does, and a child in a mount namespace
// of its own. Each is a forked child that does only system calls.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace platform::run::testing {

// A process blocked in opening the FIFO `path` for writing. Such an open
// returns as soon as anything opens the FIFO for reading, however briefly
// and whether it blocks or not, so a reader that came and went is seen.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      if (::open(path.c_str(), O_WRONLY | O_CLOEXEC) >= 0) {
        const ssize_t ignored = ::write(pipe_fds[1], "o", 1);
        (void)ignored;
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    report_ = pipe_fds[0];
    // Asleep, it is inside the open: nothing else in it sleeps.
    for (int i = 0; i < 2000 && State() != 'S'; ++i) ::usleep(1000);
  }
  ~FifoWriter() {
    if (pid_ <= 0) return;
    // Killed, not let go by opening the other end: the FIFO may no longer
    // have its name.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(report_);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // Whether the writer is waiting in its open, ready to notice a reader.
  bool waiting() const { return pid_ > 0 && State() == 'S'; }
  // Whether something opened the FIFO for reading: the writer's report, given
  // `wait_ms` to arrive after the reader came.
  bool Opened(int wait_ms = 300) const {
    pollfd p{report_, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) > 0;
  }

 private:
  char State() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }

  pid_t pid_ = -1;
  int report_ = -1;
};

// A process that holds a write lease on `path` (F_SETLEASE F_WRLCK, which a
// file server takes for a client's oplock or write delegation) and lets it
// go `hold_ms` after another process's open breaks it, or after `give_up_ms`
// when nothing does.
class LeaseHolder {
 public:
  LeaseHolder(const std::string& path, int hold_ms, int give_up_ms) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      // The break's signal waits here, blocked, for sigtimedwait.
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);
      ::sigprocmask(SIG_BLOCK, &io, nullptr);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        const char err = static_cast<char>(errno);
        const ssize_t ignored = ::write(pipe_fds[1], &err, 1);
        (void)ignored;
        ::_exit(2);
      }
      const ssize_t ignored = ::write(pipe_fds[1], "", 1);
      (void)ignored;
      const timespec give_up{give_up_ms / 1000, (give_up_ms % 1000) * 1000000L};
      const bool broken = ::sigtimedwait(&io, nullptr, &give_up) == SIGIO;
      if (broken) {
        const timespec hold{hold_ms / 1000, (hold_ms % 1000) * 1000000L};
        ::nanosleep(&hold, nullptr);
      }
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      ::_exit(broken ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    char err = 0;
    if (::read(pipe_fds[0], &err, 1) == 1 && err == 0)
      taken_ = true;
    else
      why_ = std::strerror(err);
    ::close(pipe_fds[0]);
  }
  ~LeaseHolder() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  bool taken() const { return taken_; }
  const std::string& why() const { return why_; }  // when not taken
  // Waits for the holder to let go; true when an open broke the lease.
  bool Broken() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool taken_ = false;
  bool ended_ = false;
  std::string why_;
};

// Runs `body` in a child with a mount namespace of its own, in which an
// empty tmpfs covers `hidden` (such as /proc or /dev). Returns the child's
// exit code, or -1 (with *why) where the system refuses the namespace or
// the mount.
inline int InMountNamespaceWithout(const std::string& hidden, const std::function<int()>& body,
                                   std::string* why) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const char* step = nullptr;
    if (::unshare(CLONE_NEWNS) != 0)
      step = "unshare";
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      step = "private mounts";
    else if (::mount("tmpfs", hidden.c_str(), "tmpfs", 0, "size=64k") != 0)
      step = "mount";
    if (step != nullptr) {
      const std::string text = std::string(step) + ": " + std::strerror(errno);
      const ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
      (void)ignored;
      ::_exit(125);
    }
    ::close(pipe_fds[1]);
    ::_exit(body());
  }
  ::close(pipe_fds[1]);
  char text[256];
  const ssize_t n = ::read(pipe_fds[0], text, sizeof text);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n > 0) {
    *why = std::string(text, static_cast<size_t>(n));
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::run::testing
