#include "tests/e2e/tmux_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    path_ = fs::temp_directory_path() /
            ("pricecheck-e2e-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

TEST(StyledCapture, StateCarriesOverFromLineToLine) {
  // As tmux writes it: only differences, and the background of the first
  // line still holds on the second.
  const StyledScreen s = ParseStyledCapture("\x1b[40m ab\x1b[37m\xc3\xa7\n\x1b[39mx\x1b[97m\x1b[41my\n", 4);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0][1].glyph, "a");
  EXPECT_EQ(ConsoleColour(s[0][1]), 7);  // default foreground on black
  EXPECT_EQ(s[0][3].glyph, "\xc3\xa7");
  EXPECT_EQ(s[0][3].fg, 7);
  EXPECT_EQ(s[1][0].bg, 0);  // carried over
  EXPECT_EQ(ConsoleColour(s[1][1]), 79);
  EXPECT_EQ(s[1][3].glyph, " ");
  const StyledScreen eight = ParseStyledCapture("\x1b[1m\x1b[37m\x1b[41mz\n", 1);
  EXPECT_EQ(ConsoleColour(eight[0][0]), 79);
  const StyledScreen indexed = ParseStyledCapture("\x1b[38;5;12m\x1b[48;5;4mq\n", 1);
  EXPECT_EQ(ConsoleColour(indexed[0][0]), 0x19);
}

TEST(TmuxSession, RunsACommandAndKeepsItsScreenAndExitCode) {
  ScratchDir dir;
  TmuxSession s({.rows = 6, .cols = 30,
                 .command = "printf 'one\\n\\033[31mred\\033[0m'; read x; exit 3",
                 .directory = dir.str(), .env = {}, .survive_hangup = false});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.WaitForText(1, "red"));
  EXPECT_EQ(s.Capture()[0], "one");
  const StyledScreen styled = s.CaptureStyled();
  ASSERT_GE(styled.size(), 2u);
  EXPECT_EQ(styled[1][0].fg, 1);
  EXPECT_EQ(ConsoleColour(styled[1][0]), 4);  // red in the console's bit order
  const Cursor c = s.ReadCursor();
  EXPECT_EQ(c.row, 1);
  EXPECT_EQ(c.col, 3);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(s.TerminalCooked());
  EXPECT_EQ(s.ExitCode(), std::nullopt);
  s.SendKeys({"Enter"});
  EXPECT_EQ(s.WaitForExit(), 3);
}

TEST(TmuxSession, SurvivesAHangupToKeepTheExitCode) {
  ScratchDir dir;
  TmuxSession s({.rows = 5, .cols = 20, .command = "printf ready; read x; exit 4",
                 .directory = dir.str(), .env = {}, .survive_hangup = true});
  ASSERT_TRUE(s.WaitForText(0, "ready"));
  s.KillPane();
  // The read ends with the terminal; the wrapper lives on to write the status.
  EXPECT_EQ(s.WaitForExit(), 4);
}

TEST(ToneCapture, MeasuresEveryTone) {
  // sox plays through ALSA only with its ALSA module (the first of sox's
  // alternatives for its output modules, so normally there).
  if (RunCommand({"sh", "-c", "sox -h 2>&1 | grep -q 'DRIVERS:.* alsa'"}).status != 0)
    GTEST_SKIP() << "sox has no ALSA output";
  ScratchDir dir;
  ToneCapture tones(dir.str());
  for (const char* details : {"0.3 sine 440", "0.15 sine 1000"}) {
    const std::string cmd = "sox -q -n -r 48000 -c 1 -t alsa default synth " + std::string(details);
    ASSERT_EQ(RunCommand({"sh", "-c", cmd}, tones.environment()).status, 0) << cmd;
  }
  const std::vector<ToneCapture::Tone> t = tones.Measure();
  ASSERT_EQ(t.size(), 2u);
  // sox fills its last period with silence: a little longer than asked.
  EXPECT_GE(t[0].seconds, 0.3);
  EXPECT_LT(t[0].seconds, 0.4);
  EXPECT_NEAR(t[0].frequency, 440, 10);
  EXPECT_GE(t[1].seconds, 0.15);
  EXPECT_LT(t[1].seconds, 0.25);
  EXPECT_NEAR(t[1].frequency, 1000, 20);
}

}  // namespace
}  // namespace e2e
