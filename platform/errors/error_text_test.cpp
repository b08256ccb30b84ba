/*
 * Checks the pure text functions with tables of inputs and expected texts. Records are built field
 * by field by Record, values by the run's constructors, and each row runs under its own trace name
 * so a failure names its case.
 */
#include "platform/errors/error_text.h"

#include <gtest/gtest.h>

#include "src/module_name.h"

namespace platform::errors {
namespace {

using run::Value;

// Severity defaults to 2, which ErrorMessage shows as "Error".
ErrorRecord Record(std::string subsystem, int64_t subcode, std::string description,
                   std::string filename, std::string operation, int64_t severity = 2) {
  ErrorRecord r;
  r.subsystem = std::move(subsystem);
  r.subcode = subcode;
  r.description = std::move(description);
  r.filename = std::move(filename);
  r.operation = std::move(operation);
  r.severity = severity;
  return r;
}

// Rows cover a file name, a file name over an operation, an operation alone, neither, an empty
// description that still keeps its two blanks before ": ", and severity 1 as a warning.
TEST(ErrorMessage, Forms) {
  struct {
    const char* name;
    ErrorRecord record;
    const char* want;
  } cases[] = {
      {"file name", Record("DBFNTX", 1001, "Open error", "m206.dbf", ""),
       "Error DBFNTX/1001  Open error: m206.dbf"},
      {"file name wins over operation", Record("DBFNTX", 1006, "Create error", "m206.ntx", "X"),
       "Error DBFNTX/1006  Create error: m206.ntx"},
      {"operation", Record("BASE", 1002, "Alias does not exist", "", "it"),
       "Error BASE/1002  Alias does not exist: it"},
      {"neither", Record("DBFNTX", 1201, "Workarea not indexed", "", ""),
       "Error DBFNTX/1201  Workarea not indexed"},
      {"empty description keeps its blanks", Record("BASE", 0, "", "", "SET"),
       "Error BASE/0  : SET"},
      {"severity 1 is a warning", Record("BASE", 7, "x", "", "", 1), "Warning BASE/7  x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorMessage(c.record), c.want);
  }
}

// A fresh record has OS code 0, which gives no line.
TEST(ErrorMessage, OsLine) {
  ErrorRecord r;
  EXPECT_EQ(OsLine(r), "");
  r.oscode = 32;
  EXPECT_EQ(OsLine(r), "(DOS Error 32)");
}

// A block whose Eval gives NIL, used only to have a value of block type.
class NamedBlock : public run::Block {
 public:
  Value Eval(std::span<const Value>) override { return Value(); }
};

// Each value is wrapped in a one-element array, so every expected text starts with " [ 1]". An
// integer is right-aligned in 10 positions, a field number in its own width 8 with 2 decimals, and
// an empty date gives eight blanks.
TEST(ArgumentsText, EveryTypeAndValueForm) {
  struct {
    const char* name;
    Value value;
    const char* want;
  } cases[] = {
      {"whole number in 10 positions", Value::Integer(5), " [ 1] = Type: N Val:          5"},
      {"field number keeps width and decimals", Value::Real(12.5, 8, 2),
       " [ 1] = Type: N Val:    12.50"},
      {"string raw", Value::String("ab c "), " [ 1] = Type: C Val: ab c "},
      {"memo", Value::Memo("m"), " [ 1] = Type: M Val: m"},
      {"date as digits", Value::FromDate(run::DateFromYmd(2024, 3, 7)),
       " [ 1] = Type: D Val: 20240307"},
      {"empty date", Value::FromDate(run::Date{}), " [ 1] = Type: D Val:         "},
      {"logical", Value::Logical(true), " [ 1] = Type: L Val: .T."},
      {"NIL has no value", Value(), " [ 1] = Type: U"},
      {"array", Value::MakeArray({Value(), Value()}), " [ 1] = Type: A Val: { Array of 2 Items }"},
      {"block", Value::MakeBlock(std::make_shared<NamedBlock>()),
       " [ 1] = Type: B Val: {|| Block }"},
      {"object", Value::MakeObject(std::make_shared<ErrorRecord>()),
       " [ 1] = Type: O Val: { ERROR Object }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArgumentsText(Value::MakeArray({c.value})), c.want);
  }
}

// An empty array and a non-array both give empty text; eleven NIL elements show positions 10 and
// 11 filling both columns with no leading blank.
TEST(ArgumentsText, ListsAndNonArrays) {
  EXPECT_EQ(ArgumentsText(Value::MakeArray()), "");
  EXPECT_EQ(ArgumentsText(Value()), "");
  EXPECT_EQ(ArgumentsText(Value::MakeArray({Value::Logical(false), Value::String("x")})),
            " [ 1] = Type: L Val: .F. [ 2] = Type: C Val: x");
  run::Array eleven(11, Value());
  std::string text = ArgumentsText(Value::MakeArray(eleven));
  EXPECT_NE(text.find(" [10] = Type: U [11] = Type: U"), std::string::npos) << text;
}

// Only a to z are upper-cased, so the byte after "error.log" is left as it is. Numbers lose the
// blanks of their width: 1000 gives "1000", -2.5 with 2 decimals "-2.50".
TEST(ValueText, Kinds) {
  const run::Date d = run::DateFromYmd(2024, 3, 7);
  struct {
    const char* name;
    Value value;
    bool switch_flag;
    const char* format;
    const char* want;
  } cases[] = {
      {"string upper-cased a to z only", Value::String("error.log\xe7"), false, "",
       "ERROR.LOG\xe7"},
      {"number trimmed", Value::Integer(1000), false, "", "1000"},
      {"negative with decimals", Value::Real(-2.5, 10, 2), false, "", "-2.50"},
      {"switch on", Value::Logical(true), true, "", "ON"},
      {"switch off", Value::Logical(false), true, "", "OFF"},
      {"logical", Value::Logical(false), false, "", ".F."},
      {"date in the format", Value::FromDate(d), false, "DD/MM/YYYY", "07/03/2024"},
      {"NIL", Value(), false, "", ""},
      {"array", Value::MakeArray(), false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValueText(c.value, c.switch_flag, c.format), c.want);
  }
}

// Lower-case letters mark fields as upper-case ones do; "yy" keeps the last two digits of 2024. An
// empty date keeps the separators and blanks every digit position.
TEST(FormatDate, Formats) {
  const run::Date d = run::DateFromYmd(2024, 3, 7);
  EXPECT_EQ(FormatDate(d, "DD/MM/YYYY"), "07/03/2024");
  EXPECT_EQ(FormatDate(d, "mm/dd/yy"), "03/07/24");
  EXPECT_EQ(FormatDate(run::Date{}, "DD/MM/YYYY"), "  /  /    ");
}

// before and after are the fill counts around the text: the first row's 20-character text in width
// 79 leaves 59 to share, 29 before and 30 after. A width equal to the length gives no fill; width
// 10 cuts the text.
TEST(Banner, Widths) {
  struct {
    const char* text;
    int width;
    char fill;
    int before, after;  // fill counts; -1: the text cut to the width
  } cases[] = {
      {" Velmoran Error Log ", 79, '-', 29, 30},
      {" Environmental Information ", 79, '-', 26, 26},
      {"Detailed Work Area Items", 79, '-', 27, 28},
      {" Internal Error Handling Information  ", 79, '-', 20, 21},
      {" Video Screen Dump ", 79, '#', 30, 30},
      {" Video Screen Dump ", 119, '#', 50, 50},
      {"Detailed Work Area Items", 24, '-', 0, 0},
      {"Detailed Work Area Items", 10, '-', -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    // A negative count marks a cut row, whose expected text is the first width characters.
    std::string want = c.before < 0 ? std::string(c.text).substr(0, static_cast<size_t>(c.width))
                                    : std::string(static_cast<size_t>(c.before), c.fill) + c.text +
                                          std::string(static_cast<size_t>(c.after), c.fill);
    EXPECT_EQ(Banner(c.text, c.width, c.fill), want);
  }
  // Widths of zero or below give empty text rather than a cut.
  EXPECT_EQ(Banner("abc", 0, '-'), "");
  EXPECT_EQ(Banner("abc", -3, '-'), "");
}

// The rows reach the largest value that fits, 999,999, and the first that does not, 1,000,000,
// which gives seven stars.
TEST(TraceLine, PictureAndName) {
  struct {
    int64_t line;
    const char* want;
  } pictures[] = {
      {0, "      0"},    {13, "     13"},     {999, "    999"},
      {1234, "  1,234"}, {999999, "999,999"}, {1000000, "*******"},
  };
  for (const auto& p : pictures) EXPECT_EQ(LinePicture(p.line), p.want) << p.line;

  EXPECT_EQ(TraceLine("DBUSEAREA", 0, ""), "DBUSEAREA             :       0 in Module: ");
  EXPECT_EQ(TraceLine("MAIN", 33, check::kModuleName),
            "MAIN                  :      33 in Module: " + std::string(check::kModuleName));
  // A name longer than 21 characters keeps only its first 21.
  EXPECT_EQ(TraceLine("A_PROCEDURE_NAME_LONGER_THAN_21", 1234, "m"),
            "A_PROCEDURE_NAME_LONG :   1,234 in Module: m");
}

}  // namespace
}  // namespace platform::errors
