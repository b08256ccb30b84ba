#include "platform/console/debugger/debugger.h"

#include <algorithm>
#include <utility>

#include "platform/console/debugger/debugger_view.h"
#include "platform/console/key_decoder.h"

namespace platform::console::debugger {

namespace {

// F2 to F10 are -1 to -9.
constexpr int64_t FunctionKey(int n) { return kKeyF10 + (10 - n); }

// How long one read of a key waits before the debugger looks at the screen
// size again.
constexpr int kKeyWaitMs = 200;

std::string LastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsKey(int64_t key, char letter) { return key == letter || key == letter - 'A' + 'a'; }

}  // namespace

// The program's screen while the debugger shows.
struct Debugger::Saved {
  int rows = 0;
  int cols = 0;
  std::string cells;
  std::pair<int, int> cursor;
  int cursor_style = 1;
};

Debugger::Debugger(run::Run& run, Console& console, std::vector<SourceLine> listing,
                   WorkAreaView work_areas, DebuggerOptions options)
    : run_(run),
      console_(console),
      listing_(std::move(listing)),
      work_areas_(std::move(work_areas)),
      options_(options) {}

Debugger::~Debugger() {
  if (run_.debug_hook() == this) run_.set_debug_hook(nullptr);
}

void Debugger::Attach() {
  if (attached_ || ended_) return;
  attached_ = true;
  run_.set_debug_hook(this);
}

void Debugger::TakeLineTable(const run::Value& table) {
  if (!table.is_array()) return;
  for (const run::Value& element : table.array()) {
    if (!element.is_array()) continue;
    const run::Array& parts = element.array();
    if (parts.size() < 3 || !parts[0].is_string() || !parts[1].is_number() || !parts[2].is_string())
      continue;
    int64_t first = parts[1].AsInteger();
    if (first < 0 || first > (int64_t{1} << 30)) continue;
    lines_[LastPathComponent(parts[0].string())] =
        LineMap{static_cast<int>(first), parts[2].string()};
  }
}

bool Debugger::CanBreakAt(const std::string& module, int line) const {
  auto it = lines_.find(LastPathComponent(module));
  if (it == lines_.end() || line < it->second.first) return false;
  size_t offset = static_cast<size_t>(line - it->second.first);
  const std::string& bitmap = it->second.bitmap;
  if (offset / 8 >= bitmap.size()) return false;
  return (static_cast<unsigned char>(bitmap[offset / 8]) >> (offset % 8)) & 1;
}

bool Debugger::ToggleBreakpoint(const std::string& module, int line) {
  if (!CanBreakAt(module, line)) return false;
  std::set<int>& lines = breakpoints_[LastPathComponent(module)];
  if (!lines.erase(line)) lines.insert(line);
  UpdateLinesWanted();
  return true;
}

std::set<int> Debugger::breakpoints(const std::string& module) const {
  auto it = breakpoints_.find(LastPathComponent(module));
  return it == breakpoints_.end() ? std::set<int>() : it->second;
}

void Debugger::OnEnter(const run::Frame& frame) {
  if (!ended_) procedures_.push_back(frame);
}

void Debugger::OnLeave(const run::Frame&) {
  if (ended_ || procedures_.empty()) return;
  procedures_.pop_back();
  // A step off the end of the last procedure has no line event left to stop at.
  if (procedures_.empty()) stepping_ = false;
  UpdateLinesWanted();
}

void Debugger::OnLine(const run::Frame& frame, int line) {
  if (ended_ || run_.stop_pending()) return;
  if (ShouldShow(frame, line)) Show(frame, line);
  UpdateLinesWanted();
}

void Debugger::UpdateLinesWanted() {
  set_lines_wanted(!ended_ && (!first_line_seen_ || stepping_ || !breakpoints_.empty()));
}

void Debugger::OnEnd() {
  if (run_.debug_hook() == this) run_.set_debug_hook(nullptr);
  ended_ = true;
  stepping_ = false;
  lines_.clear();
  breakpoints_.clear();
  procedures_.clear();
  listing_.clear();
  work_areas_ = nullptr;
  UpdateLinesWanted();
}

bool Debugger::ShouldShow(const run::Frame& frame, int line) {
  // The request is taken here whatever happens to it, so that it cannot
  // linger until a later line.
  bool requested = run_.TakeDebugRequest();
  bool first = !std::exchange(first_line_seen_, true);
  // Line events reach here only while something could use them (the first
  // line, a step, a breakpoint) or when the debugger was asked for; without
  // any of these there is nothing to show.
  if (!requested && !first && !stepping_ && breakpoints_.empty()) return false;
  // The null console shows nothing and gives no key to answer with.
  if (terminal_gone_ || !console_.full_screen()) return false;
  if (first && !options_.run_at_startup) return true;
  if (requested || stepping_) return true;
  if (breakpoints_.empty()) return false;
  auto it = breakpoints_.find(LastPathComponent(frame.module));
  return it != breakpoints_.end() && it->second.count(line) > 0;
}

Debugger::Saved Debugger::SaveProgramScreen() const {
  Saved s;
  s.rows = console_.rows();
  s.cols = console_.cols();
  if (s.rows > 0 && s.cols > 0) s.cells = console_.SaveRect(0, 0, s.rows - 1, s.cols - 1);
  s.cursor = console_.cursor();
  s.cursor_style = console_.cursor_style();
  return s;
}

void Debugger::RestoreProgramScreen(const Saved& s) {
  console_.DispBegin();
  // Cells that a smaller screen no longer has are passed over.
  if (!s.cells.empty()) console_.RestoreRect(0, 0, s.rows - 1, s.cols - 1, s.cells);
  console_.SetCursor(s.cursor.first, s.cursor.second);
  console_.set_cursor_style(s.cursor_style);
  console_.DispEnd();
  console_.Update();
}

void Debugger::Draw(const run::Frame& frame, int line, std::vector<WorkAreaInfo> areas) {
  std::set<int> no_breakpoints;
  std::string module = LastPathComponent(frame.module);
  auto bp = breakpoints_.find(module);

  ViewState state;
  state.procedure = frame.name;
  state.line = line;
  state.module = module;
  state.listing = &listing_;
  state.selected = selected_;
  state.top = top_;
  state.breakpoints = bp == breakpoints_.end() ? &no_breakpoints : &bp->second;
  state.variables = &run_.privates().all();
  state.areas = std::move(areas);
  state.message = message_;

  console_.DispBegin();
  for (const Put& p : Render(state, console_.rows(), console_.cols()))
    console_.PutText(p.row, p.col, p.colour, p.text);
  console_.set_cursor_style(0);
  console_.DispEnd();
  console_.Update();
}

void Debugger::Show(const run::Frame& frame, int line) {
  Saved saved = SaveProgramScreen();
  std::string module = LastPathComponent(frame.module);

  std::vector<WorkAreaInfo> areas;
  auto listing_rows = [&] {
    Layout l = MakeLayout(console_.rows(), run_.privates().all().size(), areas.size());
    return static_cast<size_t>(std::max(l.listing_rows, 0));
  };
  // The selection starts on the current line (or the first line after it).
  selected_ = 0;
  while (selected_ + 1 < listing_.size() && listing_[selected_].line < line) ++selected_;
  bool centre = true;
  message_.clear();

  for (;;) {
    int rows = console_.rows();
    int cols = console_.cols();
    areas = work_areas_ ? work_areas_() : std::vector<WorkAreaInfo>();
    top_ = centre ? CentreOn(selected_, listing_.size(), listing_rows())
                  : ScrollTo(top_, selected_, listing_rows());
    centre = false;
    Draw(frame, line, areas);

    int64_t key = 0;
    while (key == 0) {
      key = console_.ReadKeyDirect(kKeyWaitMs);
      if (key == 0 && (console_.rows() != rows || console_.cols() != cols)) break;
    }
    if (key == 0) continue;  // the screen changed size: draw it again
    message_.clear();

    size_t last = listing_.empty() ? 0 : listing_.size() - 1;
    size_t page = std::max<size_t>(listing_rows(), 1);
    if (key == kKeyAltC || key == kKeyCtrlBreak) {
      // The cancel text is written where the program's screen stands.
      RestoreProgramScreen(saved);
      console_.Cancel();
      if (run_.stop_pending()) return;
      if (key == kKeyCtrlBreak) {
        // The terminal is gone and CANCEL is off: nobody can answer any more.
        terminal_gone_ = true;
        stepping_ = false;
        return;
      }
      continue;  // CANCEL is off: Alt+C is an ordinary key here
    } else if (IsKey(key, 'S') || key == FunctionKey(8)) {
      stepping_ = true;
      RestoreProgramScreen(saved);
      return;
    } else if (IsKey(key, 'G') || key == FunctionKey(5) || key == kKeyEsc) {
      stepping_ = false;
      RestoreProgramScreen(saved);
      return;
    } else if (IsKey(key, 'B') || key == FunctionKey(9) || key == kKeySpace) {
      if (!listing_.empty()) {
        int target = listing_[selected_].line;
        if (!ToggleBreakpoint(module, target))
          message_ = "Line " + std::to_string(target) + " takes no breakpoint";
      }
    } else if (key == kKeyUp) {
      if (selected_ > 0) --selected_;
    } else if (key == kKeyDown) {
      selected_ = std::min(selected_ + 1, last);
    } else if (key == kKeyPgUp) {
      selected_ = selected_ > page ? selected_ - page : 0;
    } else if (key == kKeyPgDn) {
      selected_ = std::min(selected_ + page, last);
    } else if (key == kKeyHome) {
      selected_ = 0;
    } else if (key == kKeyEnd) {
      selected_ = last;
    }
  }
}

}  // namespace platform::console::debugger
