/*
 * Builds error records from the call stack and the raise details, hands them to the registered
 * handler block, and turns its answer into retry, default, a substituted value, or an
 * unrecoverable end. Raise goes through MakeRecord and Launch; RaiseSubstitute adds kCanSubstitute
 * and uses LaunchSubstitute; both evaluate the handler through EvaluateHandler, which tracks
 * nesting in depth_. Send serves the record's messages, and can itself raise. Unrecoverable frees
 * the memory held back at construction, calls the reporter if one is set, then throws
 * UnrecoverableExit.
 */
#include "platform/errors/error_record.h"

#include <array>
#include <memory>
#include <new>

namespace platform::errors {

namespace {
// Indexed by gencode; an empty entry gives an empty description.
constexpr std::array<std::string_view, 52> kDescriptions = {
    "Unknown error",                // 0
    "Argument error",               // 1
    "Bound error",                  // 2
    "String overflow",              // 3
    "Numeric overflow",             // 4
    "Zero divisor",                 // 5
    "Numeric error",                // 6
    "Syntax error",                 // 7
    "Operation too complex",        // 8
    "",                             // 9
    "",                             // 10
    "Memory low",                   // 11
    "Undefined function",           // 12
    "No exported method",           // 13
    "Variable does not exist",      // 14
    "Alias does not exist",         // 15
    "No exported variable",         // 16
    "Illegal characters in alias",  // 17
    "Alias already in use",         // 18
    "",                             // 19
    "Create error",                 // 20
    "Open error",                   // 21
    "Close error",                  // 22
    "Read error",                   // 23
    "Write error",                  // 24
    "Print error",                  // 25
    "",                             // 26
    "",                             // 27
    "",                             // 28
    "",                             // 29
    "Operation not supported",      // 30
    "Limit exceeded",               // 31
    "Corruption detected",          // 32
    "Data type error",              // 33
    "Data width error",             // 34
    "Workarea not in use",          // 35
    "Workarea not indexed",         // 36
    "Exclusive required",           // 37
    "Lock required",                // 38
    "Write not allowed",            // 39
    "Append lock failed",           // 40
    "Lock Failure",                 // 41
    "",                             // 42
    "",                             // 43
    "",                             // 44
    "",                             // 45
    "array access",                 // 46
    "array assign",                 // 47
    "array dimension",              // 48
    "not an array",                 // 49
    "conditional",                  // 50
    "Invalid self",                 // 51
};

// Each call stack entry becomes a three-element array of module, name and line.
Value AaStackEntry(const run::Frame& f) {
  return Value::MakeArray(
      {Value::String(f.module), Value::String(f.name), Value::Integer(f.line)});
}
}  // namespace

// Codes outside the table, such as -1 or 52, give an empty text rather than an index fault.
std::string_view GenericDescription(int64_t gencode) {
  if (gencode < 0 || gencode >= static_cast<int64_t>(kDescriptions.size())) return "";
  return kDescriptions[static_cast<size_t>(gencode)];
}

// The old handler is always returned; only a block replaces it, so a null or non-block argument
// just reads it.
Value ErrorSystem::ErrorBlock(const Value* new_handler) {
  Value old = handler_;
  if (new_handler && new_handler->is_block()) handler_ = *new_handler;
  return old;
}

std::shared_ptr<ErrorRecord> ErrorSystem::MakeRecord(bool position_from_caller) const {
  auto record = std::make_shared<ErrorRecord>();
  const run::CallStack& stack = run_.stack();
  // With position_from_caller and depth 3, the position comes from level 1 and aastack holds
  // levels 1 and 2; at depth 1 level 0 is used anyway.
  size_t first = position_from_caller && stack.depth() > 1 ? 1 : 0;
  // On an empty stack the position fields keep their defaults and aastack is an empty array.
  if (stack.depth() > first) {
    const run::Frame& f = stack.Level(first);
    record->procname = f.name;
    record->procline = f.line;
    record->modulename = f.module;
  }
  Array entries;
  for (size_t n = first; n < stack.depth(); ++n) entries.push_back(AaStackEntry(stack.Level(n)));
  record->aastack = Value::MakeArray(std::move(entries));
  return record;
}

std::shared_ptr<ErrorRecord> ErrorSystem::MakeRecord(const ErrorSpec& details) const {
  auto record = MakeRecord(details.position_from_caller);
  record->severity = 2;
  record->subsystem = details.subsystem;
  record->gencode = details.gencode;
  record->subcode = details.subcode;
  // An empty description falls back to the generic text: gencode 21 gives "Open error".
  record->description =
      details.description.empty() ? std::string(GenericDescription(details.gencode)) : details.description;
  record->operation = details.operation;
  record->filename = details.filename;
  record->oscode = details.oscode;
  record->set_flags(details.flags);
  record->args = Value::MakeArray(details.args);
  return record;
}

// Steps 2 to 4 of both launches: the handler evaluated with the record, the
// launch depth kept and its limit enforced.
Value ErrorSystem::EvaluateHandler(const std::shared_ptr<ErrorRecord>& record) {
  // Unrecoverable always throws, so a missing block or a depth at the limit never reaches the
  // evaluation.
  if (!handler_.is_block()) Unrecoverable(9002);
  // Without loop_limit_ the limit is 8: a handler raising again while 8 evaluations are open ends
  // with 9003.
  int64_t limit = loop_limit_ ? loop_limit_() : 8;
  if (depth_ >= limit) Unrecoverable(9003);
  // The guard undoes the increment even when Eval throws, so depth_ counts only open evaluations.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(++d) {}
    ~Depth() { --depth; }
  } depth(depth_);
  Value arg = Value::MakeObject(record);
  return handler_.block()->Eval(std::span<const Value>(&arg, 1));
}

Action ErrorSystem::Launch(const std::shared_ptr<ErrorRecord>& record) {
  // A pending stop gives kBreak both before the handler runs and after it returns, without
  // checking its answer.
  if (run_.stop_pending()) return Action::kBreak;
  Value answer = EvaluateHandler(record);
  if (run_.stop_pending()) return Action::kBreak;
  if (answer.is_nil()) Unrecoverable(9001);
  // The answer must be logical, and a record that allows substitution belongs to LaunchSubstitute,
  // so here it counts as a recovery failure.
  if (!answer.is_logical() || record->can_substitute()) Unrecoverable(9001);
  // True asks for a retry, allowed only with can_retry, and counts it in tries; false asks for the
  // default, allowed only with can_default.
  if (answer.logical()) {
    if (!record->can_retry()) Unrecoverable(9001);
    ++record->tries;
    return Action::kRetry;
  }
  if (!record->can_default()) Unrecoverable(9001);
  return Action::kDefault;
}

std::optional<Value> ErrorSystem::LaunchSubstitute(const std::shared_ptr<ErrorRecord>& record) {
  if (run_.stop_pending()) return std::nullopt;
  Value answer = EvaluateHandler(record);
  if (run_.stop_pending()) return std::nullopt;
  // Any value the handler returns is passed back; the caller checks its type.
  if (!record->can_substitute()) Unrecoverable(9001);
  return answer;
}

Action ErrorSystem::Raise(const ErrorSpec& details) { return Launch(MakeRecord(details)); }

std::optional<Value> ErrorSystem::RaiseSubstitute(const ErrorSpec& details) {
  ErrorSpec s = details;
  // A copy, so the caller's spec keeps its own flags.
  s.flags |= kCanSubstitute;
  return LaunchSubstitute(MakeRecord(s));
}

// The message is matched without case; a leading underscore makes it a setter of the named field.
// Getters return the field, setters return the argument whether or not it was stored, and an
// unknown message gives NIL.
Value ErrorSystem::Send(ErrorRecord& r, std::string_view message, std::span<const Value> args) {
  std::string msg = run::UpperAscii(message);
  bool setter = !msg.empty() && msg[0] == '_';
  std::string field = setter ? msg.substr(1) : msg;

  struct StringSlot {
    const char* name;
    std::string ErrorRecord::*member;
  };
  static const StringSlot kStrings[] = {
      {"DESCRIPTION", &ErrorRecord::description}, {"FILENAME", &ErrorRecord::filename},
      {"OPERATION", &ErrorRecord::operation},     {"SUBSYSTEM", &ErrorRecord::subsystem},
      {"PROCNAME", &ErrorRecord::procname},       {"MODULENAME", &ErrorRecord::modulename},
  };
  struct NumberSlot {
    const char* name;
    int64_t ErrorRecord::*member;
    bool strict;  // a non-number raises the argument error
  };
  static const NumberSlot kNumbers[] = {
      {"GENCODE", &ErrorRecord::gencode, true},
      {"OSCODE", &ErrorRecord::oscode, true},
      {"SUBCODE", &ErrorRecord::subcode, true},
      {"SEVERITY", &ErrorRecord::severity, true},
      {"TRIES", &ErrorRecord::tries, true},
      {"PROCLINE", &ErrorRecord::procline, true},
      {"RUNNINGTHREADS", &ErrorRecord::runningthreads, true},
      {"VMTHREADID", &ErrorRecord::vmthreadid, true},
      {"OSTHREADID", &ErrorRecord::osthreadid, false},
  };
  const Value arg = args.empty() ? Value() : args[0];

  for (const StringSlot& s : kStrings) {
    if (field != s.name) continue;
    if (!setter) return Value::String(r.*s.member);
    // A non-string leaves the field unchanged.
    if (arg.is_string()) r.*s.member = arg.string();
    return arg;
  }
  for (const NumberSlot& s : kNumbers) {
    if (field != s.name) continue;
    if (!setter) return Value::Integer(r.*s.member);
    Value number = arg;
    // A non-number for a strict field raises BASE/1 with substitution allowed; only a numeric
    // substitute is stored. OSTHREADID ignores it silently.
    if (!number.is_number()) {
      if (!s.strict) return arg;
      ErrorSpec details;
      details.subsystem = "BASE";
      details.gencode = 1;
      details.subcode = 0;
      details.operation = s.name;
      details.args.assign(args.begin(), args.end());
      std::optional<Value> substituted = RaiseSubstitute(details);
      if (!substituted || !substituted->is_number()) return arg;
      number = *substituted;
    }
    r.*s.member = number.AsInteger();
    // Setting GENCODE also replaces the description with the generic one: 5 gives "Zero divisor",
    // 9 gives an empty text.
    if (field == "GENCODE") r.description = std::string(GenericDescription(r.gencode));
    return arg;
  }
  struct FlagSlot {
    const char* name;
    int bit;
  };
  static const FlagSlot kFlags[] = {
      {"CANRETRY", kCanRetry}, {"CANSUBSTITUTE", kCanSubstitute}, {"CANDEFAULT", kCanDefault}};
  for (const FlagSlot& f : kFlags) {
    if (field != f.name) continue;
    if (!setter) return Value::Logical(r.flags & f.bit);
    // A non-logical argument leaves the flags unchanged.
    if (arg.is_logical()) r.flags = arg.logical() ? (r.flags | f.bit) : (r.flags & ~f.bit);
    return arg;
  }
  if (field == "ARGS" || field == "AASTACK") {
    Value& slot = field == "ARGS" ? r.args : r.aastack;
    if (!setter) return slot;
    // A non-array argument is ignored, so ARGS and AASTACK stay arrays.
    if (arg.is_array()) slot = arg;
    return arg;
  }
  if (field == "CARGO") {
    if (!setter) return r.cargo;
    // CARGO takes any value, NIL included.
    r.cargo = arg;
    return arg;
  }
  return Value();
}

// Codes not listed, such as 9005, give an empty text.
std::string_view ErrorSystem::UnrecoverableText(int code) {
  switch (code) {
    case 9001: return "Error recovery failure";
    case 9002: return "No ERRORBLOCK() for error";
    case 9003: return "Too many recursive error handler calls";
    case 9004: return "RDD invalid or failed to load";
    case 9006: return "Not enough memory";
    case 9013: return "No starting procedure";
    default: return "";
  }
}

namespace {
// Untouched, it takes address space only, which is what a limit counts.
std::unique_ptr<char[]> HoldBack(size_t bytes) {
  try {
    // The block is allocated but never written to.
    return std::make_unique_for_overwrite<char[]>(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;  // a run this short of memory ends soon anyway
  }
}
}  // namespace

// The reserve is held from construction until the first unrecoverable error.
ErrorSystem::ErrorSystem(run::Run& run) : run_(run), reserve_(HoldBack(kReportReserveBytes)) {}

void ErrorSystem::Unrecoverable(int code, const std::string& own_text) {
  // Freeing the reserve first gives the reporter memory to work with.
  reserve_.reset();
  if (reporter_) {
    const bool own = !own_text.empty();
    try {
      // A non-empty own text replaces the standard one, and the flag tells the reporter which it
      // got.
      reporter_(code, own ? std::string_view(own_text) : UnrecoverableText(code), own);
    } catch (const std::bad_alloc&) {
      // What the report could show stands (its text comes first, the box
      // last); the run ends all the same.
    }
  }
  // The throw comes whether or not a reporter is set or finished, so this function never returns.
  throw run::UnrecoverableExit{1};
}

}  // namespace platform::errors
