// The price list description check: the program's main procedure MAIN.
//
// MAIN walks the price table "qvt_precos", seeks each description, brought to
// exactly 40 characters, in the index built on the item master "m206"'s field
// C030, counts what it finds and what it does not, and reports every miss
// with a tone, a line at row 12 and a wait for a key.
//
// MAIN is a list of statements, each carrying the source line the run shows
// for it (in the call stack, the cancel text, the error report, the
// debugger). Before a statement runs, the line marker makes that line
// current, counts the statement's elementary steps for the periodic key poll,
// hands the line to the debugger and ends MAIN when a stop is pending.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/error_record.h"
#include "platform/run/lifecycle.h"
#include "platform/run/run.h"
#include "src/module_name.h"
#include "src/operations.h"

namespace check {

using platform::run::Value;

// The tables MAIN opens, the item master first. The start needs them before
// MAIN runs: the error output must never be one of them.
inline constexpr const char* kItemTable = "m206";
inline constexpr const char* kPriceTable = "qvt_precos";

// Where MAIN reads each description from, and the width of its keys.
inline constexpr const char* kPriceAlias = "PR";
inline constexpr const char* kDescriptionField = "DESCRICAO";
inline constexpr size_t kKeyWidth = 40;

// One statement line of MAIN: its number, its elementary steps and how the
// debugger lists it.
struct Statement {
  int line;
  int steps;
  const char* text;
};
std::span<const Statement> Statements();

// The module of the program: its name table, its start procedure (`main`)
// and its initialiser (_INITLINES).
platform::run::Module ProgramModule(std::function<void(std::span<const Value>)> main);
// (_INITLINES): {{module, 0, bitmap}} with a bit for every statement line.
Value InitLines();

class Check {
 public:
  Check(platform::run::Run& run, platform::errors::ErrorSystem& errors, Operations& ops);
  ~Check();
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  // MAIN: arguments handed to it are dropped.
  void Main(std::span<const Value> args);

  // The value operations of MAIN with their errors.
  Value Len(const Value& v);
  // LEN (v) as a whole number, for a caller that uses only that.
  int64_t LengthOf(const Value& v);
  Value Left(const Value& v, const Value& n);
  // LEFT of a value that is replaced by the result right after: the bytes of
  // a string that is cut are moved into the result (v is NIL afterwards).
  Value LeftOfReplaced(Value& v, const Value& n);
  Value Space(const Value& n);
  Value Str(const Value& v, const Value& width);
  Value Join(const Value& a, const Value& b);
  Value Increment(const Value& v);

 private:
  // What a name of MAIN led to when it was last looked up (check.cpp).
  struct Name;
  // MAIN's names, each looked up once.
  struct Names;
  // The key block of the index, which reads C030 by the name lookup rule.
  class KeyBlock;

  // The name lookup rule: a field of the current work area, then the memory
  // variable, else "Variable does not exist" (Retry looks again).
  // The value stays valid until the next read or assignment.
  const Value& Read(Name& name);
  void Assign(Name& name, Value v);
  bool Line(int line);
  bool ShowLine(platform::run::DebugHook& hook, int line);
  Value Substitute(int64_t subcode, const char* operation, platform::run::Array args);
  // ALIAS->FIELD through what the alias and the field led to last time.
  Value AliasedField(Name& alias, std::string_view field);
  // Whether the alias and the field lead to a field (looked up again only
  // when the tables changed).
  bool AliasLeadsToField(Name& alias, std::string_view field);
  // TARGET := ALIAS->FIELD.
  void AssignAliasedField(Name& target, Name& alias, std::string_view field);
  // Whether v is the memory variable of that name itself (not a field).
  bool IsVariable(Name& name, const Value& v);
  size_t VariableSlot(Name& name);
  Value& ReadValue(Name& name);

  platform::run::Run& run_;
  platform::errors::ErrorSystem& errors_;
  Operations& ops_;
  Value field_;  // the last field that Read gave
  std::unique_ptr<Names> names_;
};

}  // namespace check
