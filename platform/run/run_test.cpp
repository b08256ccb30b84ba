/*
 * Tests for the run's command-line switches, its private variables, its key poll, its error level
 * and its call stack. The Switches cases pin the lookup rule: an argument must begin with "//",
 * the wanted name must be a case-insensitive prefix of the rest, whatever follows (less a colon)
 * is the value, and the first match wins. The CallStack tests open levels through FrameGuard or
 * through the local CopiedLevel, then read them back by depth, with depth 0 at the top.
 */
#include "platform/run/run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/module_name.h"

namespace platform::run {
namespace {

// Each case gives the arguments, the switch looked up, and the expected presence, value and
// Number. An absent switch counts -1, and a value that is not a number counts 0.
TEST(Switches, LookupRule) {
  struct {
    std::vector<std::string> args;
    const char* name;
    bool present;
    const char* value;
    int64_t number;
  } kCases[] = {
      {{"//info"}, "INFO", true, "", 0},
      {{"//Info"}, "INFO", true, "", 0},
      {{"//INFORMATION"}, "INFO", true, "RMATION", 0},
      {{"//IN"}, "INFO", false, "", -1},
      {{"/INFO"}, "INFO", false, "", -1},
      {{"//STDERR"}, "STDERR", true, "", 0},
      {{"//STDERR:0", "//STDERR:-1"}, "STDERR", true, "0", 0},
      {{"//stderr:-1"}, "STDERR", true, "-1", -1},
      {{"//STDERR:5"}, "STDERR", true, "5", 5},
      {{"//GT:nul"}, "GT", true, "nul", 0},
      {{"abc", "//F:20"}, "F", true, "20", 20},
  };
  for (const auto& c : kCases) {
    // The first argument names the failing case in the test output.
    SCOPED_TRACE(c.args[0]);
    Switches s(c.args);
    EXPECT_EQ(s.Has(c.name), c.present);
    if (c.present) {
      // Find is dereferenced only when the switch is expected, since its result is not checked
      // first.
      EXPECT_EQ(*s.Find(c.name), c.value);
    }
    EXPECT_EQ(s.Number(c.name), c.number);
  }
}

TEST(Switches, ProgramArgumentsDropEverySwitch) {
  // Every argument that begins with "//" is dropped, even "//IN" and "//NOALERT", which match no
  // switch; "/INFO" has a single slash and stays.
  Switches s({"abc", "//IN", "/INFO", "//NOALERT"});
  EXPECT_EQ(s.ProgramArguments(), (std::vector<std::string>{"abc", "/INFO"}));
}

// Assigning a name that is already present in another case replaces its value and adds no entry,
// so four assignments leave three variables. The second entry is expected under its upper-case
// spelling.
TEST(PrivateVariables, CreatedInOrderAndFoundWithoutCase) {
  PrivateVariables p;
  p.Assign("WULTIMO", Value::Integer(0));
  p.Assign("w_nao_achou", Value::Integer(0));
  p.Assign("W_ACHOU", Value::Integer(0));
  p.Assign("W_NAO_ACHOU", Value::Integer(3));
  ASSERT_EQ(p.all().size(), 3u);
  EXPECT_EQ(p.all()[1].first, "W_NAO_ACHOU");
  EXPECT_EQ(p.Find("W_Nao_Achou")->AsInteger(), 3);
  EXPECT_EQ(p.Find("WDESCRICAO"), nullptr);
}

// Polls fall on steps 1, 65537, 131073 and so on, counted over the run's total steps, not per
// call. Here 1 step polls, 65535 more reach step 65536 without a poll, and one more reaches 65537.
TEST(Run, PeriodicPollAtFirstStepThenEvery65536) {
  run::Run run;
  int polls = 0;
  run.set_key_poll([&] { ++polls; });
  run.Steps(1);
  EXPECT_EQ(polls, 1);
  run.Steps(65535);
  EXPECT_EQ(polls, 1);
  run.Steps(1);
  EXPECT_EQ(polls, 2);
  // Counted the same however the steps are grouped.
  run::Run other;
  int other_polls = 0;
  other.set_key_poll([&] { ++other_polls; });
  // 131073 steps cover steps 1, 65537 and 131073, so three polls. Adding 65535 more reaches
  // 196608, and the last step, 196609 (3 * 65536 + 1), polls a fourth time.
  other.Steps(2 * 65536 + 1);
  EXPECT_EQ(other_polls, 3);
  other.Steps(65535);
  EXPECT_EQ(other_polls, 3);
  other.Steps(1);
  EXPECT_EQ(other_polls, 4);
}

// A level whose texts are copied, opened for its lifetime.
class CopiedLevel {
 public:
  CopiedLevel(CallStack& stack, std::string_view name, int line, std::string_view module)
      : stack_(stack) {
    // The texts are passed as string_views, which may be temporaries, so the level is pushed in
    // the stack's copying form.
    stack_.Push(name, line, module);
  }
  // Pops on scope exit, so levels close in reverse order of opening.
  ~CopiedLevel() { stack_.Pop(); }
  // Not copyable, so each Push is matched by exactly one Pop.
  CopiedLevel(const CopiedLevel&) = delete;
  CopiedLevel& operator=(const CopiedLevel&) = delete;

 private:
  CallStack& stack_;
};

// A level opened with literal texts is written out only when looked at; the
// slot of its depth may hold the strings of any level opened there before.
TEST(CallStack, LevelsShowWhatWasOpenedWhateverTheirDepthHeldBefore) {
  // A std::string rather than a literal, so it can only go through CopiedLevel.
  const std::string copied_name = "(b)ERRORSYS";
  struct {
    const char* name;
    bool looked_at_before;      // the earlier level at that depth was looked at
    bool earlier_literal;       // else copied
    bool literal;               // the level looked at: a literal, else copied
    const char* want_name;
    const char* want_module;
  } kCases[] = {
      {"literal after a copied level with a module", true, false, true, "DBSKIP", ""},
      {"literal after a literal that was looked at", true, true, true, "DBSKIP", ""},
      {"literal after a literal never looked at", false, true, true, "DBSKIP", ""},
      {"copied after a literal never looked at", false, true, false, "(b)ERRORSYS",
       check::kModuleName},
      {"copied after a literal that was looked at", true, true, false, "(b)ERRORSYS",
       check::kModuleName},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CallStack stack;
    FrameGuard main(stack, "MAIN", 5, check::kModuleName);
    {
      // Optional guards choose the kind of earlier level at run time. Closing this block pops it,
      // freeing depth 2 for the level opened next.
      std::optional<FrameGuard> earlier;
      std::optional<CopiedLevel> earlier_copy;
      if (c.earlier_literal) {
        earlier.emplace(stack, Literal("LEN"), 0, Literal(""));
      } else {
        earlier_copy.emplace(stack, copied_name, 34, check::kModuleName);
      }
      // Reading Top is the "looking at" that makes a literal level be written out into its slot.
      if (c.looked_at_before) {
        EXPECT_EQ(stack.Top().name, c.earlier_literal ? "LEN" : copied_name);
      }
    }
    std::optional<FrameGuard> level;
    std::optional<CopiedLevel> level_copy;
    if (c.literal) {
      level.emplace(stack, Literal("DBSKIP"));
    } else {
      level_copy.emplace(stack, copied_name, 34, check::kModuleName);
    }
    // The reads below go through a const reference, as a reader of the stack would.
    const CallStack& seen = stack;
    ASSERT_EQ(seen.depth(), 2u);
    EXPECT_EQ(seen.Level(0).name, c.want_name);
    EXPECT_EQ(seen.Level(0).module, c.want_module);
    EXPECT_EQ(seen.Level(0).line, c.literal ? 0 : 34);
    EXPECT_EQ(seen.Level(1).name, "MAIN");
    EXPECT_EQ(seen.Level(1).module, check::kModuleName);
  }
}

TEST(CallStack, TheLineOfALevelIsItsOwnWhenLookedAtLater) {
  CallStack stack;
  FrameGuard main(stack, "MAIN", 5, check::kModuleName);
  stack.Top().line = 46;
  {
    FrameGuard len(stack, "LEN");
    // While LEN is on top, level 1 is MAIN, so this sets MAIN's line to 47, not LEN's.
    stack.MutableLevel(1).line = 47;
  }
  FrameGuard block(stack, "(b)MAIN", 34, check::kModuleName);
  // The new top shows its own line and module, 34, not anything left by LEN at that depth.
  EXPECT_EQ(stack.Level(0).line, 34);
  EXPECT_EQ(stack.Level(0).module, check::kModuleName);
  EXPECT_EQ(stack.Level(1).line, 47);
}

TEST(Run, ErrorLevel) {
  run::Run run;
  Value one = Value::Integer(1);
  // ErrorLevel returns the code in force before the call: 0 at first, then 1 after it was set to 1
  // and a call with no arguments leaves it unchanged.
  EXPECT_EQ(run.ErrorLevel(std::span<const Value>(&one, 1)).AsInteger(), 0);
  EXPECT_EQ(run.ErrorLevel({}).AsInteger(), 1);
  Value text = Value::String("3");
  run.ErrorLevel(std::span<const Value>(&text, 1));
  // A string argument is expected to leave the exit code at 0, neither 3 nor the earlier 1.
  EXPECT_EQ(run.exit_code(), 0);
}

}  // namespace
}  // namespace platform::run
