// Runs the built program as a user's script runs it, without a terminal: in a
// directory, with switches, an environment, the limits of ulimit and the
// script's own redirections, and gives back how it ended and what it wrote.
// SpawnProgram starts it without a shell instead, for a test that acts while
// the program runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The program's path, as the build made it.
const char* ProgramPath();

// `text` in single quotes for the shell, its own single quotes kept.
std::string ShellQuoted(std::string_view text);

struct ProgramRun {
  std::filesystem::path directory{};  // where it runs; its outputs are read from here
  std::vector<std::string> args{};    // the switches, each one word
  Environment env{};                  // set for the program only
  // ulimit options ("-v 4096 -f 1"): the program runs under bash with them,
  // and the descriptors the test inherited (from ctest) are closed first, so
  // that a descriptor limit leaves the run the same number wherever it runs.
  std::string limits{};
  int kill_after_seconds = 0;  // a run that hangs is killed (code 137); 0: never
  std::string before{};        // shell text before the program ("setsid -w ")
  std::string redirect{};      // shell redirections after the standard ones
  bool read_out = true;        // false: the standard output goes to /dev/null
  bool read_err = true;        // false: the error output goes to /dev/null
};

struct ProgramResult {
  int code = -1;   // the exit code; -1 when ended by a signal
  int signal = 0;  // the signal that ended it (a shell between reports 128 + n)
  std::string out, err;
};

// Standard input is /dev/null; the outputs go to .out and .err in the
// directory while it runs, removed once read.
ProgramResult RunProgram(const ProgramRun& run);

struct ProgramSpawn {
  std::filesystem::path directory{};
  std::vector<std::string> args{};
  Environment env{};
  int stderr_fd = 2;          // becomes its descriptor 2; -1: closed at start
  bool input_closed = false;  // descriptor 0 closed at start, else /dev/null
  // Further descriptors it starts with: {its number, the test's descriptor}.
  std::vector<std::pair<int, int>> descriptors{};
  // A directory (such as /dev) covered by an empty one in a mount namespace
  // of the program's own; it ends with code 125 where that is refused.
  std::string hidden{};
};

// Starts the program without a shell, its standard output /dev/null, with
// SIGPIPE at its default action as a program started by a shell has it.
// Returns its pid, for waitpid.
pid_t SpawnProgram(const ProgramSpawn& spawn);

}  // namespace test_support
