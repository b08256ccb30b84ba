// Keys through the real program in a real terminal: every key press one code
// and nothing else a key. Keys typed while the run does not look (the tone,
// the index build) keep their own timing; a UTF-8 character split in time is
// one key; replies and reports end no wait; a cancel ends with 0 however many
// Ctrl+C follow it; a stop and a continue give the terminal back and take it
// again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/run/testing/read_file.h"
#include "platform/tables/testing/table_writer.h"
#include "tests/e2e/program_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::run::testing::ReadFile;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;
using namespace std::chrono_literals;

bool HasRow(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

// The price table misses "MISS 1" to "MISS n", in this order.
std::vector<std::string> Misses(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("MISS " + std::to_string(i));
  return out;
}

class KeysE2e : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    CaptureTones();
    Tables({"CAFE TORRADO"}, Misses(4));
  }

  void Tables(const std::vector<std::string>& items, const std::vector<std::string>& prices) {
    platform::tables::testing::MakeCheckTables(dir_.string(), items, prices);
  }

  // An item master of `count` records, written straight, big enough that its
  // index build takes a while.
  void BigItemMaster(uint32_t count) {
    const std::string header = MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {});
    std::string bytes = ReadFile(header);
    bytes.pop_back();  // the end-of-file mark goes after the records
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    std::ofstream out(header, std::ios::binary | std::ios::trunc);
    out << bytes;
    std::string chunk;
    for (uint32_t r = 0; r < count; ++r) {
      char record[42];
      std::snprintf(record, sizeof record, " ITEM %010u%-25s", (r * 2654435761u) % count, "");
      chunk.append(record, 41);
      if (chunk.size() > (1u << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk << '\x1a';
  }

  void Run(const std::string& redirect = "2> err.txt", const std::string& before = "") {
    StartProgram({.redirect = redirect, .before = before, .env = {{"LANG", "C.UTF-8"}}});
  }

  // A shell with job control in the terminal, as a user has it: a program it
  // starts is a job of its own, in the foreground (Ctrl+C and a stop reach the
  // program, not the shell). No line editing, so that the terminal is in line
  // mode while the shell waits for a command.
  void StartShell() {
    TmuxSession::Options o;
    o.env = tones_->environment();
    o.env.push_back({"LANG", "C.UTF-8"});
    o.env.push_back({"PS1", "$ "});
    o.command = "bash --norc --noprofile --noediting -i";
    session_ = Launch(o);
    ASSERT_TRUE(session_->started());
    ASSERT_TRUE(session_->WaitFor([](const std::vector<std::string>& rows) { return HasRow(rows, "$"); }));
  }
  // Runs the program from the shell; its exit code goes to rc.txt. The job is
  // a shell that takes SIGINT with a trap (which the program does not
  // inherit), so that a Ctrl+C after the program's end does not keep the
  // code from being written.
  void RunFromShell() {
    fs::remove(dir_ / "rc.txt");
    // The last run's screen stays: clear it first, so that waits see this run.
    session_->SendLiteral("clear");
    session_->SendKeys({"Enter"});
    ASSERT_TRUE(session_->WaitFor([](const std::vector<std::string>& rows) {
      return !HasRow(rows, "nao achou") && !HasRow(rows, "Debugger");
    }));
    session_->SendLiteral("bash -c 'trap : INT; \"" PRICECHECK_BINARY
                          "\" 2> err.txt; echo $? > rc.txt'");
    session_->SendKeys({"Enter"});
  }
  std::optional<int> WaitForShellExitCode() {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string rc = ReadFile(dir_ / "rc.txt");
      if (!rc.empty() && rc.back() == '\n') return std::stoi(rc);
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // The shell is the terminal's foreground job again.
  bool WaitForShellInFront() {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      if (session_->Format("#{pane_current_command}") == "bash") return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  bool WaitForMiss(const std::string& description,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return session_->WaitForText(12, "nao achou \"" + description, timeout);
  }
  bool MissShown(const std::string& description) {
    const std::vector<std::string> rows = session_->Capture();
    return rows.size() > 12 && rows[12].find("nao achou \"" + description) != std::string::npos;
  }

  // The run goes on to its end with Enter at every wait left; exit code 0,
  // the totals line, nothing on the error output.
  void ExpectItEndsWell(int misses_left) {
    for (int i = 0; i < misses_left; ++i) session_->SendKeys({"Enter"});
    ASSERT_EQ(session_->WaitForExit(), 0);
    EXPECT_TRUE(HasRow(session_->Capture(), "Final ...   Achou.:"));
    EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");
  }
};

// Esc pressed during the tone and a letter 300 ms later (the run reads
// neither until the tone has ended) are two keys: the one ends the wait of
// that miss, the other the next one; no cancel, no debugger.
TEST_F(KeysE2e, KeysTypedDuringTheToneKeepTheirTiming) {
  for (const char* letter : {"c", "d"}) {
    SCOPED_TRACE(std::string("Esc, then ") + letter);
    Run();
    ASSERT_TRUE(WaitForMiss("MISS 1"));
    const auto enter = std::chrono::steady_clock::now();
    session_->SendKeys({"Enter"});  // the tone of MISS 2 begins
    session_->SendKeys({"Escape"});
    std::this_thread::sleep_for(300ms);
    session_->SendKeys({letter});
    // On a machine so loaded that the keys came after the tone, the run must
    // still take them as two keys; the round then only proves less.
    if (std::chrono::steady_clock::now() - enter > 500ms)
      std::printf("the keys took long to send: they may have come after the tone\n");
    ASSERT_TRUE(WaitForMiss("MISS 4"));
    ExpectItEndsWell(1);
  }
}

// The same while the index build runs: the keys wait in the terminal until
// the first miss.
TEST_F(KeysE2e, KeysTypedDuringTheIndexBuildKeepTheirTiming) {
  BigItemMaster(5'000'000);
  for (const char* letter : {"c", "d"}) {
    SCOPED_TRACE(std::string("Esc, then ") + letter);
    Run();
    ASSERT_TRUE(session_->WaitForText(10, "Espere, Indexando m206..."));
    session_->SendKeys({"Escape"});
    std::this_thread::sleep_for(300ms);
    session_->SendKeys({letter});
    if (MissShown("")) std::printf("the build ended before both keys were sent: this round proves less\n");
    ASSERT_TRUE(WaitForMiss("MISS 3", 60s));
    ExpectItEndsWell(2);
  }
}

// One UTF-8 character whose bytes come 100 ms apart is one key, not Alt with
// a letter: c cedilla would be Alt+C (a cancel), c acute Alt+D (the debugger).
// A character that code page 850 lacks still ends the wait.
TEST_F(KeysE2e, ACharacterIsOneKeyHoweverItsBytesCome) {
  Run();
  ASSERT_TRUE(WaitForMiss("MISS 1"));
  session_->SendBytes("\xc3");
  std::this_thread::sleep_for(100ms);
  session_->SendBytes("\xa7");
  ASSERT_TRUE(WaitForMiss("MISS 2"));
  session_->SendBytes("\xc4");
  std::this_thread::sleep_for(100ms);
  session_->SendBytes("\x87");
  ASSERT_TRUE(WaitForMiss("MISS 3"));
  session_->SendBytes("\xe2\x82\xac");  // the euro sign
  ASSERT_TRUE(WaitForMiss("MISS 4"));
  session_->SendBytes(std::string("\x1b\0", 2));  // Ctrl+Alt+Space
  ASSERT_EQ(session_->WaitForExit(), 0);
  EXPECT_TRUE(HasRow(session_->Capture(), "Final ...   Achou.:"));
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");
}

// Replies and reports of the terminal, and the keypad's 5 with NumLock off,
// end no wait; the key after them ends exactly one.
TEST_F(KeysE2e, RepliesAndReportsAreNoKeys) {
  Run();
  ASSERT_TRUE(WaitForMiss("MISS 1"));
  session_->SendBytes(
      "\x1b[I\x1b[O"                            // focus in and out
      "\x1b[200~\x1b[201~"                      // the markers of an empty paste
      "\x1b[12;5R\x1b[0n\x1b[8;25;80t"          // cursor position, status, window size
      "\x1b[99;1:3u\x1b[?2004;2$y"              // a key release, a mode report
      "\x1bP1$r0m\x1b\\"                        // DCS reply
      "\x1b]11;rgb:0000/0000/0000\x07"          // OSC reply
      "\x1b[E\x1bOE\x1b[G"                      // the keypad's 5
      "\x1b[<0;5;5M\x1b[<0;5;5m\x1b[32;5;5M");  // mouse reports, SGR and urxvt
  EXPECT_FALSE(WaitForMiss("MISS 2", 1500ms));
  session_->SendKeys({"Enter"});
  ASSERT_TRUE(WaitForMiss("MISS 2"));
  EXPECT_FALSE(WaitForMiss("MISS 3", 1500ms));
  ExpectItEndsWell(3);
}

// The Linux console sends Shift+Tab as Esc Tab, which its terminfo entry
// names: in the error box it moves the selection back, from Quit to Default.
TEST_F(KeysE2e, ShiftTabOfTheLinuxConsoleMovesTheSelectionBack) {
  fs::remove(dir_ / "m206.dbf");
  Run("2> err.txt", "export TERM=linux; ");
  ASSERT_TRUE(session_->WaitFor(
      [](const std::vector<std::string>& rows) { return HasRow(rows, "Open error: m206.dbf"); }));
  session_->SendBytes("\x1b\t");
  session_->SendKeys({"Enter"});  // Default
  ASSERT_TRUE(session_->WaitFor([](const std::vector<std::string>& rows) {
    return HasRow(rows, "Workarea not in use: ORDCREATE");
  }));
  session_->SendKeys({"Enter"});  // Quit
  EXPECT_EQ(session_->WaitForExit(), 1);
}

// Alt+C with Ctrl+C pressed over and over behind it: the run is cancelled
// and ends with 0 every time, also where Ctrl+C comes while the run ends and
// the terminal is back in its own modes.
TEST_F(KeysE2e, ACancelEndsWithZeroHoweverManyCtrlCFollow) {
  struct {
    const char* name;
    bool debugger;
  } cases[] = {{"cancel at a miss", false}, {"cancel in the debugger", true}};
  StartShell();
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      RunFromShell();
      ASSERT_TRUE(WaitForMiss("MISS 1"));
      if (c.debugger) {
        session_->SendKeys({"M-d"});
        session_->SendKeys({"Enter"});
        ASSERT_TRUE(session_->WaitForText(0, " Debugger   MAIN (61)"));
      }
      // Ctrl+C from two senders at once, as fast as they go, until the run has ended.
      std::atomic<bool> ended = false;
      auto burst = [&] {
        for (int i = 0; i < 200 && !ended; ++i) session_->SendKeys({"C-c"});
      };
      session_->SendKeys({"M-c", "C-c"});
      std::thread one(burst);
      std::thread two(burst);
      const std::optional<int> code = WaitForShellExitCode();
      ended = true;
      one.join();
      two.join();
      ASSERT_EQ(code, 0);  // 130 when a Ctrl+C killed it
      EXPECT_NE(ReadFile(dir_ / "err.txt").find("Cancelled at: "), std::string::npos);
    }
  }
}

// SIGTSTP from outside, with a shell that has job control: the terminal is
// back in line mode with echo for the shell; after fg the program has its
// own modes again (a single key ends the wait) and its screen drawn anew.
TEST_F(KeysE2e, StoppedAndContinuedTheTerminalWorksAgain) {
  StartShell();
  session_->SendLiteral("'" PRICECHECK_BINARY "'");
  session_->SendKeys({"Enter"});
  ASSERT_TRUE(WaitForMiss("MISS 1"));
  EXPECT_FALSE(session_->TerminalCooked());

  session_->Signal("pricecheck", SIGTSTP);
  ASSERT_TRUE(session_->WaitFor(
      [](const std::vector<std::string>& rows) { return HasRow(rows, "Stopped"); }));
  EXPECT_TRUE(session_->TerminalCooked());
  EXPECT_EQ(session_->Format("#{mouse_any_flag}"), "0");

  session_->SendLiteral("fg");
  session_->SendKeys({"Enter"});
  ASSERT_TRUE(session_->WaitFor([](const std::vector<std::string>& rows) {
    return !HasRow(rows, "Stopped") && rows.size() > 12 && rows[12].find("MISS 1") != std::string::npos;
  })) << "the screen is drawn anew";
  EXPECT_FALSE(session_->TerminalCooked());
  EXPECT_EQ(session_->Format("#{mouse_any_flag}"), "1");
  session_->SendKeys({"x"});  // no Enter: raw input
  ASSERT_TRUE(WaitForMiss("MISS 2"));
  session_->SendKeys({"Enter", "Enter", "Enter"});
  ASSERT_TRUE(session_->WaitFor(
      [](const std::vector<std::string>& rows) { return HasRow(rows, "Final ...   Achou.:"); }));
  // The totals are drawn just before the program gives the terminal back,
  // dropping what is typed ahead: type to the shell once it has the terminal.
  ASSERT_TRUE(WaitForShellInFront());
  session_->SendLiteral("echo rc=$?");
  session_->SendKeys({"Enter"});
  EXPECT_TRUE(session_->WaitFor(
      [](const std::vector<std::string>& rows) { return HasRow(rows, "rc=0"); }));
  EXPECT_TRUE(session_->TerminalCooked());
}

}  // namespace
}  // namespace e2e
