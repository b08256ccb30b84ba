// The console through the real program in a real terminal: the screen lines
// at their rows and colours, the tone per miss, the key waits, keys typed
// ahead, the cancel, the hang-up, and the terminal left as it was found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/run/testing/read_file.h"
#include "platform/tables/testing/table_writer.h"
#include "tests/e2e/program_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::run::testing::ReadFile;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;

const std::string kStartLine = std::string(10, ' ') + "Espere, Indexando m206...";
const std::string kCancelAtWait = "\r\nCancelled at: INKEY (0)\r\nMAIN (60)\r\n";

// The miss line as the screen shows it on 80 columns.
std::string MissRow(std::string description) {
  description.resize(40, ' ');
  return std::string(10, ' ') + "nao achou \"" + description + "\"";
}

std::string Row(const std::vector<std::string>& rows, int r) {
  return r < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(r)] : std::string();
}

class ConsoleE2e : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    CaptureTones();
    Tables({"CAFE TORRADO", "ACUCAR CRISTAL"},
           {"CAFE TORRADO", "MISS ONE", "ACUCAR CRISTAL", "MISS TWO"});
  }

  // The item master and the price table, both with 40-character descriptions.
  void Tables(const std::vector<std::string>& items, const std::vector<std::string>& prices) {
    platform::tables::testing::MakeCheckTables(dir_.string(), items, prices);
  }

  // Starts the program; `before` runs in the terminal first, `redirect` is
  // added to the program's command line.
  void Run(int rows, int cols, const std::string& redirect = "", const std::string& before = "",
           bool survive_hangup = false) {
    StartProgram({.rows = rows,
                  .cols = cols,
                  .redirect = redirect,
                  .before = before,
                  .env = {{"LANG", "C.UTF-8"}},
                  .survive_hangup = survive_hangup});
  }

  bool WaitForMiss(const std::string& description) {
    return session_->WaitForText(12, "nao achou \"" + description);
  }

  void ExpectTones(size_t count) {
    const std::vector<ToneCapture::Tone> tones = tones_->Measure();
    ASSERT_EQ(tones.size(), count);
    for (const ToneCapture::Tone& t : tones) {
      EXPECT_NEAR(t.seconds, 0.549, 0.0005);
      EXPECT_NEAR(t.frequency, 900, 5);
    }
  }
};

TEST_F(ConsoleE2e, ShowsItsLinesAtTheirRowsAndSoundsEachMiss) {
  Run(25, 80);
  ASSERT_TRUE(WaitForMiss("MISS ONE"));
  std::vector<std::string> rows = session_->Capture();
  EXPECT_EQ(Row(rows, 10), kStartLine);
  EXPECT_EQ(Row(rows, 12), MissRow("MISS ONE"));
  const Cursor at_wait = session_->ReadCursor();
  EXPECT_EQ(at_wait.row, 12);
  EXPECT_EQ(at_wait.col, 62);
  EXPECT_TRUE(at_wait.visible);
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
  EXPECT_EQ(session_->Format("#{mouse_any_flag}"), "1");
  const StyledScreen styled = session_->CaptureStyled();
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(ConsoleColour(styled[10][static_cast<size_t>(c)]), 7) << "row 10, column " << c;
    EXPECT_EQ(ConsoleColour(styled[12][static_cast<size_t>(c)]), 7) << "row 12, column " << c;
  }

  session_->SendKeys({"Enter"});
  ASSERT_TRUE(WaitForMiss("MISS TWO"));
  session_->SendKeys({"Space"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  rows = session_->Capture();
  EXPECT_EQ(Row(rows, 10), kStartLine);
  EXPECT_EQ(Row(rows, 12), MissRow("MISS TWO"));
  EXPECT_NE(Row(rows, 18).find("Achou.:"), std::string::npos);
  EXPECT_EQ(Row(rows, 18).size(), 56u);
  const Cursor after = session_->ReadCursor();
  EXPECT_EQ(after.row, 18);
  EXPECT_EQ(after.col, 56);
  EXPECT_TRUE(after.visible);
  EXPECT_TRUE(session_->TerminalCooked());
  EXPECT_EQ(session_->Format("#{mouse_any_flag}"), "0");
  const StyledScreen last = session_->CaptureStyled();
  for (int c = 10; c < 56; ++c)
    EXPECT_EQ(ConsoleColour(last[18][static_cast<size_t>(c)]), 7) << "row 18, column " << c;
  ExpectTones(2);
}

TEST_F(ConsoleE2e, TerminationFromOutsidePutsTheTerminalBack) {
  // SIGTERM, SIGINT, SIGQUIT: the system's own handling, as the shell shows it.
  for (int signal : {15, 2, 3}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    Run(25, 80);
    ASSERT_TRUE(WaitForMiss("MISS ONE"));
    EXPECT_FALSE(session_->TerminalCooked());
    session_->Signal("pricecheck", signal);
    ASSERT_EQ(session_->WaitForExit(), 128 + signal);
    EXPECT_TRUE(session_->TerminalCooked());
    EXPECT_EQ(session_->Format("#{mouse_any_flag}"), "0");
    EXPECT_EQ(session_->Format("#{wrap_flag}"), "1");
    EXPECT_TRUE(session_->ReadCursor().visible);
  }
}

TEST_F(ConsoleE2e, ANarrowTerminalCutsTheMissLineAndShowsNoCursor) {
  Tables({"CAFE TORRADO"}, {"MISS" + std::string(36, 'X')});
  Run(15, 60);
  ASSERT_TRUE(WaitForMiss("MISSXXX"));
  const std::vector<std::string> rows = session_->Capture();
  EXPECT_EQ(Row(rows, 12), std::string(10, ' ') + "nao achou \"MISS" + std::string(35, 'X'));
  EXPECT_FALSE(session_->ReadCursor().visible);
  session_->SendKeys({"Enter"});
  EXPECT_EQ(session_->WaitForExit(), 0);
}

TEST_F(ConsoleE2e, NothingWrapsAfterTheTerminalIsNarrowed) {
  Run(25, 80);
  ASSERT_TRUE(WaitForMiss("MISS ONE"));
  EXPECT_EQ(session_->Format("#{wrap_flag}"), "0");
  // The screen keeps its 80 columns and what it drew: the new miss line
  // draws only the cells that changed, and the totals line runs past the edge.
  session_->Resize(25, 50);
  session_->SendKeys({"Enter"});
  ASSERT_TRUE(session_->WaitForText(12, "TWO"));
  session_->SendKeys({"Enter"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  const std::vector<std::string> rows = session_->Capture();
  EXPECT_EQ(
      Row(rows, 18).rfind(std::string(10, ' ') + "Final ...   Achou.:      2  Nao Achou.:", 0), 0u);
  EXPECT_LE(Row(rows, 18).size(), 50u);
  EXPECT_EQ(Row(rows, 19), "");
  EXPECT_EQ(session_->Format("#{wrap_flag}"), "1");  // put back at the release
}

TEST_F(ConsoleE2e, SpecialKeysOfEveryCommonTerminalEndTheWait) {
  // Per TERM, the bytes that keys of that terminal send; each ends one wait.
  struct {
    const char* term;
    std::vector<std::string> keys;
  } runs[] = {
      {"linux", {"\x1b[25~", "\x1b[34~"}},  // Shift+F3, Shift+F10
      {"rxvt-unicode",
       {"\x1b[a", "\x1bOd", "\x1b[7$", "\x1b[3^", "\x1b[5^", "\x1b[11^", "\x1b[23@"}},
      {"cons25", {"\x1b[M", "\x1b[Y"}},  // F1 and Shift+F1 of the FreeBSD console
      // Ctrl+Shift+Alt+C and +D are ordinary keys; a key with no name.
      {"tmux-256color", {"\x1b[99;8u", "\x1b[27;8;100~", "\x1b[99~"}},
  };
  // One run per terminal; a key lost ends its run only.
  auto run_with = [&](const std::string& term, const std::vector<std::string>& keys) {
    std::vector<std::string> prices;
    for (size_t i = 1; i <= keys.size(); ++i) prices.push_back("MISS " + std::to_string(i));
    Tables({"CAFE TORRADO"}, prices);
    Run(25, 80, "2> err.txt", "export TERM=" + term + "; ");
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(WaitForMiss("MISS " + std::to_string(i + 1))) << "after key " << i;
      session_->SendBytes(keys[i]);
    }
    ASSERT_EQ(session_->WaitForExit(), 0);
    EXPECT_NE(Row(session_->Capture(), 18).find("Achou.:"), std::string::npos);
    EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");  // nothing cancelled
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.term);
    run_with(r.term, r.keys);
  }
}

TEST_F(ConsoleE2e, KeysTypedAheadCarryTheRunThroughLaterMisses) {
  // The keys wait in the terminal until the program reads them.
  Run(25, 80, "", "stty -icanon -echo; dd bs=1 count=1 of=/dev/null 2>/dev/null; stty icanon echo; ");
  session_->SendKeys({"g", "x", "y"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  const std::vector<std::string> rows = session_->Capture();
  EXPECT_EQ(Row(rows, 12), MissRow("MISS TWO"));
  EXPECT_NE(Row(rows, 18).find("Achou.:"), std::string::npos);
  ExpectTones(2);
}

TEST_F(ConsoleE2e, AltCAtAMissCancelsWithItsTextBelowTheMissLine) {
  Run(25, 80);
  ASSERT_TRUE(WaitForMiss("MISS ONE"));
  session_->SendKeys({"M-c"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  const std::vector<std::string> rows = session_->Capture();
  EXPECT_EQ(Row(rows, 13), "Cancelled at: INKEY (0)");
  EXPECT_EQ(Row(rows, 14), "MAIN (60)");
  EXPECT_EQ(Row(rows, 18), "");
  EXPECT_TRUE(session_->TerminalCooked());
  ExpectTones(1);
}

TEST_F(ConsoleE2e, AltCTypedBeforeTheRunCancelsAtItsFirstStep) {
  Run(25, 80, "", "stty -icanon -echo; dd bs=1 count=1 of=/dev/null 2>/dev/null; stty icanon echo; ");
  session_->SendKeys({"g", "M-c"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  const std::vector<std::string> rows = session_->Capture();
  bool found = false;
  for (const std::string& r : rows) found |= r == "Cancelled at: MAIN (5)";
  EXPECT_TRUE(found);
  for (const std::string& r : rows) EXPECT_EQ(r.find("Espere"), std::string::npos);
  ExpectTones(0);
}

TEST_F(ConsoleE2e, CtrlCIsAnOrdinaryKey) {
  Run(25, 80);
  ASSERT_TRUE(WaitForMiss("MISS ONE"));
  session_->SendKeys({"C-c"});
  ASSERT_TRUE(WaitForMiss("MISS TWO"));
  session_->SendKeys({"Escape"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  EXPECT_NE(Row(session_->Capture(), 18).find("Achou.:"), std::string::npos);
}

TEST_F(ConsoleE2e, TheCancelTextGoesToARedirectedErrorOutput) {
  Run(25, 80, "2> err.txt");
  ASSERT_TRUE(WaitForMiss("MISS ONE"));
  session_->SendKeys({"M-c"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), kCancelAtWait);
  const std::vector<std::string> rows = session_->Capture();
  EXPECT_EQ(Row(rows, 13), "");
  EXPECT_EQ(Row(rows, 14), "");
}

// The number of the descriptor on which a running program holds `file`; -1
// when no process does.
int DescriptorOf(const fs::path& file) {
  const fs::path wanted = fs::canonical(file);
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) == wanted) return std::stoi(fd.path().filename());
    }
  }
  return -1;
}

// The cancel text goes to the error output, which here is a descriptor that
// a table or the index file could hold: a //STDERR number not open at start
// (the one the index file gets then, as nothing holds it), and the standard
// error inherited open on the price table. Neither the tables nor the index
// change, and no report is written.
TEST_F(ConsoleE2e, ClosedDescriptorsLeadIntoNoTable) {
  // A clean run first, with an error output that holds no descriptor: the
  // index it leaves, and the index file's number.
  Run(25, 80, "//STDERR:200 200>&-");
  ASSERT_TRUE(WaitForMiss("MISS ONE"));
  const int index_fd = DescriptorOf(dir_ / "m206.ntx");
  ASSERT_GT(index_fd, 2);
  session_->SendKeys({"M-c"});
  ASSERT_EQ(session_->WaitForExit(), 0);
  session_.reset();
  const std::string index = ReadFile(dir_ / "m206.ntx");
  const std::string n = std::to_string(index_fd);
  struct {
    std::string name;
    std::string redirect;
  } kCases[] = {
      {"STDERR:" + n + " not open", "//STDERR:" + n + " " + n + ">&-"},
      {"standard error on the price table", "2<>qvt_precos.dbf"},
  };
  const std::string items = ReadFile(dir_ / "m206.dbf");
  const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Run(25, 80, c.redirect);
    ASSERT_TRUE(WaitForMiss("MISS ONE"));
    if (c.redirect.starts_with("//STDERR")) {
      EXPECT_EQ(DescriptorOf(dir_ / "m206.ntx"), index_fd) << "the number is not the index's";
    }
    session_->SendKeys({"M-c"});
    EXPECT_EQ(session_->WaitForExit(), 0);
    session_.reset();
    EXPECT_TRUE(ReadFile(dir_ / "m206.ntx") == index) << "the index file changed";
    EXPECT_FALSE(fs::exists(dir_ / "error.log"));
    EXPECT_TRUE(ReadFile(dir_ / "m206.dbf") == items) << "the item master changed";
    EXPECT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices) << "the price table changed";
  }
}

TEST_F(ConsoleE2e, AHangUpCancels) {
  Run(25, 80, "2> err.txt", "", /*survive_hangup=*/true);
  ASSERT_TRUE(WaitForMiss("MISS ONE"));
  session_->KillPane();
  ASSERT_EQ(session_->WaitForExit(), 0);
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), kCancelAtWait);
}

}  // namespace
}  // namespace e2e
