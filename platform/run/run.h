// The run: the state of one run of the program that every facility shares.
//
// It holds the call stack, the exit code, the stop request, the command-line
// switches, the private memory variables, the periodic key-poll counter and the
// debugger hook. It depends on nothing else of the project; the facilities
// above it are wired to it by the program's composition (src/main.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/run/value.h"

namespace platform::run {

// One call level: a procedure, a code block ("(b)" + the procedure it was
// written in) or a platform operation (line 0, empty module).
struct Frame {
  std::string name;
  int line = 0;
  std::string module;
};

// Innermost level last. Level 0 of Level() is the innermost.
//
// Every platform operation opens a level, and nearly always nobody looks at
// it before it is left: a level opened with texts that outlive it (the
// literal names of the operations) keeps only views of them, and its strings
// are written the first time the level is looked at. A level that is left
// keeps its strings for the next one opened at that depth instead of
// freeing them.
class CallStack {
 public:
  void Push(Frame f) { Push(f.name, f.line, f.module); }
  // Copies the texts.
  void Push(std::string_view name, int line, std::string_view module) {
    Slot& s = Next();
    s.pending = false;
    s.frame.name.assign(name);
    s.frame.line = line;
    SetModule(s.frame, module);
  }
  // Keeps views of the texts until the level is looked at. REQUIRES: both
  // texts outlive the level.
  void PushLasting(std::string_view name, int line, std::string_view module) {
    Slot& s = Next();
    s.pending = true;
    s.name = name;
    s.module = module;
    s.frame.line = line;
  }
  void Pop() { --depth_; }
  size_t depth() const { return depth_; }
  bool empty() const { return depth_ == 0; }
  Frame& Top() { return Settled(depth_ - 1); }
  const Frame& Top() const { return Settled(depth_ - 1); }
  // REQUIRES: n < depth(). Level n outward from the innermost.
  const Frame& Level(size_t n) const { return Settled(depth_ - 1 - n); }
  Frame& MutableLevel(size_t n) { return Settled(depth_ - 1 - n); }

 private:
  struct Slot {
    Frame frame;
    bool pending = false;  // frame's name and module are still the views below
    std::string_view name;
    std::string_view module;
  };
  Slot& Next() {
    if (depth_ == slots_.size()) slots_.emplace_back();
    return slots_[depth_++];
  }
  // The operations of the facilities, most of the levels, have no module.
  static void SetModule(Frame& f, std::string_view module) {
    if (!f.module.empty() || !module.empty()) f.module.assign(module);
  }
  // Looking at a level is no change of it, so the strings of one that waits
  // are written from a const stack too.
  Frame& Settled(size_t i) const {
    Slot& s = slots_[i];
    if (s.pending) Settle(s);
    return s.frame;
  }
  static void Settle(Slot& s);

  mutable std::vector<Slot> slots_;  // the first depth_ are the levels
  size_t depth_ = 0;
};

// A text known when the program is built, a string literal or a constexpr
// array: it lasts as long as the program, so a call level may keep a view of
// it. The constructor runs while compiling and reads the text, so a buffer
// filled at run time does not compile as a Literal.
class Literal {
 public:
  template <size_t N>
  consteval Literal(const char (&text)[N])  // NOLINT(google-explicit-constructor)
      : text_(text, N - 1) {
    // Reading the text is what a buffer's contents cannot do here.
    if (text[N - 1] != '\0') throw "a literal ends with its terminating zero";
  }
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// Opens a call level for its lifetime; the level keeps views of its name and
// module.
class FrameGuard {
 public:
  FrameGuard(CallStack& stack, Literal name, int line = 0, Literal module = "") : stack_(stack) {
    stack_.PushLasting(name.view(), line, module.view());
  }
  ~FrameGuard() { stack_.Pop(); }
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

 private:
  CallStack& stack_;
};

// The system switches: arguments that begin with "//".
class Switches {
 public:
  Switches() = default;
  // args: the command-line arguments after the program's path.
  explicit Switches(std::vector<std::string> args) : args_(std::move(args)) {}

  // The first "//" argument whose text begins with the whole name (letters a to
  // z compared without regard to case) decides. Its value is the rest of the
  // argument, one ":" right after the name passed over.
  std::optional<std::string> Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name).has_value(); }
  // The value read as a decimal number with an optional sign (text that does not
  // start with digits reads as 0); -1 when the switch is absent.
  int64_t Number(std::string_view name) const;
  // The arguments that are not switches, in order.
  std::vector<std::string> ProgramArguments() const;
  const std::vector<std::string>& all() const { return args_; }

 private:
  std::vector<std::string> args_;
};

// The private memory variables of the main procedure, in order of creation.
//
// A variable keeps its slot (its place in the order of creation) until the
// variables are released; version() changes whenever a variable is created
// or the variables are released, so that a caller that found a name's slot
// once can use it for as long as the version stays the same.
class PrivateVariables {
 public:
  static constexpr size_t kNoSlot = SIZE_MAX;

  // nullptr when no variable of that name (compared as upper case) exists.
  Value* Find(std::string_view name);
  // The slot of the variable of that name, or kNoSlot.
  size_t SlotOf(std::string_view name);
  // REQUIRES: a slot that SlotOf gave at the current version.
  Value& at(size_t slot) { return vars_[slot].second; }
  // Assigns to the variable, creating it when it does not exist.
  void Assign(std::string_view name, Value v);
  const std::vector<std::pair<std::string, Value>>& all() const { return vars_; }
  void Clear() {
    vars_.clear();
    ++version_;
  }
  uint64_t version() const { return version_; }

 private:
  std::vector<std::pair<std::string, Value>> vars_;
  size_t last_ = 0;  // where Find found a variable last
  uint64_t version_ = 1;
};

// What the interactive debugger receives from the run.
class DebugHook {
 public:
  virtual ~DebugHook() = default;
  // A procedure carrying line information is entered / left.
  virtual void OnEnter(const Frame& frame) = 0;
  virtual void OnLeave(const Frame& frame) = 0;
  // Before the statements of `line` run; the frame already shows the line.
  // Needed only while lines_wanted(), or when the debugger was asked for.
  virtual void OnLine(const Frame& frame, int line) = 0;
  bool lines_wanted() const { return lines_wanted_; }
  // Stop step 3: the run ends.
  virtual void OnEnd() = 0;

 protected:
  // The hook says whether anything but a request could make a line show it.
  void set_lines_wanted(bool wanted) { lines_wanted_ = wanted; }

 private:
  bool lines_wanted_ = true;
};

enum class StopRequest { kNone, kQuit, kBreak };

// Thrown to end the run after an unrecoverable error has been reported; only
// the program's entry (Lifecycle) catches it. The normal stop does not run.
struct UnrecoverableExit {
  int code;
};

class Run {
 public:
  Run() = default;
  explicit Run(Switches switches) : switches_(std::move(switches)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  CallStack& stack() { return stack_; }
  const CallStack& stack() const { return stack_; }
  const Switches& switches() const { return switches_; }
  PrivateVariables& privates() { return privates_; }
  PrivateVariables& publics() { return publics_; }

  int exit_code() const { return exit_code_; }
  void set_exit_code(int code) { exit_code_ = code; }
  // ERRORLEVEL ([code]): the exit code before the call; an argument sets it
  // to its whole part (0 when it is not a number).
  Value ErrorLevel(std::span<const Value> args) {
    Value old = Value::Integer(exit_code_);
    if (!args.empty()) exit_code_ = static_cast<int>(args[0].AsInteger());
    return old;
  }

  // __QUIT: no procedure goes on to its next statement; the normal stop follows.
  void RequestQuit() {
    if (stop_ == StopRequest::kNone) stop_ = StopRequest::kQuit;
  }
  void RequestBreak() {
    if (stop_ == StopRequest::kNone) stop_ = StopRequest::kBreak;
  }
  StopRequest stop_request() const { return stop_; }
  bool stop_pending() const { return stop_ != StopRequest::kNone; }
  // Set once the normal stop has begun.
  bool stopping() const { return stopping_; }
  void set_stopping() { stopping_ = true; }

  // The periodic key poll: the counter is lowered before each elementary step of
  // the system's procedures; at 0 the poll runs (the hook itself checks CANCEL,
  // DEBUG and TYPEAHEAD) and the counter starts again at 65,536.
  static constexpr int kPollInterval = 65536;
  void set_key_poll(std::function<void()> poll) { key_poll_ = std::move(poll); }
  void Steps(int count) {
    while (count > 0) {
      if (poll_counter_ > count) {
        poll_counter_ -= count;
        return;
      }
      count -= poll_counter_;
      poll_counter_ = kPollInterval;
      if (key_poll_) key_poll_();
    }
  }

  // The debugger: attached at start, asked for by Alt+D.
  void set_debug_hook(DebugHook* hook) { debug_hook_ = hook; }
  DebugHook* debug_hook() const { return debug_hook_; }
  void RequestDebugger() { debug_request_ = true; }
  bool TakeDebugRequest() { return std::exchange(debug_request_, false); }
  bool debug_request() const { return debug_request_; }

  // The name of the program's source module (shown in traces).
  const std::string& main_module() const { return main_module_; }
  void set_main_module(std::string m) { main_module_ = std::move(m); }

 private:
  CallStack stack_;
  Switches switches_;
  PrivateVariables privates_;
  PrivateVariables publics_;
  int exit_code_ = 0;
  StopRequest stop_ = StopRequest::kNone;
  bool stopping_ = false;
  int poll_counter_ = 1;
  std::function<void()> key_poll_;
  DebugHook* debug_hook_ = nullptr;
  bool debug_request_ = false;
  std::string main_module_;
};

}  // namespace platform::run
