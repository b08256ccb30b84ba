/*
 * Runs the built program for tests in one of two ways. RunProgram builds one shell command line
 * (cd, optional env, optional bash with ulimit, optional timeout, the program with its quoted
 * switches and redirections) and runs it with std::system. It then turns the wait status into a
 * code and a signal, and reads back the outputs written to .out and .err. SpawnProgram forks and
 * execs the program directly, with an argument vector, environment and descriptors all prepared
 * before the fork, and leaves waiting to the caller.
 */
#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace test_support {

namespace {

namespace fs = std::filesystem;

// The stream sits in its own block so the file is closed before it is removed.
std::string ReadAndRemove(const fs::path& path) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    bytes = all.str();
  }
  fs::remove(path);
  return bytes;
}

}  // namespace

const char* ProgramPath() { return PRICECHECK_BINARY; }

// Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's turns into
// 'it'\''s', which the shell reads back as one word.
std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

ProgramResult RunProgram(const ProgramRun& run) {
  const fs::path out = run.directory / ".out";
  const fs::path err = run.directory / ".err";
  // The cd comes first so that .out, .err and any relative path in the rest of the line resolve in
  // the run's directory. `before` is pasted unquoted, so it must bring its own trailing space.
  std::string cmd = "cd " + ShellQuoted(run.directory.string()) + " && " + run.before;
  if (!run.env.empty()) {
    cmd += "env";
    // Each NAME=value is quoted as one word; env sets them for the command that follows only.
    for (const auto& [name, value] : run.env) cmd += " " + ShellQuoted(name + "=" + value);
    cmd += " ";
  }
  if (!run.limits.empty()) {
    // The quoted script closes every descriptor above 2 listed for the shell, applies the ulimit
    // options, then execs "$0" "$@". The words appended after it (timeout and the program) become
    // $0 and the arguments, so they run under the limits.
    cmd += "bash -c " +
           ShellQuoted(
               "for fd in /proc/$$/fd/*; do fd=${fd##*/}; "
               "[ $fd -gt 2 ] && eval \"exec $fd>&-\"; done; ulimit " +
               run.limits + "; exec \"$0\" \"$@\"") +
           " ";
  }
  if (run.kill_after_seconds > 0)
    cmd += "timeout -s KILL " + std::to_string(run.kill_after_seconds) + " ";
  cmd += ShellQuoted(ProgramPath());
  for (const std::string& a : run.args) cmd += " " + ShellQuoted(a);
  cmd += " </dev/null >" + (run.read_out ? ShellQuoted(out.string()) : "/dev/null");
  cmd += " 2>" + (run.read_err ? ShellQuoted(err.string()) : "/dev/null");
  // Appended after the standard redirections, so one here for the same descriptor wins.
  cmd += run.redirect;
  const int status = std::system(cmd.c_str());
  ProgramResult r;
  // std::system returns the shell's wait status, so a signal is seen here only when the shell
  // itself was killed.
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  // The shell reports a child killed by signal n as exit code 128 + n, so 137 gives signal 9 while
  // code stays 137. An exit code above 128 chosen by the program is read the same way.
  if (r.code > 128) r.signal = r.code - 128;
  if (run.read_out) r.out = ReadAndRemove(out);
  if (run.read_err) r.err = ReadAndRemove(err);
  return r;
}

pid_t SpawnProgram(const ProgramSpawn& spawn) {
  // Everything the child needs is made before the fork: between fork and exec
  // it only moves descriptors.
  std::vector<std::string> argv_text = {ProgramPath()};
  argv_text.insert(argv_text.end(), spawn.args.begin(), spawn.args.end());
  std::vector<char*> argv;
  // The pointers point into argv_text, which is not resized after this, so they stay valid through
  // the exec.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // Inherited entries whose name (the text before '=', or the whole entry when there is none)
  // matches any name in spawn.env are dropped. The overrides are then appended, so each such name
  // appears once, with its new value.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : spawn.env)
      replaced = replaced || (entry.substr(0, entry.find('=')) == name);
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : spawn.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string directory = spawn.directory.string();

  const pid_t pid = ::fork();
  // The parent gets the child's pid, or -1 when fork failed; only the child goes on.
  if (pid != 0) return pid;
  // 127 is also the code for a failed exec.
  if (::chdir(directory.c_str()) != 0) ::_exit(127);
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  if (spawn.stderr_fd >= 0)
    ::dup2(spawn.stderr_fd, 2);
  else
    ::close(2);
  // Applied after the standard descriptors, so a pair numbered 0 to 2 replaces them.
  for (const auto& [number, fd] : spawn.descriptors) ::dup2(fd, number);
  // Applied last, so descriptor 0 ends closed even if a pair mapped something onto it.
  if (spawn.input_closed) ::close(0);
  // The /dev/null descriptor stays open when open returned a standard slot, which happens when one
  // was already closed, or when a pair just installed a descriptor on its number. Otherwise it is
  // closed so the program does not inherit it.
  bool null_fd_kept = null_fd <= 2;
  for (const auto& [number, fd] : spawn.descriptors)
    null_fd_kept = null_fd_kept || number == null_fd;
  if (!null_fd_kept) ::close(null_fd);
  // The mounts are made private in the new namespace before the tmpfs is mounted over `hidden`, so
  // the mount does not propagate outside it.
  if (!spawn.hidden.empty() &&
      (::unshare(CLONE_NEWNS) != 0 ||
       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
       ::mount("tmpfs", spawn.hidden.c_str(), "tmpfs", 0, "size=64k") != 0))
    ::_exit(125);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace test_support
