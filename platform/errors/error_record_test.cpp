/*
 * Checks the error record and its launch against a scripted handler that answers each call with
 * the next value of its list and keeps each record it was given. Most tests start from one open
 * failure of a table file and vary its flags, the run's stop state, the nesting limit or the
 * answers, then look at the action returned, the code passed to the reporter, or the record's
 * fields.
 */
#include "platform/errors/error_record.h"

#include <gtest/gtest.h>

#include "platform/errors/testing/scripted_handler.h"
#include "src/module_name.h"

namespace platform::errors {
namespace {

using testing::InstallScriptedHandler;

// A retryable, defaultable failure with generic code 21, whose table text is "Open error".
ErrorSpec OpenError() {
  ErrorSpec s;
  s.subsystem = "DBFNTX";
  s.gencode = 21;
  s.subcode = 1001;
  s.filename = "m206.dbf";
  s.oscode = 2;
  s.flags = kCanRetry | kCanDefault;
  return s;
}

TEST(ErrorRecord, StartValuesAndCallPosition) {
  run::Run run;
  run::FrameGuard main(run.stack(), "MAIN", 33, check::kModuleName);
  run::FrameGuard op(run.stack(), "DBUSEAREA");
  ErrorSystem errors(run);
  auto r = errors.MakeRecord(OpenError());
  EXPECT_TRUE(r->args.is_array());
  EXPECT_TRUE(r->args.array().empty());
  EXPECT_EQ(r->severity, 2);
  EXPECT_EQ(r->description, "Open error");
  EXPECT_EQ(r->procname, "DBUSEAREA");
  EXPECT_EQ(r->procline, 0);
  EXPECT_EQ(r->modulename, "");
  ASSERT_EQ(r->aastack.array().size(), 2u);
  EXPECT_EQ(r->aastack.array()[1].array()[1].string(), "MAIN");
  EXPECT_EQ(r->aastack.array()[1].array()[2].AsInteger(), 33);
  Value none[1];
  // Flags 1 | 4 make 5: retry true, substitute false; setting CANRETRY to false clears bit 1 and
  // leaves 4.
  EXPECT_EQ(errors.Send(*r, "CANRETRY", {}).logical(), true);
  EXPECT_EQ(errors.Send(*r, "CANSUBSTITUTE", {}).logical(), false);
  none[0] = Value::Logical(false);
  errors.Send(*r, "_CANRETRY", none);
  EXPECT_EQ(r->flags, kCanDefault);
}

// Setting GENCODE rewrites the description from the table; a string for SEVERITY raises an
// argument error through the handler, and its answer 3 becomes the severity.
TEST(ErrorRecord, GencodeSetsDescriptionAndSeverityChecksItsType) {
  run::Run run;
  ErrorSystem errors(run);
  auto handler = InstallScriptedHandler(errors, {Value::Integer(3)});
  ErrorRecord r;
  Value arg = Value::Integer(21);
  errors.Send(r, "_GENCODE", std::span<const Value>(&arg, 1));
  EXPECT_EQ(r.description, "Open error");
  Value text = Value::String("high");
  errors.Send(r, "_SEVERITY", std::span<const Value>(&text, 1));
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0]->operation, "SEVERITY");
  EXPECT_EQ(handler->records[0]->gencode, 1);
  EXPECT_EQ(r.severity, 3);  // the substituted value is used
}

// Two true answers give kRetry and a false one kDefault; the record counts 2 tries, and depth is 0
// again after each launch.
TEST(Launch, AnswersAndTries) {
  run::Run run;
  ErrorSystem errors(run);
  auto handler =
      InstallScriptedHandler(errors, {Value::Logical(true), Value::Logical(true), Value::Logical(false)});
  auto record = errors.MakeRecord(OpenError());
  EXPECT_EQ(errors.Launch(record), Action::kRetry);
  EXPECT_EQ(errors.Launch(record), Action::kRetry);
  EXPECT_EQ(errors.Launch(record), Action::kDefault);
  EXPECT_EQ(record->tries, 2);
  EXPECT_EQ(errors.depth(), 0);
}

// Each case reports a code and throws run::UnrecoverableExit: 9002 with no handler; 9001 for an
// answer that is missing, not a logical, or not allowed by the flags, and for a substitution
// record sent through the plain launch.
TEST(Launch, FailuresAreUnrecoverable) {
  struct {
    const char* name;
    bool install;
    Value answer;
    int flags;
    int code;
  } kCases[] = {
      {"no handler", false, Value(), 0, 9002},
      {"no value", true, Value(), kCanDefault, 9001},
      {"not a logical", true, Value::Integer(1), kCanDefault, 9001},
      {"retry not allowed", true, Value::Logical(true), kCanDefault, 9001},
      {"default not allowed", true, Value::Logical(false), kCanRetry, 9001},
      {"substitute record on the plain launch", true, Value::Logical(false),
       kCanDefault | kCanSubstitute, 9001},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    run::Run run;
    ErrorSystem errors(run);
    int reported = 0;
    errors.set_unrecoverable_reporter([&](int code, std::string_view, bool) { reported = code; });
    if (c.install) InstallScriptedHandler(errors, {c.answer});
    ErrorSpec details = OpenError();
    details.flags = c.flags;
    EXPECT_THROW(errors.Raise(details), run::UnrecoverableExit);
    EXPECT_EQ(reported, c.code);
  }
}

// A quit requested before the raise answers kBreak at once, without calling the handler.
TEST(Launch, PendingStopAnswersBreakWithoutTheHandler) {
  run::Run run;
  ErrorSystem errors(run);
  auto handler = InstallScriptedHandler(errors);
  run.RequestQuit();
  EXPECT_EQ(errors.Raise(OpenError()), Action::kBreak);
  EXPECT_TRUE(handler->records.empty());
}

// A quit requested by the handler wins over its answer, which on a record allowing nothing would
// give 9001.
TEST(Launch, QuitInsideTheHandlerAnswersBreak) {
  run::Run run;
  ErrorSystem errors(run);
  auto handler = InstallScriptedHandler(errors, {Value::Logical(false)});
  handler->on_call = [&](ErrorRecord&) { run.RequestQuit(); };
  ErrorSpec details = OpenError();
  details.flags = 0;  // even a record that allows nothing
  EXPECT_EQ(errors.Raise(details), Action::kBreak);
}

// The handler raises again on each call, so launches nest; the innermost call sees depth equal to
// the limit, and the raise it makes ends the run with 9003.
TEST(Launch, NestingLimit) {
  for (int64_t limit : {8, 1}) {
    SCOPED_TRACE(limit);
    run::Run run;
    ErrorSystem errors(run);
    errors.set_loop_limit([limit] { return limit; });
    int reported = 0;
    errors.set_unrecoverable_reporter([&](int code, std::string_view, bool) { reported = code; });
    auto handler = InstallScriptedHandler(errors);
    int depth_seen = 0;
    handler->on_call = [&](ErrorRecord&) {
      depth_seen = errors.depth();
      errors.Raise(OpenError());  // fails again inside the handler
    };
    EXPECT_THROW(errors.Raise(OpenError()), run::UnrecoverableExit);
    EXPECT_EQ(reported, 9003);
    EXPECT_EQ(depth_seen, limit);
  }
}

TEST(Launch, SubstitutionGivesTheHandlersValue) {
  run::Run run;
  ErrorSystem errors(run);
  InstallScriptedHandler(errors, {Value::String("x")});
  ErrorSpec details;
  details.subsystem = "BASE";
  details.gencode = 1;
  details.subcode = 1111;
  details.operation = "LEN";
  std::optional<Value> v = errors.RaiseSubstitute(details);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->string(), "x");
}

// The table has gaps (9 is empty) and ends at 51.
TEST(GenericDescription, Table) {
  EXPECT_EQ(GenericDescription(0), "Unknown error");
  EXPECT_EQ(GenericDescription(9), "");
  EXPECT_EQ(GenericDescription(36), "Workarea not indexed");
  EXPECT_EQ(GenericDescription(41), "Lock Failure");
  EXPECT_EQ(GenericDescription(51), "Invalid self");
  EXPECT_EQ(GenericDescription(52), "");
}

}  // namespace
}  // namespace platform::errors
