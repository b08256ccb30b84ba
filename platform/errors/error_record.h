// The error record (class ERROR) and the launch that hands it to the installed
// error handler.
//
// Every facility that fails in a way its caller cannot absorb fills an
// ErrorSpec and calls ErrorSystem::Raise (or RaiseSubstitute). The answer says
// what to do next: repeat the failing step (kRetry), give up with the default
// outcome (kDefault), or stop at once because the run is ending (kBreak).
// Raise never returns for Quit: the handler requests the quit and the launch
// answers kBreak, so every run ends through the one normal stop.
//
// This header depends only on the run facility, so that settings, tables,
// index and console can raise errors while the default handler (which draws
// the box and writes the report) builds on all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/run/run.h"
#include "platform/run/value.h"

namespace platform::errors {

using run::Array;
using run::Value;

inline constexpr int kCanRetry = 1;
inline constexpr int kCanSubstitute = 2;
inline constexpr int kCanDefault = 4;

// The English text of a generic code (0 to 51); empty outside the table.
std::string_view GenericDescription(int64_t gencode);

// Class ERROR: 22 slots with their start values.
class ErrorRecord : public run::Object {
 public:
  std::string_view class_name() const override { return "ERROR"; }

  Value cargo;
  Value args = Value::MakeArray();  // always starts as an (empty) array
  int64_t flags = 0;                // 1 retry, 2 substitute, 4 default
  std::string description;
  std::string filename;
  int64_t gencode = 0;
  std::string operation;
  int64_t oscode = 0;
  int64_t severity = 0;
  int64_t subcode = 0;
  std::string subsystem;
  int64_t tries = 0;
  std::string procname;
  int64_t procline = 0;
  int64_t runningthreads = 0;
  int64_t osthreadid = 0;
  int64_t vmthreadid = 0;
  std::string modulename;
  Value aastack = Value::MakeArray();  // {module, name, line} per level, innermost first

  bool can_retry() const { return flags & kCanRetry; }
  bool can_substitute() const { return flags & kCanSubstitute; }
  bool can_default() const { return flags & kCanDefault; }
  // Sets the flags word and with it the three logical mirrors.
  void set_flags(int64_t f) { flags = f; }
};

enum class Action { kRetry, kDefault, kBreak };

// What a raiser fills in. An empty description takes the generic code's text.
struct ErrorSpec {
  std::string subsystem;
  int64_t gencode = 0;
  int64_t subcode = 0;
  std::string description;
  std::string operation;
  std::string filename;
  int64_t oscode = 0;
  int flags = 0;
  Array args;
  // For the BASE substitution raisers of codes 16/1005 and 13/1004: take the
  // call position from the level that called the running one.
  bool position_from_caller = false;
};

// Reports an unrecoverable error to the user (error.log, error output, box);
// installed by the default handler. Arguments: the code, the message and
// whether the caller gave a text of its own. A report that runs out of memory
// may throw std::bad_alloc: the run still ends with the error's exit code.
using UnrecoverableReporter =
    std::function<void(int code, std::string_view message, bool own_text)>;

class ErrorSystem {
 public:
  // Memory held back from the start of the run for the report of an
  // unrecoverable error: memory refused is the commonest of them, and its
  // report (the text, the box, the console given back) needs a little.
  static constexpr size_t kReportReserveBytes = 64 * 1024;

  explicit ErrorSystem(run::Run& run);
  ErrorSystem(const ErrorSystem&) = delete;
  ErrorSystem& operator=(const ErrorSystem&) = delete;

  run::Run& run() { return run_; }

  // ERRORBLOCK: returns the handler installed so far; a block argument becomes
  // the handler, anything else changes nothing.
  Value ErrorBlock(const Value* new_handler = nullptr);

  // A new record with its call position taken from the innermost level.
  std::shared_ptr<ErrorRecord> MakeRecord(bool position_from_caller = false) const;
  std::shared_ptr<ErrorRecord> MakeRecord(const ErrorSpec& details) const;

  // The launch and the substitution launch (record in, answer out).
  Action Launch(const std::shared_ptr<ErrorRecord>& record);
  std::optional<Value> LaunchSubstitute(const std::shared_ptr<ErrorRecord>& record);

  // Build a record of severity 2 from the description and launch it.
  Action Raise(const ErrorSpec& details);
  std::optional<Value> RaiseSubstitute(const ErrorSpec& details);

  // Field access by message, as the language sends it: "GENCODE" reads,
  // "_GENCODE" sets (with the type rules of each setter). Unknown messages give NIL.
  Value Send(ErrorRecord& record, std::string_view message, std::span<const Value> args);

  // The nesting limit source (setting ERRORLOOP); 8 until wired.
  void set_loop_limit(std::function<int64_t()> limit) { loop_limit_ = std::move(limit); }
  int depth() const { return depth_; }

  void set_unrecoverable_reporter(UnrecoverableReporter r) { reporter_ = std::move(r); }
  // Reports and ends the run with exit code 1, skipping the normal stop. The
  // report reserve is given up first.
  // own_text: the caller's own message (with its parameters put in), or empty
  // to use the standard text of the code.
  [[noreturn]] void Unrecoverable(int code, const std::string& own_text = {});
  // The standard text of an unrecoverable code (9001 to 9004, 9013, ...).
  static std::string_view UnrecoverableText(int code);

 private:
  Value EvaluateHandler(const std::shared_ptr<ErrorRecord>& record);

  run::Run& run_;
  Value handler_;
  int depth_ = 0;
  std::function<int64_t()> loop_limit_;
  UnrecoverableReporter reporter_;
  std::unique_ptr<char[]> reserve_;
};

}  // namespace platform::errors
