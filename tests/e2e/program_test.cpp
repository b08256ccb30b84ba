/*
 * Gives each end-to-end test a fresh temporary directory and starts the program there in a tmux
 * pane. ProgramCommand turns a ProgramStart into one shell line. LaunchProgram puts that line into
 * TmuxSession::Options with the size, directory and environment, and Launch replaces an empty
 * directory with the scratch one. CaptureTones has to run before LaunchProgram, or the tone
 * environment is not passed. TearDown ends the session before it removes the directory.
 */
#include "tests/e2e/program_test.h"

#include <stdlib.h>

#include "tests/support/program_runner.h"

namespace e2e {

namespace fs = std::filesystem;

std::string ProgramCommand(const ProgramStart& start) {
  // Built in this order: launcher, quoted program path, quoted arguments. So launcher "setpriv x"
  // and args {"-a"} give setpriv x 'path' '-a'.
  std::string program = start.launcher.empty() ? "" : start.launcher + " ";
  program += test_support::ShellQuoted(test_support::ProgramPath());
  for (const std::string& a : start.args) program += " " + test_support::ShellQuoted(a);
  // Limits wrap the launcher and program in bash, and exec makes the program replace that bash.
  // The `before` text and the redirection stay outside the wrapper, in the pane's own shell.
  if (!start.limits.empty())
    program =
        "bash -c " + test_support::ShellQuoted("ulimit " + start.limits + "; exec " + program);
  return start.before + program + (start.redirect.empty() ? "" : " " + start.redirect);
}

void ProgramTest::SetUp() {
  std::string path = (fs::temp_directory_path() / "pricecheck-e2e-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the buffer itself. When it fails, the assertion leaves dir_
  // empty, so TearDown removes nothing.
  ASSERT_NE(::mkdtemp(path.data()), nullptr);
  dir_ = path;
}

void ProgramTest::TearDown() {
  // The session goes first because its destructor kills tmux and deletes its exit-code file, which
  // sits in the directory removed next.
  session_.reset();
  if (!dir_.empty()) fs::remove_all(dir_);
}

void ProgramTest::CopySampleTables() {
  for (const char* t : {"m206.dbf", "qvt_precos.dbf"})
    fs::copy_file(fs::path(PRICECHECK_SAMPLES) / t, dir_ / t);
}

void ProgramTest::CaptureTones() { tones_ = std::make_unique<ToneCapture>(dir_.string()); }

std::unique_ptr<TmuxSession> ProgramTest::Launch(TmuxSession::Options options) {
  if (options.directory.empty()) options.directory = dir_.string();
  return std::make_unique<TmuxSession>(std::move(options));
}

std::unique_ptr<TmuxSession> ProgramTest::LaunchProgram(const ProgramStart& start) {
  TmuxSession::Options o;
  o.rows = start.rows;
  o.cols = start.cols;
  o.command = ProgramCommand(start);
  o.directory = start.directory.string();
  // The tone variables come first and the test's own entries are appended after them.
  if (tones_) o.env = tones_->environment();
  o.env.insert(o.env.end(), start.env.begin(), start.env.end());
  o.survive_hangup = start.survive_hangup;
  return Launch(std::move(o));
}

void ProgramTest::StartProgram(const ProgramStart& start) {
  session_ = LaunchProgram(start);
  ASSERT_TRUE(session_->started());
}

}  // namespace e2e
