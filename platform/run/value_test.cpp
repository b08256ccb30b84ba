/*
 * Checks the value layer: number formatting at a given width and at the number's own width, the
 * calendar round trip and digit form of dates, type letters, arrays shared by reference, and
 * assigning and cutting string bytes in place.
 */
#include "platform/run/value.h"

#include <gtest/gtest.h>

namespace platform::run {
namespace {

// In a width of six, a number needs seven digits or more to overflow; 1000000 then shows as six
// asterisks instead of being cut to fit.
TEST(FormatNumber, WidthSixAsTheTotalsLineUsesIt) {
  struct {
    int64_t n;
    const char* want;
  } kCases[] = {
      {0, "     0"}, {7, "     7"}, {999999, "999999"}, {1000000, "******"}, {4294967295, "******"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(FormatNumber(Value::Integer(c.n).number(), 6, 0), c.want);
  }
}

TEST(FormatNumber, OwnWidthAndDecimals) {
  // Integer(5) takes the default width of 10, so the digit stands after nine blanks. Real(3.5, 6,
  // 2) pads to two decimals and right-aligns them in six positions.
  EXPECT_EQ(FormatNumber(Value::Integer(5).number()), "         5");
  EXPECT_EQ(FormatNumber(Value::Real(3.5, 6, 2).number()), "  3.50");
  EXPECT_EQ(FormatNumber(Value::Integer(-12, 5).number()), "  -12");
}

TEST(Date, RoundTripsAndDigits) {
  Date d = DateFromYmd(2026, 12, 15);
  int y, m, dd;
  YmdFromDate(d, &y, &m, &dd);
  EXPECT_EQ(y, 2026);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(dd, 15);
  EXPECT_EQ(DateToDigits(d), "20261215");
  // Adding days to a day number has to carry over the end of a month and a year. The empty date
  // gives eight blanks, not digits.
  EXPECT_EQ(DateToDigits(Date{d.day + 17}), "20270101");
  EXPECT_EQ(DateToDigits(Date{}), "        ");
}

TEST(Value, TypeLettersAndSharing) {
  EXPECT_EQ(Value().TypeLetter(), 'U');
  EXPECT_EQ(Value::String("x").TypeLetter(), 'C');
  EXPECT_EQ(Value::Memo("x").TypeLetter(), 'M');
  EXPECT_EQ(Value::Integer(1).TypeLetter(), 'N');
  EXPECT_EQ(Value::FromDate(Date{}).TypeLetter(), 'D');
  EXPECT_EQ(Value::Logical(true).TypeLetter(), 'L');
  Value a = Value::MakeArray();
  // Copying an array value copies only the shared pointer, so a push through b is seen through a.
  Value b = a;
  b.array().push_back(Value::Integer(1));
  EXPECT_EQ(a.array().size(), 1u);
  EXPECT_EQ(a.TypeLetter(), 'A');
}

// A value read anew for every record takes the bytes into the room it has:
// whatever it held before, it is then a plain string of exactly those bytes.
TEST(Value, AssignStringWhateverTheValueHeld) {
  const std::string long_text(60, 'x');
  struct {
    const char* name;
    Value before;
    std::string bytes;
  } kCases[] = {
      {"NIL", Value(), "PARAFUSO 10MM"},
      {"a number", Value::Integer(7), "PARAFUSO 10MM"},
      {"a memo", Value::Memo("memo text"), "PARAFUSO 10MM"},
      {"a longer string", Value::String(long_text), "ABC"},
      {"a shorter string", Value::String("AB"), long_text},
      {"an array", Value::MakeArray({Value::Integer(1)}), ""},
  };
  // The loop variable is not const because each case calls AssignString on its own stored value.
  for (auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.before.AssignString(c.bytes);
    ASSERT_TRUE(c.before.is_string());
    EXPECT_FALSE(c.before.is_memo());
    EXPECT_EQ(c.before.string(), c.bytes);
  }
  Value v = Value::String(long_text);
  v.TruncateString(40);
  EXPECT_EQ(v.string(), std::string(40, 'x'));
}

}  // namespace
}  // namespace platform::run
