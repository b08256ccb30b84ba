// The real terminal, taken by a child process on a pseudo-terminal of its own
// (its controlling terminal), so that signals and modes stay in the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/console/terminal.h"

namespace platform::console {
namespace {

// How a child ended: its exit code, or the signal that ended it.
struct Ending {
  int exit_code = -1;
  int signal = 0;
};

// Runs `body` in a child that has a new pseudo-terminal as its controlling
// terminal; the child's exit code is what `body` returns. The terminal's
// output is read and dropped meanwhile, so that no write of the child waits.
template <typename Body>
Ending RunOnPty(Body body) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);  // the controlling terminal
    if (slave < 0) _exit(100);
    _exit(body());
  }
  Ending ending;
  for (;;) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, 50) > 0) {
      char drain[4096];
      if (read(master, drain, sizeof drain) <= 0) {
        // The child's side is closed; it ends now.
      }
    }
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
      break;
    }
    if (done < 0) break;
  }
  close(master);
  return ending;
}

// Once the terminal is put back, the signals of its keys (which work again in
// the shell's modes) wait until the process ends: a Ctrl+C typed just as a
// cancelled run ends does not turn its exit code 0 into 130.
TEST(PosixTerminal, AfterTheRestoreTheKeySignalsWaitForTheEnd) {
  for (const int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const Ending ending = RunOnPty([sig] {
      TerminalOpen open = OpenPosixTerminal();
      if (!open.terminal) return 101;
      open.terminal->Restore();
      raise(sig);
      return 0;
    });
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.exit_code, 0);
  }
}

}  // namespace
}  // namespace platform::console
