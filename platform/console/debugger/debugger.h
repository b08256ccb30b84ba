// The interactive debugger: a small full-screen view of where the run stands,
// shown at a line event of the main procedure when Alt+D asked for it, when a
// step ends or when a breakpoint is reached.
//
// It shows the procedure's statements by line number (the current line
// marked, a selection the user moves), the private memory variables with
// their values, the work areas (alias, record number, end-of-file flag,
// controlling order) and a line of keys. It reads its keys straight from the
// terminal (Console::ReadKeyDirect), so the program's key buffer stays as it
// was, and it draws through the console's screen model: the program's screen
// (every cell, the cursor and its style) is saved before the debugger draws
// and put back before the run goes on. It only reads the run: no value, no
// setting and no work area is ever changed by it.
//
// Keys while it shows:
//   S, F8     step: run to the next line event, then show again
//   G, F5, Esc go on: run until a breakpoint or Alt+D
//   B, F9, Space  set or clear a breakpoint on the selected line (only lines
//             the line table marks take one)
//   Up, Down, PgUp, PgDn, Home, End   move the selection
//   Alt+C     cancel the run at the current line (the terminal closing too)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/run/run.h"
#include "platform/run/value.h"

namespace platform::console::debugger {

// One statement line of the listing, in the project's own rendering.
struct SourceLine {
  int line = 0;
  std::string text;
};

// What the debugger shows of one open work area.
struct WorkAreaInfo {
  int number = 0;  // work area number, from 1
  std::string alias;
  int64_t record_number = 0;  // counted from 1; past the last at end of file
  bool eof = false;
  int order = 0;          // controlling order number, 0 when none
  std::string order_key;  // the key text of that order
  bool current = false;   // the current work area
};
// Reads the work areas as they stand; called only while the debugger shows.
using WorkAreaView = std::function<std::vector<WorkAreaInfo>()>;

struct DebuggerOptions {
  // Run at start-up: the first line event lets the run go on unseen. Off,
  // the debugger shows itself at the first line event.
  bool run_at_startup = true;
};

class Debugger : public run::DebugHook {
 public:
  // `listing`: the statements of the module whose lines the debugger shows,
  // ascending by line. The module's name is taken from the line table.
  Debugger(run::Run& run, Console& console, std::vector<SourceLine> listing,
           WorkAreaView work_areas, DebuggerOptions options = {});
  ~Debugger() override;
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  // The entry in its get-entry mode (start step 10): installs this hook on
  // the run. Calling it again changes nothing.
  void Attach();
  // The result of the module's line-table procedure (start step 11): an
  // array of {module name, first line, bitmap} per module, line n marked by
  // bit (n - first) % 8 of byte (n - first) / 8. Module names are kept by
  // their last path component. Elements of another shape are passed over.
  void TakeLineTable(const run::Value& table);

  // The hook.
  void OnEnter(const run::Frame& frame) override;
  void OnLeave(const run::Frame& frame) override;
  void OnLine(const run::Frame& frame, int line) override;
  // The run ends: the hook is removed and everything held is dropped.
  void OnEnd() override;

  // Whether the line table marks `line` of `module` (either path form).
  bool CanBreakAt(const std::string& module, int line) const;
  // Sets a breakpoint when none stands there, else clears it. False (and
  // nothing changes) when the line table does not mark the line.
  bool ToggleBreakpoint(const std::string& module, int line);
  // The breakpoints, by line, of `module`.
  std::set<int> breakpoints(const std::string& module) const;

 private:
  struct Saved;
  enum class Next { kNone, kStep, kGo };

  bool ShouldShow(const run::Frame& frame, int line);
  // Tells the run whether a line needs this hook without a request.
  void UpdateLinesWanted();
  // The loop while the debugger shows: draw, read a key, act.
  void Show(const run::Frame& frame, int line);
  void Draw(const run::Frame& frame, int line, std::vector<WorkAreaInfo> areas);
  Saved SaveProgramScreen() const;
  void RestoreProgramScreen(const Saved& saved);

  run::Run& run_;
  Console& console_;
  std::vector<SourceLine> listing_;
  WorkAreaView work_areas_;
  DebuggerOptions options_;

  bool attached_ = false;
  bool ended_ = false;
  bool first_line_seen_ = false;
  bool stepping_ = false;       // a step runs: show at the next line event
  bool terminal_gone_ = false;  // the terminal closed: never show again
  // Per module (last path component): the first line and the bitmap.
  struct LineMap {
    int first = 0;
    std::string bitmap;
  };
  std::map<std::string, LineMap> lines_;
  std::map<std::string, std::set<int>> breakpoints_;
  std::vector<run::Frame> procedures_;  // entered and not yet left

  // While it shows.
  size_t selected_ = 0;  // index into listing_
  size_t top_ = 0;       // first listing index on the screen
  std::string message_;  // shown on the key line until the next key
};

}  // namespace platform::console::debugger
