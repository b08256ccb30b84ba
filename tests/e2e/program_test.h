// The fixture the end-to-end tests of the program share: a scratch directory
// per test (removed after it), where the tables are made or the sample
// tables copied, and the program started in a tmux pane there, with its
// switches, redirections, limits and environment, and its tones captured
// when the test asks for them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"

namespace e2e {

// How a test starts the program in its pane.
struct ProgramStart {
  int rows = 25;
  int cols = 80;
  std::vector<std::string> args{};  // the switches, each one word
  std::string redirect{};           // shell redirections after the program ("2> err.txt")
  std::string before{};             // shell text before the program's command
  std::string limits{};             // ulimit options: bash sets them, then runs the program
  std::string launcher{};           // a command that starts the program ("setpriv ...")
  Environment env{};                // after the tone capture's, when tones are captured
  bool survive_hangup = false;
  std::filesystem::path directory{};  // empty: the scratch directory
};

// The shell command that starts the program as `start` says.
std::string ProgramCommand(const ProgramStart& start);

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The sample tables the demo runs on, copied into the scratch directory.
  void CopySampleTables();
  // The program's tones go to files in the scratch directory, for tones_.
  void CaptureTones();

  // A session in the scratch directory (or in `options.directory`).
  std::unique_ptr<TmuxSession> Launch(TmuxSession::Options options);
  std::unique_ptr<TmuxSession> LaunchProgram(const ProgramStart& start);
  // The program in session_; the test stops when tmux does not start.
  void StartProgram(const ProgramStart& start);

  std::filesystem::path dir_;
  std::unique_ptr<ToneCapture> tones_;
  std::unique_ptr<TmuxSession> session_;
};

}  // namespace e2e
