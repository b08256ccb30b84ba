/*
 * Checks BuildReport line by line against complete expected reports. The fixture builds a run, an
 * error system and settings, then applies fixed settings, so the settings section always equals
 * kSettingsLines. Inputs and MissingItemMaster supply fixed values, and Build passes in a chosen
 * free-space answer. HeadLines and Append assemble the expected lines. Each test either compares
 * every line or checks single lines by zero-based index.
 */
#include "platform/errors/report.h"

#include <gtest/gtest.h>

#include "platform/errors/error_text.h"
#include "platform/settings/settings.h"
#include "src/module_name.h"

namespace platform::errors {
namespace {

using run::Value;
using Lines = std::vector<std::string>;

// The settings as the check's main procedure leaves them.
void ApplyMainSettings(settings::Settings& s) {
  // The ids and values go to Settings as they stand. kSettingsLines was written for exactly this
  // state, so changing any of them changes that expectation.
  s.Set(17, Value::String("ON"));
  s.Set(11, Value::String("ON"));
  s.Set(35, Value::String("ON"));
  s.Set(31, Value::String("ON"));
  s.Set(28, Value::String("ON"));
  s.Set(32, Value::String("OFF"));
  s.Set(26, Value::String("OFF"));
  s.Set(1, Value::String("OFF"));
  s.Set(20, Value::String("SCREEN"));
  s.Set(23, Value::String("OFF"));
  s.Set(27, Value::String("OFF"));
  s.Set(3, Value::Integer(5));
  s.Set(4, Value::String("dd/mm/yy"));
  Value on = Value::String("ON");
  // Century goes through SetCentury with one "ON" argument rather than through Set. The expected
  // lines show CENTURY as ON and the date format as DD/MM/YYYY.
  s.SetCentury(std::span<const Value>(&on, 1));
  s.Set(33, Value::String("OFF"));
}

// Lines 24 to 93 after the main procedure's settings, written out from the
// report's settings table (no console: the cursor shape is the setting's own).
const Lines kSettingsLines = {
    "SET ALTERNATE......: OFF",
    "SET ALTFILE........: ",
    "SET AUTOPEN........: ON",
    "SET AUTORDER.......: 0",
    "SET AUTOSHARE......: 0",
    "SET BACKGROUNDTASKS: OFF",
    "SET BACKGROUNDTICK.: 1000",
    "SET BELL...........: OFF",
    "SET BLINK..........: .T.",
    "SET CANCEL.........: ON",
    "SET CENTURY........: ON",
    "SET COLOR..........: W/N,N/W,N/N,N/N,N/W",
    "SET CONFIRM........: OFF",
    "SET CONSOLE........: ON",
    "SET COUNT..........: ",
    "SET CURSOR.........: 1",
    "SET DATE FORMAT....: DD/MM/YYYY",
    "SET DBFLOCKSCHEME..: 0",
    "SET DEBUG..........: ON",
    "SET DECIMALS.......: 5",
    "SET DEFAULT........: ",
    "SET DEFEXTENSIONS..: ON",
    "SET DELETED........: ON",
    "SET DELIMCHARS.....: ::",
    "SET DELIMETERS.....: OFF",
    "SET DEVICE.........: SCREEN",
    "SET DIRCASE........: 0",
    "SET DIRSEPARATOR...: \\",
    "SET EOL............: 13",
    "SET EPOCH..........: 1900",
    "SET ERRORLOG.......: ERROR.LOG,.F.",
    "SET ERRORLOOP......: 8",
    "SET ESCAPE.........: ON",
    "SET EVENTMASK......: 128",
    "SET EXACT..........: OFF",
    "SET EXCLUSIVE......: ON",
    "SET EXIT...........: OFF",
    "SET EXTRA..........: OFF",
    "SET EXTRAFILE......: ",
    "SET FILECASE.......: 0",
    "SET FIXED..........: OFF",
    "SET FORCEOPT.......: OFF",
    "SET HARDCOMMIT.....: ON",
    "SET IDLEREPEAT.....: ON",
    "SET INSERT.........: OFF",
    "SET INTENSITY......: ON",
    "SET LANGUAGE.......: EN",
    "SET MARGIN.........: 0",
    "SET MBLOCKSIZE.....: 0",
    "SET MCENTER........: OFF",
    "SET MESSAGE........: 0",
    "SET MFILEEXT.......: ",
    "SET OPTIMIZE.......: ON",
    "SET OUTPUTSAFETY...: ON",
    "SET PATH...........: ",
    "SET PRINTER........: OFF",
    "SET PRINTERJOB.....: ",
    "SET PRINTFILE......: PRN",
    "SET SCOREBOARD.....: OFF",
    "SET SCROLLBREAK....: ON",
    "SET SOFTSEEK.......: OFF",
    "SET STRICTREAD.....: OFF",
    "SET TRACE..........: ON",
    "SET TRACEFILE......: TRACE.LOG",
    "SET TRACESTACK.....: 2",
    "SET TRIMFILENAME...: .F.",
    "SET TYPEAHEAD......: 50",
    "SET UNIQUE.........: OFF",
    "SET VIDEOMODE......: 0",
    "SET WRAP...........: ON",
};

class ReportTest : public ::testing::Test {
 protected:
  // Applies the settings in the constructor, so every test starts from them.
  ReportTest() : errors_(run_), settings_(errors_) { ApplyMainSettings(settings_); }

  static ReportInputs Inputs() {
    ReportInputs in;
    // Single-digit hour, minute and second exercise the zero padding of the time line.
    in.now = LocalTime{2024, 3, 7, 9, 5, 1};
    in.executable_path = "/opt/check/pricecheck";
    // Longer than kHostNameLength, so the head shows only its first 15 characters.
    in.host_name = "shop-terminal-number-12";
    in.memory_kb = 123456;
    // Both the leading and the trailing slash are trimmed in the directory line.
    in.current_directory = "/home/shop/precos/";
    in.operating_system = "Linux 6.1.0 x86_64";
    in.version = "Velmoran 1.0";
    in.build_date = "Mar  1 2024 10:11:12";
    in.compiler = "GNU C++ 12.2.0";
    return in;
  }

  // The record of a missing item master, raised inside DBUSEAREA.
  static ErrorRecord MissingItemMaster() {
    // procline and the module stay empty, so its trace line shows 0 and no module. kCanDefault
    // makes Default Status .T., and the empty operation and arguments give empty value lines.
    ErrorRecord r;
    r.severity = 2;
    r.subsystem = "DBFNTX";
    r.gencode = 21;
    r.subcode = 1001;
    r.description = "Open error";
    r.filename = "m206.dbf";
    r.oscode = 2;
    r.set_flags(kCanRetry | kCanDefault);
    r.procname = "DBUSEAREA";
    return r;
  }

  // The lambda returns the same captured answer on each call; std::nullopt makes the build stop
  // before the free-space line.
  ReportLines Build(const ReportInputs& in, const ErrorRecord& r,
                    std::optional<uint64_t> free = 987654321) {
    return BuildReport(in, settings_, r, [free] { return free; });
  }

  // Declared in construction order: errors_ takes run_, and settings_ takes errors_. Moving a
  // member above the one it needs would hand over an object not yet built.
  run::Run run_;
  ErrorSystem errors_;
  settings::Settings settings_;
};

// The head of the report, lines 1 to 23, for Inputs() with 987654321 bytes free.
Lines HeadLines(const std::string& current_area) {
  // Banners here are 79 wide: 29 dashes, the 20-character title, then 30 dashes.
  return {
      std::string(29, '-') + " Velmoran Error Log " + std::string(30, '-'),
      "",
      "Date...............: 07/03/2024",
      "Time...............: 09:05:01",
      "",
      "Application name...: /opt/check/pricecheck",
      "Workstation name...: shop-terminal-n",
      "Available memory...: 123456",
      "Current disk.......: /",
      "Current directory..: home/shop/precos",
      "Free disk space....: 987654321",
      "",
      "Operating system...: Linux 6.1.0 x86_64",
      "Velmoran version...: Velmoran 1.0",
      "Velmoran built on..: Mar  1 2024 10:11:12",
      "C/C++ compiler.....: GNU C++ 12.2.0",
      "Multi Threading....: NO",
      "VM Optimization....: 2",
      "",
      "Current Area ......:" + current_area,
      "",
      std::string(26, '-') + " Environmental Information " + std::string(26, '-'),
      "",
  };
}

// Adds all of more to the end of to, in order.
void Append(Lines& to, const Lines& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST_F(ReportTest, MissingItemMasterWithTheScreen) {
  ReportInputs in = Inputs();
  // MAXCOL 79 and MAXROW 24 give 25 rows of 80 cells, so the screen string is 2000 bytes.
  in.max_col = 79;
  in.max_row = 24;
  in.screen = std::string(80 * 25, ' ');
  // Offset 10*80+10 = 810 puts the text on row 10 at column 10, as the expected row below shows.
  in.screen.replace(10 * 80 + 10, 25, "Espere, Indexando m206...");
  // Offset 24*80+79 is the last cell of the last row.
  in.screen[24 * 80 + 79] = '\xB3';  // bytes are dumped as held
  // One caller adds a second trace line after the record's own.
  in.callers = {run::Frame{"MAIN", 33, check::kModuleName}};

  Lines want = HeadLines("1");
  Append(want, kSettingsLines);
  // No areas are in use, so blank lines follow the work-area heading directly. With a screen the
  // headings are banners 79 wide: 27 + 24 + 28 and 20 + 38 + 21.
  Append(want,
         {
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
             "MAIN                  :      33 in Module: " + std::string(check::kModuleName),
             "",
             "",
             std::string(30, '#') + " Video Screen Dump " + std::string(30, '#'),
             "",
             "+" + std::string(80, '-') + "+",
         });
  // The expected dump, rebuilt row by row from the same two changes.
  for (int row = 0; row < 25; ++row) {
    std::string cells(80, ' ');
    if (row == 10) cells.replace(10, 25, "Espere, Indexando m206...");
    if (row == 24) cells[79] = '\xB3';
    want.push_back("|" + cells + "|");
  }
  Append(want, {"+" + std::string(80, '-') + "+", "", ""});

  ReportLines got = Build(in, MissingItemMaster());
  EXPECT_TRUE(got.complete);
  // The size check stops the test before indexing past either list; the messages number lines from
  // 1.
  ASSERT_EQ(got.lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got.lines[i], want[i]) << "line " << i + 1;
}

TEST_F(ReportTest, WorkAreaBlocksWithoutTheScreen) {
  ReportInputs in = Inputs();
  in.current_area = 2;
  // Area 1 has order 1 and key "c030", which shows upper-cased. Area 2 has no order, so its key
  // line is empty.
  in.areas = {WorkAreaInfo{1, "IT", 1, "", "", 1, "c030"}, WorkAreaInfo{2, "PR", 3, "", "", 0, ""}};
  in.callers = {run::Frame{"MAIN", 47, check::kModuleName}};
  // A record without kCanDefault gives Default Status .F., and its one-element argument array
  // gives the formatted Arguments line.
  ErrorRecord r;
  r.severity = 2;
  r.subsystem = "BASE";
  r.gencode = 1;
  r.subcode = 1111;
  r.description = "Argument error";
  r.operation = "LEN";
  r.args = Value::MakeArray({Value::Integer(5)});
  r.procname = "LEN";

  Lines want = HeadLines("2");
  Append(want, kSettingsLines);
  // max_col stays 0, so the headings are plain with a trailing blank, and the not-available notice
  // replaces the dump.
  Append(want, {
                   "",
                   "Detailed Work Area Items ",
                   "",
                   "Work Area No ......: 1",
                   "Alias .............: IT",
                   "Current Recno .....: 1",
                   "Current Filter ....: ",
                   "Relation Exp. .....: ",
                   "Index Order .......: 1",
                   "Active Key ........: C030",
                   "",
                   "Work Area No ......: 2",
                   "Alias .............: PR",
                   "Current Recno .....: 3",
                   "Current Filter ....: ",
                   "Relation Exp. .....: ",
                   "Index Order .......: 0",
                   "Active Key ........: ",
                   "",
                   "",
                   " Internal Error Handling Information  ",
                   "",
                   "Subsystem Call ....: BASE",
                   "System Code .......: 1111",
                   "Default Status ....: .F.",
                   "Description .......: Argument error",
                   "Operation .........: LEN",
                   "Arguments .........:  [ 1] = Type: N Val:          5",
                   "Involved File .....: ",
                   "Dos Error Code ....: 0",
                   "",
                   " Trace Through:",
                   "----------------",
                   "LEN                   :       0 in Module: ",
                   "MAIN                  :      47 in Module: " + std::string(check::kModuleName),
                   "",
                   "",
                   " Video Screen Dump not available",
               });
  ReportLines got = Build(in, r);
  ASSERT_EQ(got.lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got.lines[i], want[i]) << "line " << i + 1;
}

TEST_F(ReportTest, EnvironmentRules) {
  ReportInputs in = Inputs();
  // 16777216 KB is above kMaxMemoryKb, so it shows as 4194303.
  in.memory_kb = 16u * 1024 * 1024;  // 16 GB: more than 32 bits of bytes count
  in.current_directory = "/";
  in.host_name = "";
  // 301 characters, cut to 255: the slash and 254 letters.
  in.executable_path = "/" + std::string(300, 'p');
  Lines got = Build(in, MissingItemMaster()).lines;
  EXPECT_EQ(got[5], "Application name...: /" + std::string(254, 'p'));
  EXPECT_EQ(got[6], "Workstation name...: ");
  EXPECT_EQ(got[7], "Available memory...: 4194303");
  EXPECT_EQ(got[9], "Current directory..: ");
  EXPECT_EQ(ReportDirectory("\\dados\\precos\\"), "dados\\precos");
  // Only one separator is trimmed at each end, which leaves the inner slash.
  EXPECT_EQ(ReportDirectory("//srv/"), "/srv");
}

TEST_F(ReportTest, FreeSpaceFailureEndsBeforeLineEleven) {
  // With no free-space answer only the first ten head lines come back, and complete is false.
  ReportLines got = Build(Inputs(), MissingItemMaster(), std::nullopt);
  EXPECT_FALSE(got.complete);
  Lines head = HeadLines("1");
  EXPECT_EQ(got.lines, Lines(head.begin(), head.begin() + 10));
}

TEST_F(ReportTest, LargeScreenDump) {
  ReportInputs in = Inputs();
  // MAXCOL 119 and MAXROW 299 give 300 rows of 120 cells, and banners 119 wide: 50 + 19 + 50.
  in.max_col = 119;
  in.max_row = 299;
  in.screen = std::string(120 * 300, 'x');
  Lines got = Build(in, MissingItemMaster()).lines;
  // The dump ends the report: banner, empty, frame, 300 rows, frame, two empty.
  ASSERT_GT(got.size(), 306u);
  // The last 306 lines are the dump: 1 banner, 1 empty line, 2 frames, 300 rows and 2 empty lines.
  const size_t banner = got.size() - 306;
  EXPECT_EQ(got[banner], std::string(50, '#') + " Video Screen Dump " + std::string(50, '#'));
  // Every frame and row line from banner+2 up to the last two lines is 122 characters: 120 cells
  // and two edges.
  for (size_t i = banner + 2; i < got.size() - 2; ++i) EXPECT_EQ(got[i].size(), 122u) << i;
  EXPECT_EQ(got[banner + 3], "|" + std::string(120, 'x') + "|");
}

}  // namespace
}  // namespace platform::errors
