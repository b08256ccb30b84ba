#include "platform/run/run.h"

#include <gtest/gtest.h>

namespace platform::run {
namespace {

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
    SCOPED_TRACE(c.args[0]);
    Switches s(c.args);
    EXPECT_EQ(s.Has(c.name), c.present);
    if (c.present) {
      EXPECT_EQ(*s.Find(c.name), c.value);
    }
    EXPECT_EQ(s.Number(c.name), c.number);
  }
}

TEST(Switches, ProgramArgumentsDropEverySwitch) {
  Switches s({"abc", "//IN", "/INFO", "//NOALERT"});
  EXPECT_EQ(s.ProgramArguments(), (std::vector<std::string>{"abc", "/INFO"}));
}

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
  other.Steps(2 * 65536 + 1);
  EXPECT_EQ(other_polls, 3);
  other.Steps(65535);
  EXPECT_EQ(other_polls, 3);
  other.Steps(1);
  EXPECT_EQ(other_polls, 4);
}

TEST(Run, ErrorLevel) {
  run::Run run;
  Value one = Value::Integer(1);
  EXPECT_EQ(run.ErrorLevel(std::span<const Value>(&one, 1)).AsInteger(), 0);
  EXPECT_EQ(run.ErrorLevel({}).AsInteger(), 1);
  Value text = Value::String("3");
  run.ErrorLevel(std::span<const Value>(&text, 1));
  EXPECT_EQ(run.exit_code(), 0);
}

}  // namespace
}  // namespace platform::run
