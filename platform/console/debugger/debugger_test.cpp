#include "platform/console/debugger/debugger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/console/testing/fake_terminal.h"
#include "platform/errors/error_record.h"
#include "platform/settings/settings.h"
#include "src/module_name.h"

namespace platform::console::debugger {
namespace {

using console::testing::FakeErrorOutput;
using console::testing::FakeTerminal;
using run::Value;

// Lines of the listing; line 7 is listed but the line table does not mark it.
const std::vector<SourceLine> kListing = {{5, "PROCEDURE MAIN"},
                                          {7, "// not a statement"},
                                          {45, "DO WHILE .NOT. EOF ()"},
                                          {56, "W_ACHOU++"},
                                          {60, "INKEY (0)"},
                                          {61, "W_NAO_ACHOU++"},
                                          {66, "DBSELECTAREA (\"pr\")"},
                                          {72, "RETURN"}};

Value LineTable(const std::string& module, std::vector<int> lines) {
  std::string bitmap(10, '\0');
  for (int n : lines) bitmap[static_cast<size_t>(n / 8)] |= static_cast<char>(1 << (n % 8));
  return Value::MakeArray(
      {Value::MakeArray({Value::String(module), Value::Integer(0), Value::String(bitmap)})});
}

// A fake terminal that keeps every screen it shows while input is read:
// what the user sees when a key is read, each distinct screen once.
class WatchedTerminal : public FakeTerminal {
 public:
  explicit WatchedTerminal(Size size) : FakeTerminal(size), rows_(size.rows), cols_(size.cols) {}
  ReadStatus Read(std::vector<TimedBytes>& input, int timeout_ms) override {
    Look();
    return FakeTerminal::Read(input, timeout_ms);
  }
  // Keeps the screen shown now when it differs from the last one kept.
  void Look() {
    std::vector<std::string> now;
    std::string colours;
    for (int r = 0; r < rows_; ++r) {
      now.push_back(shown().Row(r));
      for (int c = 0; c < cols_; ++c) colours += static_cast<char>(shown().ColourAt(r, c));
    }
    if (screens.empty() || screens.back() != now || colours_ != colours) {
      screens.push_back(std::move(now));
      colours_ = std::move(colours);
    }
  }
  std::vector<std::vector<std::string>> screens;  // text rows

 private:
  int rows_;
  int cols_;
  std::string colours_;  // of the last screen kept
};

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A run with the console on a fake terminal, the debugger attached and MAIN
// entered.
struct Harness {
  explicit Harness(Size size = {25, 80}, DebuggerOptions options = {}) {
    auto terminal = std::make_unique<WatchedTerminal>(size);
    term = terminal.get();
    ConsoleDevices devices;
    devices.terminal = std::move(terminal);
    devices.error_output = std::make_unique<FakeErrorOutput>(&error_output, term);
    devices.error_output_on_terminal = true;
    console = std::make_unique<Console>(run, settings, errors, std::move(devices));
    debugger = std::make_unique<Debugger>(
        run, *console, kListing, [this] { return areas; }, options);
    debugger->Attach();
    debugger->TakeLineTable(LineTable("/home/build/src/check.cpp", {5, 45, 56, 60, 61, 66, 72}));
    run.stack().Push(run::Frame{"MAIN", 5, check::kModuleName});
    run.debug_hook()->OnEnter(run.stack().Top());
  }

  // Each key arrives 100 ms after the one before, so that the screen it
  // answers has been read first.
  void TypeKeys(std::vector<std::string> keys) {
    int64_t at = term->now();
    for (const std::string& key : keys) term->Type(key, at += 100);
  }

  // The debugger's screens the user saw, in order.
  std::vector<std::vector<std::string>> DebuggerScreens() const {
    std::vector<std::vector<std::string>> shown;
    for (const auto& screen : term->screens)
      if (!screen.empty() && screen[0].starts_with(" Debugger")) shown.push_back(screen);
    return shown;
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& screen : DebuggerScreens()) titles.push_back(Trim(screen[0]));
    return titles;
  }

  // The program's screen of a miss: a line at row 12 and the cursor after it.
  void DrawProgramScreen() {
    console->PutText(10, 10, 7, "Espere, Indexando m206...");
    console->PutText(12, 10, 79, "nao achou \"PARAFUSO\"");
    console->SetCursor(12, 30);
    console->Update();
  }

  // The line event of MAIN at `line`.
  void At(int line) {
    run.stack().Top().line = line;
    if (run::DebugHook* hook = run.debug_hook()) hook->OnLine(run.stack().Top(), line);
  }

  // Every cell's glyph and colour, and the cursor, as the terminal shows them.
  std::string ShownCells() {
    std::string all;
    for (int r = 0; r < console->rows(); ++r) {
      all += term->shown().Row(r) + "\n";
      for (int c = 0; c < console->cols(); ++c)
        all += static_cast<char>('a' + term->shown().ColourAt(r, c) % 26);
      all += "\n";
    }
    all += std::to_string(term->shown().cursor_row()) + "," +
           std::to_string(term->shown().cursor_col()) +
           (term->shown().cursor_visible() ? " shown" : " hidden");
    return all;
  }

  run::Run run;
  errors::ErrorSystem errors{run};
  settings::Settings settings{errors};
  WatchedTerminal* term = nullptr;
  std::string error_output;
  std::unique_ptr<Console> console;
  std::unique_ptr<Debugger> debugger;
  std::vector<WorkAreaInfo> areas{{1, "IT", 3, false, 1, "c030", true},
                                  {2, "PR", 7, false, 0, "", false}};
};

TEST(Debugger, FirstLineEvent) {
  struct {
    bool run_at_startup;
    bool shows;
  } kCases[] = {{true, false}, {false, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.run_at_startup);
    Harness h({25, 80}, DebuggerOptions{c.run_at_startup});
    h.term->Type(c.shows ? "gq" : "q");
    h.At(5);
    h.At(8);
    EXPECT_EQ(h.Titles().size(), c.shows ? 1u : 0u);
    // The key meant for the program is still there for it.
    EXPECT_EQ(h.console->KeyWait(false, 0, kMaskAll), 'q');
  }
}

TEST(Debugger, ShowsAtTheNextLineAndGivesTheScreenBack) {
  Harness h;
  h.At(5);
  h.DrawProgramScreen();
  h.run.privates().Assign("W_NAO_ACHOU", Value::Integer(2));
  h.run.privates().Assign("WDESCRICAO", Value::String("PARAFUSO"));
  // A key typed ahead for the program, already in the key buffer.
  h.term->Type("k");
  h.console->KeyPoll();
  const std::string program = h.ShownCells();

  h.run.RequestDebugger();
  h.term->Type("g");
  h.At(61);

  ASSERT_EQ(h.DebuggerScreens().size(), 1u);
  const std::vector<std::string> screen = h.DebuggerScreens()[0];
  EXPECT_EQ(Trim(screen[0]), " Debugger   MAIN (61)   check.cpp");
  auto has_row = [&](const std::string& text) {
    for (const std::string& row : screen)
      if (Trim(row) == text) return true;
    return false;
  };
  EXPECT_TRUE(has_row(" >  61  W_NAO_ACHOU++"));
  EXPECT_TRUE(has_row("  W_NAO_ACHOU  N  2"));
  EXPECT_TRUE(has_row("  WDESCRICAO   C  \"PARAFUSO\""));
  EXPECT_TRUE(has_row(" > 1  IT          Recno       3  EOF .F.  Order 1: c030"));
  EXPECT_EQ(screen[24].substr(0, 11), " S/F8 Step ");

  // Every cell, the cursor and its visibility as before; the request taken;
  // values and the program's key untouched.
  EXPECT_EQ(h.ShownCells(), program);
  EXPECT_FALSE(h.run.debug_request());
  EXPECT_FALSE(h.run.stop_pending());
  EXPECT_EQ(h.run.privates().Find("W_NAO_ACHOU")->AsInteger(), 2);
  EXPECT_EQ(h.console->KeyWait(false, 0, kMaskAll), 'k');
  EXPECT_TRUE(h.term->shown().unknown().empty());

  h.At(66);  // going on: nothing shows without a breakpoint or a request
  EXPECT_EQ(h.DebuggerScreens().size(), 1u);
}

TEST(Debugger, StepShowsAtEveryLineUntilGo) {
  Harness h;
  h.At(5);
  h.run.RequestDebugger();
  h.term->Type("s");
  h.At(45);
  h.term->Type("\x1b[19~");  // F8: step
  h.At(56);
  h.term->Type("G");
  h.At(66);
  h.At(45);
  EXPECT_EQ(h.Titles(), (std::vector<std::string>{" Debugger   MAIN (45)   check.cpp",
                                                  " Debugger   MAIN (56)   check.cpp",
                                                  " Debugger   MAIN (66)   check.cpp"}));
}

TEST(Debugger, Breakpoints) {
  Harness h;
  h.At(5);
  h.run.RequestDebugger();
  // At 61: up two lines to 56, set a breakpoint there, up two more to 7,
  // which takes none (the key line says so), then go.
  h.TypeKeys({"\x1b[A", "\x1b[A", "b", "\x1b[A", "\x1b[A", "b", "g"});
  h.At(61);
  EXPECT_EQ(h.debugger->breakpoints(check::kModuleName), std::set<int>{56});
  std::vector<std::vector<std::string>> screens = h.DebuggerScreens();
  // One screen for each key but the last.
  ASSERT_EQ(screens.size(), 7u);
  EXPECT_EQ(Trim(screens[2][4]), "    56  W_ACHOU++");
  EXPECT_EQ(Trim(screens[3][4]), "*   56  W_ACHOU++");
  EXPECT_EQ(Trim(screens[6][24]), " Line 7 takes no breakpoint");

  h.At(66);
  h.At(45);
  EXPECT_EQ(h.Titles().size(), 7u);
  // The breakpoint stops the run at 56; going on leaves it standing.
  h.term->Type("g");
  h.At(56);
  EXPECT_EQ(h.Titles().back(), " Debugger   MAIN (56)   check.cpp");
  EXPECT_EQ(h.debugger->breakpoints(check::kModuleName), std::set<int>{56});
  h.term->Look();  // the program's screen, between the two
  h.term->Type("g");
  h.At(56);
  EXPECT_EQ(h.Titles().size(), 9u);
}

TEST(Debugger, LineTable) {
  Harness h;
  struct {
    const char* module;
    int line;
    bool marked;
  } kCases[] = {
      {check::kModuleName, 5, true},    {check::kModuleName, 7, false},
      {check::kModuleName, 72, true},   {check::kModuleName, 73, false},
      {check::kModuleName, 200, false}, {check::kModuleName, -1, false},
      {"/x/check.cpp", 56, true},       {"other.cpp", 56, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.module << " " << c.line);
    EXPECT_EQ(h.debugger->CanBreakAt(c.module, c.line), c.marked);
    EXPECT_EQ(h.debugger->ToggleBreakpoint(c.module, c.line), c.marked);
    EXPECT_EQ(h.debugger->breakpoints(c.module).count(c.line), c.marked ? 1u : 0u);
    h.debugger->ToggleBreakpoint(c.module, c.line);
    EXPECT_TRUE(h.debugger->breakpoints(c.module).empty());
  }
  // Elements of another shape are passed over.
  h.debugger->TakeLineTable(Value::MakeArray({Value::Integer(1), Value::MakeArray({})}));
  EXPECT_TRUE(h.debugger->CanBreakAt(check::kModuleName, 5));
}

// A cancel key while the debugger waits: the program's screen first, then
// the cancel text naming MAIN at the current line, and the quit request.
TEST(Debugger, Cancel) {
  struct {
    const char* name;
    std::string keys;
    bool close;
  } kCases[] = {{"Alt+C",
                 "\x1b"
                 "c",
                 false},
                {"terminal closed", "", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.At(5);
    h.DrawProgramScreen();
    h.run.RequestDebugger();
    h.term->Type(c.keys);
    if (c.close) h.term->CloseInput();
    h.At(61);
    EXPECT_EQ(h.Titles().size(), 1u);
    EXPECT_EQ(h.error_output, "\r\nCancelled at: MAIN (61)\r\n");
    EXPECT_TRUE(h.run.stop_pending());
    EXPECT_EQ(Trim(h.term->shown().Row(12)), "          nao achou \"PARAFUSO\"");
    EXPECT_EQ(Trim(h.term->shown().Row(13)), "Cancelled at: MAIN (61)");
  }
}

TEST(Debugger, CancelOffTakesAltCAsNoCommand) {
  Harness h;
  h.settings.Set(12, Value::String("OFF"));  // CANCEL
  h.At(5);
  h.run.RequestDebugger();
  h.term->Type(
      "\x1b"
      "c");
  h.term->Type("g", h.term->now() + 1000);
  h.At(61);
  EXPECT_FALSE(h.run.stop_pending());
  EXPECT_EQ(h.error_output, "");
  EXPECT_EQ(h.Titles().size(), 1u);
}

// On a small terminal the debugger shows what fits, draws nothing outside
// it, and the program's screen comes back whole.
TEST(Debugger, SmallTerminals) {
  for (Size size : {Size{1, 1}, Size{2, 8}, Size{4, 20}, Size{9, 30}}) {
    SCOPED_TRACE(::testing::Message() << size.rows << " x " << size.cols);
    Harness h(size);
    h.At(5);
    h.console->PutText(0, 0, 7, "program");
    h.console->Update();
    const std::string program = h.ShownCells();
    h.run.RequestDebugger();
    h.term->Type("\x1b[B\x1b[6~\x1b[5~\x1b[F\x1b[Hg");
    h.At(61);
    if (size.cols >= 9) {
      EXPECT_FALSE(h.Titles().empty());
    }
    EXPECT_EQ(h.ShownCells(), program);
    EXPECT_TRUE(h.term->shown().unknown().empty());
  }
}

TEST(Debugger, EndReleasesTheHook) {
  Harness h;
  h.debugger->ToggleBreakpoint(check::kModuleName, 56);
  h.debugger->OnEnd();
  EXPECT_EQ(h.run.debug_hook(), nullptr);
  EXPECT_TRUE(h.debugger->breakpoints(check::kModuleName).empty());
  h.debugger->OnLine(h.run.stack().Top(), 56);
  EXPECT_TRUE(h.term->screens.empty());
}

}  // namespace
}  // namespace platform::console::debugger
