// The failures of the check, end to end: the real program in a tmux pane of
// 80 x 25 over tables made in a scratch directory. Each test waits for the
// error box, reads it off the screen, answers it with keys (or a click) and
// checks what follows: the next box, the console lines, the exit code and
// "error.log".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/run/testing/read_file.h"
#include "platform/tables/testing/table_writer.h"
#include "tests/e2e/program_test.h"

namespace {

namespace fs = std::filesystem;
using platform::run::testing::ReadFile;
using platform::tables::testing::FieldSpec;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;
using platform::tables::testing::TableOptions;
using Lines = std::vector<std::string>;

Lines CrLfLines(const std::string& text) {
  Lines lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Holds an exclusive lock on a file, as another copy of the program would.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

const std::vector<FieldSpec> kItemFields = {{"C030", 'C', 40}};
const std::vector<FieldSpec> kPriceFields = {{"DESCRICAO", 'C', 40}};
const std::vector<RecordSpec> kDescriptions = {{{"ARROZ"}}, {{"FEIJAO"}}};

class ErrorsE2e : public e2e::ProgramTest {
 protected:
  void Items(const std::vector<FieldSpec>& fields = kItemFields,
             const std::vector<RecordSpec>& records = kDescriptions,
             const TableOptions& options = {}) {
    MakeTable(dir_, "m206", fields, records, options);
  }
  void Prices(const std::vector<FieldSpec>& fields = kPriceFields,
              const std::vector<RecordSpec>& records = kDescriptions) {
    MakeTable(dir_, "qvt_precos", fields, records);
  }

  void Start(const std::vector<std::string>& args = {}, bool survive_hangup = false) {
    StartProgram({.args = args, .survive_hangup = survive_hangup});
  }

  // Waits until a box shows `text` on one of its rows; its buttons are then
  // on the row of its bottom frame less one.
  ::testing::AssertionResult WaitForBox(const std::string& text) {
    bool seen = session_->WaitFor([&](const Lines& rows) {
      for (const std::string& r : rows)
        if (r.find(text) != std::string::npos && r.find("\u2502") != std::string::npos) return true;
      return false;
    });
    if (seen) return ::testing::AssertionSuccess();
    std::string screen;
    for (const std::string& r : session_->Capture()) screen += r + "\n";
    return ::testing::AssertionFailure() << "no box with \"" << text << "\":\n" << screen;
  }
  // The row holding the buttons of the box on the screen now.
  std::string ButtonRow() {
    Lines rows = session_->Capture();
    for (size_t i = 1; i < rows.size(); ++i)
      if (rows[i].find("\u2514") != std::string::npos) return rows[i - 1];
    return "";
  }
  int Exit() {
    std::optional<int> code = session_->WaitForExit();
    return code ? *code : -1;
  }
  Lines Screen() { return session_->Capture(); }
  std::string Row(int r) {
    Lines rows = Screen();
    return r < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(r)] : "";
  }
  // The console lines of the quit path start on the row below the start message.
  void ExpectConsoleLines(const Lines& want) {
    ASSERT_TRUE(
        session_->WaitForText(11 + static_cast<int>(want.size()) - 1, want.back().substr(0, 12)));
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(Row(11 + static_cast<int>(i)), RightTrimmed(want[i]));
  }
  bool Exists(const std::string& name) { return fs::exists(dir_ / name); }
};

// Case 1: the item master is missing.
TEST_F(ErrorsE2e, MissingItemMasterBoxAndQuit) {
  Prices();
  Start();
  ASSERT_TRUE(WaitForBox("Open error: m206.dbf"));
  const std::string side = "\u2502";
  Lines rows = Screen();
  ASSERT_GE(rows.size(), 15u);
  EXPECT_EQ(rows[9], std::string(11, ' ') + "\u250c" + Repeat("\u2500", 55) + "\u2510");
  EXPECT_EQ(rows[10], "          E" + side +
                          " Error DBFNTX/1001  Open error: m206.dbf Arguments: () " + side);
  EXPECT_EQ(rows[11], std::string(11, ' ') + side + std::string(21, ' ') + "(DOS Error 2)" +
                          std::string(21, ' ') + side);
  EXPECT_EQ(rows[12], std::string(11, ' ') + side + std::string(55, ' ') + side);
  EXPECT_EQ(rows[13], std::string(11, ' ') + side + std::string(15, ' ') +
                          "Quit    Retry    Default" + std::string(16, ' ') + side);
  EXPECT_EQ(rows[14], std::string(11, ' ') + "\u2514" + Repeat("\u2500", 55) + "\u2518");
  e2e::StyledScreen cells = session_->CaptureStyled();
  EXPECT_EQ(e2e::ConsoleColour(cells[9][11]), 0x4F);
  EXPECT_EQ(e2e::ConsoleColour(cells[10][40]), 0x4F);
  for (int c = 26; c <= 31; ++c) EXPECT_EQ(e2e::ConsoleColour(cells[13][c]), 0x1F) << c;
  EXPECT_EQ(e2e::ConsoleColour(cells[13][34]), 0x4F);

  session_->SendKeys({"Enter"});
  EXPECT_EQ(Exit(), 1);
  ExpectConsoleLines(
      {"Error DBFNTX/1001  Open error: m206.dbf Arguments: () (DOS Error 2)", "",
       "Error at ...: DBUSEAREA(0) in Module:", "Called from : MAIN(33) in Module: check.cpp"});

  // The report, line by line; date, time and the machine's counts masked.
  Lines got = CrLfLines(ReadFile(dir_ / "error.log"));
  ASSERT_GT(got.size(), 100u);
  struct utsname u {};
  ::uname(&u);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  Lines want = {
      std::string(29, '-') + " Velmoran Error Log " + std::string(30, '-'),
      "",
      "<date>",
      "<time>",
      "",
      "Application name...: " + fs::canonical(PRICECHECK_BINARY).string(),
      "Workstation name...: " + std::string(host).substr(0, 15),
      "<memory>",
      "Current disk.......: /",
      "Current directory..: " + fs::canonical(dir_).string().substr(1),
      "<free>",
      "",
      std::string("Operating system...: ") + u.sysname + " " + u.release + " " + u.machine,
      "Velmoran version...: Velmoran 1.0 for Linux (pricecheck)",
      "<built>",
      "<compiler>",
      "Multi Threading....: NO",
      "VM Optimization....: 2",
      "",
      "Current Area ......:1",
      "",
      std::string(26, '-') + " Environmental Information " + std::string(26, '-'),
      "",
  };
  const std::regex masks[] = {
      std::regex(R"(Date\.{15}: \d\d/\d\d/\d{4})"),
      std::regex(R"(Time\.{15}: \d\d:\d\d:\d\d)"),
      std::regex(R"(Available memory\.{3}: \d+)"),
      std::regex(R"(Free disk space\.{4}: \d+)"),
      std::regex(R"(Velmoran built on\.\.: [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d)"),
      std::regex(R"(C/C\+\+ compiler\.{5}: .+)"),
  };
  const char* mask_names[] = {"<date>", "<time>", "<memory>", "<free>", "<built>", "<compiler>"};
  for (size_t i = 0; i < want.size(); ++i) {
    bool masked = false;
    for (size_t m = 0; m < 6; ++m) {
      if (want[i] != mask_names[m]) continue;
      EXPECT_TRUE(std::regex_match(got[i], masks[m])) << "line " << i + 1 << ": " << got[i];
      masked = true;
    }
    if (!masked) {
      EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    }
  }
  // Seventy settings lines, then the rest.
  EXPECT_EQ(got[23], "SET ALTERNATE......: OFF");
  EXPECT_EQ(got[33], "SET CENTURY........: ON");
  EXPECT_EQ(got[39], "SET DATE FORMAT....: DD/MM/YYYY");
  EXPECT_EQ(got[45], "SET DELETED........: ON");
  EXPECT_EQ(got[92], "SET WRAP...........: ON");
  Lines tail = {
      "",
      std::string(27, '-') + "Detailed Work Area Items" + std::string(28, '-'),
      "",
      "",
      std::string(20, '-') + " Internal Error Handling Information  " + std::string(21, '-'),
      "",
      "Subsystem Call ....: DBFNTX",
      "System Code .......: 1001",
      "Default Status ....: .T.",
      "Description .......: Open error",
      "Operation .........: ",
      "Arguments .........: ",
      "Involved File .....: m206.dbf",
      "Dos Error Code ....: 2",
      "",
      " Trace Through:",
      "----------------",
      "DBUSEAREA             :       0 in Module: ",
      "MAIN                  :      33 in Module: check.cpp",
      "",
      "",
      std::string(30, '#') + " Video Screen Dump " + std::string(30, '#'),
      "",
      "+" + std::string(80, '-') + "+",
  };
  for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(got[93 + i], tail[i]) << "line " << 94 + i;
  // The dump: the screen as the handler left it, the same as the pane shows.
  ASSERT_EQ(got.size(), 93 + tail.size() + 25 + 3);
  Lines shown = Screen();
  for (int r = 0; r < 25; ++r) {
    const std::string& line = got[93 + tail.size() + static_cast<size_t>(r)];
    ASSERT_EQ(line.size(), 82u);
    std::string pane = r < static_cast<int>(shown.size()) ? shown[static_cast<size_t>(r)] : "";
    EXPECT_EQ(RightTrimmed(line.substr(1, 80)), pane) << "row " << r;
  }
  EXPECT_EQ(got[got.size() - 3], "+" + std::string(80, '-') + "+");
  EXPECT_EQ(got[got.size() - 1], "");
}

// Terminals whose terminfo entry has no colours: the box's buttons differ
// only in their colours, so the selected one shows in reverse video, and it
// moves with the selection. Enter chooses what is shown selected.
TEST_F(ErrorsE2e, TheSelectedButtonShowsOnTerminalsWithoutColours) {
  Prices();
  struct Button {
    const char* label;
    int first, last;  // the columns of its blanks and label
  };
  const Button kButtons[] = {{"Quit", 26, 31}, {"Retry", 34, 40}, {"Default", 43, 51}};
  for (const char* term : {"vt100", "vt220"}) {
    SCOPED_TRACE(term);
    StartProgram({.before = "TERM=" + std::string(term) + " "});
    ASSERT_TRUE(WaitForBox("Open error: m206.dbf"));
    // Each Tab selects the next button; after Default, Quit again.
    for (int selected = 0; selected < 4; ++selected) {
      SCOPED_TRACE("selected " + std::to_string(selected));
      if (selected > 0) session_->SendKeys({"Tab"});
      const Button& want = kButtons[selected % 3];
      ASSERT_TRUE(session_->WaitFor([&](const Lines&) {
        e2e::StyledScreen cells = session_->CaptureStyled();
        return cells.size() > 13 && cells[13][static_cast<size_t>(want.first) + 1].reverse;
      })) << want.label << " never showed selected";
      e2e::StyledScreen cells = session_->CaptureStyled();
      ASSERT_GE(cells.size(), 15u);
      // No colours reach the terminal: the box is bold, not coloured.
      EXPECT_EQ(cells[10][40].fg, -1);
      EXPECT_EQ(cells[10][40].bg, -1);
      EXPECT_TRUE(cells[10][40].bold);
      EXPECT_FALSE(cells[10][40].reverse);
      for (const Button& b : kButtons) {
        for (int c = b.first; c <= b.last; ++c)
          EXPECT_EQ(cells[13][static_cast<size_t>(c)].reverse, &b == &want)
              << b.label << " at column " << c;
      }
    }
    // Retry selected: Enter retries, and the box comes back with Quit
    // selected, shown as such; "q" quits.
    session_->SendKeys({"Tab", "Enter"});
    ASSERT_TRUE(session_->WaitFor([&](const Lines&) {
      e2e::StyledScreen cells = session_->CaptureStyled();
      return cells.size() > 13 && cells[13][27].reverse && !cells[13][35].reverse;
    }));
    session_->SendLiteral("q");
    EXPECT_EQ(Exit(), 1);
    session_.reset();
    fs::remove(dir_ / "error.log");
  }
}

TEST_F(ErrorsE2e, MissingItemMasterClickRetryOnceItIsThere) {
  Prices();
  Start();
  ASSERT_TRUE(WaitForBox("Open error: m206.dbf"));
  Items();
  // A left click on the label of Retry (row 13, columns 35 to 39; the mouse
  // report counts from 1).
  // Press and release in one write, so that the release cannot reach the
  // terminal after the run has ended and be echoed there.
  session_->SendLiteral("\x1b[<0;37;14M\x1b[<0;37;14m");
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Row(18), "          Final ...   Achou.:      2  Nao Achou.:      0");
  EXPECT_FALSE(Exists("error.log"));
}

// Default, Default, then the alias "it" is missing: Retry shows the same box;
// Quit ends the run.
TEST_F(ErrorsE2e, MissingItemMasterDefaultThroughToTheAliasBox) {
  Prices();
  Start();
  ASSERT_TRUE(WaitForBox("Open error: m206.dbf"));
  session_->SendKeys({"d"});
  ASSERT_TRUE(WaitForBox("Error DBCMD/2001  Workarea not in use: ORDCREATE"));
  EXPECT_EQ(RightTrimmed(ButtonRow()).find("Retry"), std::string::npos);
  EXPECT_NE(ButtonRow().find("Quit    Default"), std::string::npos);
  session_->SendKeys({"d"});
  ASSERT_TRUE(WaitForBox("Error BASE/1002  Alias does not exist: it Arguments: ()"));
  // The box spans columns 9 to 69 on rows 10 to 14.
  EXPECT_EQ(Row(13).find("\u2502"), 9u);
  EXPECT_EQ(
      Row(13).rfind(std::string(9, ' ') + "\u2502" + std::string(23, ' ') + "Quit    Retry", 0), 0u)
      << Row(13);
  session_->SendKeys({"r"});
  // The same box comes back (Retry looks the alias up again): answer Quit.
  ASSERT_TRUE(WaitForBox("Alias does not exist: it"));
  session_->SendKeys({"q"});
  EXPECT_EQ(Exit(), 1);
  ExpectConsoleLines(
      {"Error BASE/1002  Alias does not exist: it Arguments: ()", "",
       "Error at ...: DBSELECTAREA(0) in Module:", "Called from : MAIN(52) in Module: check.cpp"});
}

TEST_F(ErrorsE2e, MissingItemMasterDefaultsWithAnEmptyPriceTable) {
  Prices(kPriceFields, {});
  Start();
  ASSERT_TRUE(WaitForBox("Open error: m206.dbf"));
  session_->SendKeys({"d"});
  ASSERT_TRUE(WaitForBox("Workarea not in use: ORDCREATE"));
  session_->SendKeys({"d"});
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Row(18), "          Final ...   Achou.:      0  Nao Achou.:      0");
}

// Case 2: the item master is held by another program: no box for the open.
TEST_F(ErrorsE2e, ItemMasterHeldElsewhereIsSilent) {
  Items();
  Prices();
  HeldLock lock(dir_ / "m206.dbf");
  Start();
  ASSERT_TRUE(WaitForBox("Workarea not in use: ORDCREATE"));
  session_->SendKeys({"Enter"});
  EXPECT_EQ(Exit(), 1);
}

// Case 3: the price table is missing: the three-line box.
TEST_F(ErrorsE2e, MissingPriceTable) {
  Items();
  Start();
  ASSERT_TRUE(WaitForBox("Open error: qvt_precos.dbf Arguments:"));
  Lines rows = Screen();
  const std::string side = "\u2502";
  EXPECT_EQ(rows[9], std::string(10, ' ') + "\u250c" + Repeat("\u2500", 58) + "\u2510");
  EXPECT_EQ(rows[10], "          " + side +
                          " Error DBFNTX/1001  Open error: qvt_precos.dbf Arguments: " + side);
  EXPECT_EQ(rows[11], std::string(10, ' ') + side + std::string(28, ' ') + "()" +
                          std::string(28, ' ') + side);
  EXPECT_EQ(rows[12].rfind(std::string(10, ' ') + side + std::string(23, ' ') + "(DOS Error 2)", 0),
            0u)
      << rows[12];
  EXPECT_NE(rows[14].find("Quit    Retry    Default"), std::string::npos);
  session_->SendKeys({"d"});
  ASSERT_TRUE(WaitForBox("Error BASE/1002  Alias does not exist: pr Arguments: ()"));
  session_->SendKeys({"Enter"});
  EXPECT_EQ(Exit(), 1);
  ExpectConsoleLines(
      {"Error BASE/1002  Alias does not exist: pr Arguments: ()", "",
       "Error at ...: DBSELECTAREA(0) in Module:", "Called from : MAIN(43) in Module: check.cpp"});
}

// Case 4: the price table may not be written: no box for the open.
TEST_F(ErrorsE2e, ReadOnlyPriceTableIsSilent) {
  Items();
  Prices();
  ::chmod((dir_ / "qvt_precos.dbf").c_str(), 0444);
  Start();
  ASSERT_TRUE(WaitForBox("Alias does not exist: pr"));
  session_->SendKeys({"Enter"});
  EXPECT_EQ(Exit(), 1);
}

// Case 5: the index cannot be created; Default makes every seek fail.
TEST_F(ErrorsE2e, IndexCannotBeCreated) {
  Items();
  Prices();
  std::ofstream(dir_ / "m206.ntx") << "old";
  ::chmod((dir_ / "m206.ntx").c_str(), 0444);
  Start();
  ASSERT_TRUE(WaitForBox("Error DBFNTX/1006  Create error: m206.ntx Arguments: ()"));
  EXPECT_TRUE(WaitForBox("(DOS Error 5)"));
  session_->SendKeys({"d"});
  for (const char* description : {"ARROZ", "FEIJAO"}) {
    ASSERT_TRUE(WaitForBox("Error DBFNTX/1201  Workarea not indexed Arguments: ()"));
    EXPECT_NE(ButtonRow().find("Quit    Default"), std::string::npos);
    session_->SendKeys({"d"});
    ASSERT_TRUE(session_->WaitForText(12, std::string("nao achou \"") + description));
    session_->SendKeys({"Enter"});
  }
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Row(18), "          Final ...   Achou.:      0  Nao Achou.:      2");
  EXPECT_EQ(ReadFile(dir_ / "m206.ntx"), "old");
}

// Case 6: the key field is missing: the key block raises.
TEST_F(ErrorsE2e, KeyFieldMissing) {
  Items({{"OTHER", 'C', 40}});
  Prices();
  Start();
  ASSERT_TRUE(WaitForBox("Error BASE/1003  Variable does not exist: C030 Arguments:"));
  EXPECT_NE(ButtonRow().find("Quit    Retry"), std::string::npos);
  EXPECT_EQ(ButtonRow().find("Default"), std::string::npos);
  session_->SendKeys({"r"});
  ASSERT_TRUE(WaitForBox("Variable does not exist: C030"));
  session_->SendKeys({"q"});
  EXPECT_EQ(Exit(), 1);
  Lines rows = Screen();
  EXPECT_EQ(rows[13], "Error at ...: (b)MAIN(34) in Module: check.cpp");
  EXPECT_EQ(rows[14], "Called from : ORDCREATE(0) in Module:");
  EXPECT_EQ(rows[15].rfind("Called from : DBCREATEINDEX(", 0), 0u) << rows[15];
  EXPECT_EQ(rows[16], "Called from : MAIN(34) in Module: check.cpp");
}

// Case 7: the description field is missing: MAIN itself raises, no caller.
TEST_F(ErrorsE2e, DescriptionFieldMissing) {
  Items();
  Prices({{"OTHER", 'C', 40}});
  Start();
  ASSERT_TRUE(WaitForBox("Error BASE/1003  Variable does not exist: DESCRICAO"));
  session_->SendKeys({"Enter"});
  EXPECT_EQ(Exit(), 1);
  ExpectConsoleLines({"Error BASE/1003  Variable does not exist: DESCRICAO Arguments: ()", "",
                      "Error at ...: MAIN(46) in Module: check.cpp"});
  EXPECT_EQ(Row(14), "");
}

// Case 8: a numeric description: the length test's argument error, Quit only.
TEST_F(ErrorsE2e, NumericDescription) {
  Items();
  Prices({{"DESCRICAO", 'N', 8, 2}}, {{{"12.50"}}});
  Start();
  ASSERT_TRUE(WaitForBox("Error BASE/1111  Argument error: LEN Arguments: ("));
  EXPECT_TRUE(WaitForBox("Type: N Val:    12.50)"));
  EXPECT_EQ(RightTrimmed(ButtonRow()).find("Retry"), std::string::npos);
  session_->SendKeys({"Escape"});
  // The box comes back looking the same: give the lone Esc time to be told
  // from Alt+Enter before the next key.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(WaitForBox("Argument error: LEN"));
  session_->SendKeys({"Enter"});
  EXPECT_EQ(Exit(), 1);
  ExpectConsoleLines(
      {"Error BASE/1111  Argument error: LEN Arguments: ( [ 1] = Type: N Val:    12.50)", "",
       "Error at ...: LEN(0) in Module:", "Called from : MAIN(47) in Module: check.cpp"});
}

// Case 9: a damaged table.
TEST_F(ErrorsE2e, DamagedItemMaster) {
  std::ofstream(dir_ / "m206.dbf", std::ios::binary) << std::string("\x01\x02", 2);
  Prices();
  Start();
  ASSERT_TRUE(WaitForBox("Error DBFNTX/1012  Corruption detected: m206.dbf"));
  session_->SendKeys({"d"});
  ASSERT_TRUE(WaitForBox("Workarea not in use: ORDCREATE"));
  session_->SendKeys({"q"});
  EXPECT_EQ(Exit(), 1);
}

// Case 10: the memo file of a table with memo fields is missing.
TEST_F(ErrorsE2e, MissingMemoFile) {
  TableOptions no_memo;
  no_memo.write_memo = false;
  Items({{"C030", 'C', 40}, {"NOTES", 'M', 10}}, {{{"ARROZ", "x"}}}, no_memo);
  Prices();
  Start();
  ASSERT_TRUE(WaitForBox("Error DBFNTX/1002  Open error: m206.dbt Arguments: ()"));
  EXPECT_TRUE(WaitForBox("(DOS Error 2)"));
  session_->SendKeys({"Enter"});
  EXPECT_EQ(Exit(), 1);
}

// Case 11: under //NOALERT no box: the quit path at once.
TEST_F(ErrorsE2e, NoAlert) {
  Prices();
  Start({"//NOALERT"});
  EXPECT_EQ(Exit(), 1);
  ExpectConsoleLines(
      {"Error DBFNTX/1001  Open error: m206.dbf Arguments: () (DOS Error 2)", "",
       "Error at ...: DBUSEAREA(0) in Module:", "Called from : MAIN(33) in Module: check.cpp"});
  EXPECT_TRUE(Exists("error.log"));
}

// Case 12: the cancel key while the box waits: the box goes, the run ends
// with exit code 0 and no report.
TEST_F(ErrorsE2e, CancelInTheBox) {
  Prices();
  Start();
  ASSERT_TRUE(WaitForBox("Open error: m206.dbf"));
  session_->SendKeys({"M-c"});
  EXPECT_EQ(Exit(), 0);
  Lines rows = Screen();
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  // The cancel lines land at the cursor; the box's restore then gives back
  // the screen under it, over the lines that fell inside its rectangle.
  EXPECT_NE(all.find("MAIN (33)"), std::string::npos) << all;
  EXPECT_EQ(all.find("Quit"), std::string::npos) << all;
  EXPECT_EQ(all.find("Error at"), std::string::npos) << all;
  EXPECT_FALSE(Exists("error.log"));
}

TEST_F(ErrorsE2e, ClosingTheTerminalInTheBox) {
  Prices();
  Start({}, true);
  ASSERT_TRUE(WaitForBox("Open error: m206.dbf"));
  session_->KillPane();
  EXPECT_EQ(Exit(), 0);
  EXPECT_FALSE(Exists("error.log"));
}

}  // namespace
