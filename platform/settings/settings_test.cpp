/*
 * Tests SET through a fixture that wires a run, its error system with a scripted handler that
 * records each raised error, and a Settings. A new fixture is built for each check, so every
 * setting starts at its start value. The tests cover the logical reading rule, a main-procedure
 * sequence, number limits with the SET error's record, the link between the date format and the
 * century flag, unknown ids and NIL.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>

#include "platform/errors/testing/scripted_handler.h"

namespace platform::settings {
namespace {

// The members are built in declaration order: the error system needs the run, and the handler is
// installed on the error system before Settings takes a reference to it.
struct Fixture {
  run::Run run;
  errors::ErrorSystem errors{run};
  std::shared_ptr<errors::testing::ScriptedHandler> handler =
      errors::testing::InstallScriptedHandler(errors);
  Settings settings{errors};
};

Value S(const char* s) { return Value::String(s); }

TEST(Settings, LogicalReadingRule) {
  // Each value is applied once from false and once from true. A value that cannot be read leaves
  // the setting where it was, so the two columns differ; a readable one gives the same result from
  // both.
  struct {
    Value v;
    bool from_false;
    bool from_true;
  } kCases[] = {
      {S("ON"), true, true},   {S("on"), true, true},    {S("On "), true, true},
      {S("ONE"), true, true},  {S("off"), false, false}, {S("OFFICE"), false, false},
      {S("OF"), false, true},  {S("O"), false, true},    {S(""), false, true},
      {S(".T."), false, true}, {Value::Integer(1), false, true},
      {Value::Logical(true), true, true},
  };
  for (const auto& c : kCases) {
    Fixture f;
    f.settings.Set(kDeleted, Value::Logical(false));
    f.settings.Set(kDeleted, c.v);
    EXPECT_EQ(f.settings.Logical(kDeleted), c.from_false);
    f.settings.Set(kDeleted, Value::Logical(true));
    f.settings.Set(kDeleted, c.v);
    EXPECT_EQ(f.settings.Logical(kDeleted), c.from_true);
  }
  Fixture f;
  EXPECT_TRUE(f.handler->records.empty());
}

TEST(Settings, MainProceduresSettings) {
  Fixture f;
  Settings& s = f.settings;
  s.Set(kConsole, S("ON"));
  s.Set(kDeleted, S("ON"));
  s.Set(kWrap, S("ON"));
  s.Set(kIntensity, S("ON"));
  s.Set(kEscape, S("ON"));
  s.Set(kScoreboard, S("OFF"));
  s.Set(kBell, S("OFF"));
  s.Set(kExact, S("OFF"));
  s.Set(kDevice, S("SCREEN"));
  s.Set(kPrinter, S("OFF"));
  s.Set(kConfirm, S("OFF"));
  // SET returns the value before the call, and DECIMALS starts at 2.
  EXPECT_EQ(s.Set(kDecimals, Value::Integer(5)).AsInteger(), 2);
  bool century = s.SetCentury({}).logical();
  EXPECT_FALSE(century);
  s.Set(kDateFormat, S(century ? "dd/mm/yyyy" : "dd/mm/yy"));
  Value on = S("ON");
  s.SetCentury(std::span<const Value>(&on, 1));
  s.Set(kDelimiters, S("OFF"));
  // SET with only the id reads the setting without changing it. The earlier SetCentury upper-cased
  // the whole format while widening its year.
  EXPECT_EQ(s.Set(kDateFormat).string(), "DD/MM/YYYY");
  EXPECT_TRUE(s.SetCentury({}).logical());
  EXPECT_TRUE(s.Logical(kDeleted));
  EXPECT_TRUE(s.Logical(kWrap));
  EXPECT_FALSE(s.Logical(kScoreboard));
  EXPECT_EQ(s.Number(kDecimals), 5);
  // No console link is installed, so COLOR and TYPEAHEAD come from their slots' start values.
  EXPECT_EQ(s.Text(kColor), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(s.Number(kTypeahead), 50);
  EXPECT_EQ(s.Text(kEol), "\r\n");
  EXPECT_TRUE(f.handler->records.empty());
}

TEST(Settings, NumberLimits) {
  struct {
    int id;
    Value v;
    int64_t want;
    bool error;
  } kCases[] = {
      {kDecimals, Value::Integer(-1), 2, true},
      {kDecimals, S("A"), 65, false},
      {kDecimals, Value::Real(2.9, 3, 1), 2, false},
      {kDecimals, S("AB"), 2, false},
      {kTypeahead, Value::Integer(10), 16, false},
      {kTypeahead, Value::Integer(-3), 16, false},
      {kTypeahead, Value::Integer(5000), 4096, false},
      {kTypeahead, Value::Integer(0), 0, false},
      {kBackgroundTick, Value::Integer(0), 1000, false},
      {kErrorLoop, Value::Integer(0), 8, false},
      {kErrorLoop, Value::Integer(-1), 8, true},
      {kErrorLoop, Value(), 8, true},
      {kErrorLoop, Value::Integer(1), 1, false},
      {kEventMask, Value::Integer(-5), -5, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    Fixture f;
    // The SET error allows no answer but Quit, as the default handler gives it.
    f.handler->on_call = [&](errors::ErrorRecord&) { f.run.RequestQuit(); };
    f.settings.Set(c.id, c.v);
    EXPECT_EQ(f.settings.Number(c.id), c.want);
    ASSERT_EQ(f.handler->records.size(), c.error ? 1u : 0u);
    if (c.error) {
      const auto& r = *f.handler->records[0];
      EXPECT_EQ(r.subsystem, "BASE");
      EXPECT_EQ(r.gencode, 1);
      EXPECT_EQ(r.subcode, 2020);
      EXPECT_EQ(r.operation, "SET");
      EXPECT_EQ(r.flags, 0);
      // For any id but BLOCKFLAG the record keeps two arguments: the id and the value.
      EXPECT_EQ(r.args.array().size(), 2u);
    }
  }
}

TEST(Settings, DateFormatAndCentury) {
  Fixture f;
  Settings& s = f.settings;
  // Lower-case y's count towards the century flag, and the text is stored as given.
  s.Set(kDateFormat, S("dd/mm/yyyy"));
  EXPECT_TRUE(s.century());
  EXPECT_EQ(s.Text(kDateFormat), "dd/mm/yyyy");
  s.Set(kDateFormat, S("dd/mm/yy"));
  EXPECT_FALSE(s.century());
  Value on = S("ON");
  s.SetCentury(std::span<const Value>(&on, 1));
  EXPECT_EQ(s.Text(kDateFormat), "DD/MM/YYYY");
  s.Set(kDateFormat, S("dd.mm.yy"));
  // Setting "dd.mm.yy" cleared the flag, so ON is a change once more and widens the year.
  s.SetCentury(std::span<const Value>(&on, 1));  // the flag changes again
  EXPECT_EQ(s.Text(kDateFormat), "DD.MM.YYYY");
  s.SetCentury(std::span<const Value>(&on, 1));  // no change, no rewrite
  EXPECT_EQ(s.Text(kDateFormat), "DD.MM.YYYY");
  Value off = S("OFF");
  s.SetCentury(std::span<const Value>(&off, 1));
  EXPECT_EQ(s.Text(kDateFormat), "DD.MM.YY");
  s.Set(kDateFormat, S("dd-mm"));
  s.SetCentury(std::span<const Value>(&on, 1));
  EXPECT_EQ(s.Text(kDateFormat), "YYYYDD-MM");
}

TEST(Settings, NoSuchIdAndNil) {
  Fixture f;
  // Ids 0 and 999 have no slot, so SET returns NIL and changes nothing.
  EXPECT_TRUE(f.settings.Set(0).is_nil());
  EXPECT_TRUE(f.settings.Set(999).is_nil());
  f.settings.Set(kDefault, S("dir"));
  // NIL clears a character setting, but a logical setting keeps its value.
  f.settings.Set(kDefault, Value());
  EXPECT_EQ(f.settings.Text(kDefault), "");
  f.settings.Set(kDeleted, S("ON"));
  f.settings.Set(kDeleted, Value());
  EXPECT_TRUE(f.settings.Logical(kDeleted));
  Value pair = f.settings.Set(kErrorLog);
  EXPECT_EQ(pair.array()[0].string(), "error.log");
  EXPECT_FALSE(pair.array()[1].logical());
}

}  // namespace
}  // namespace platform::settings
