// Values of the run: what variables hold, what fields read into, what operations
// take and give back.
//
// A value is NIL, a logical, a number, a string of bytes (optionally marked as the
// contents of a memo field), a date, an array, a code block or an object. Arrays,
// blocks and objects are shared by reference, like the language the check is
// written in; everything else is copied.
//
// Numbers are exact: a whole number is a 64-bit integer, anything else a double.
// Every number carries the width and decimals that STR without a width shows
// (a number read from a field keeps the field's width and decimals; a whole
// number made by a calculation stands in 10 positions).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::run {

class Value;
using Array = std::vector<Value>;

// A day number (Julian day); 0 is the empty date.
struct Date {
  int64_t day = 0;
  bool empty() const { return day == 0; }
  friend bool operator==(Date, Date) = default;
};

// Converts between day numbers and the calendar (proleptic Gregorian).
Date DateFromYmd(int year, int month, int day);
void YmdFromDate(Date d, int* year, int* month, int* day);
// "YYYYMMDD", or eight blanks for the empty date.
std::string DateToDigits(Date d);

struct Number {
  bool is_integer = true;
  int64_t integer = 0;  // valid when is_integer
  double real = 0;      // valid when !is_integer
  int width = 10;       // positions STR without a width uses
  int decimals = 0;
  double AsDouble() const { return is_integer ? static_cast<double>(integer) : real; }
};

// Something that can be evaluated: the key block, the error handler block.
class Block {
 public:
  virtual ~Block() = default;
  virtual Value Eval(std::span<const Value> args) = 0;
};

// An object of a class (the error record is the only class of the run).
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string_view class_name() const = 0;
};

enum class Type { kNil, kLogical, kNumber, kString, kDate, kArray, kBlock, kObject };

class Value {
 public:
  Value() = default;  // NIL

  static Value Logical(bool b);
  // A whole number; the width is the larger of 10 and the digits it needs.
  static Value Integer(int64_t n);
  static Value Integer(int64_t n, int width);
  static Value Real(double d, int width, int decimals);
  static Value FromNumber(Number n);
  static Value String(std::string s);
  static Value Memo(std::string s);
  static Value FromDate(Date d);
  static Value MakeArray(Array items = {});
  static Value MakeBlock(std::shared_ptr<Block> b);
  static Value MakeObject(std::shared_ptr<Object> o);

  // The accessors are inline: they are asked for on every read of a value,
  // many times over for each record a run walks.
  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_nil() const { return type() == Type::kNil; }
  bool is_logical() const { return type() == Type::kLogical; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_date() const { return type() == Type::kDate; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_block() const { return type() == Type::kBlock; }
  bool is_object() const { return type() == Type::kObject; }
  bool is_memo() const { return is_string() && std::get<Str>(v_).memo; }

  // REQUIRES: the value has the kind asked for.
  bool logical() const { return std::get<bool>(v_); }
  const Number& number() const { return std::get<Number>(v_); }
  const std::string& string() const { return std::get<Str>(v_).bytes; }
  // The bytes of a string moved out, for an operation that replaces the
  // value right after; the value is NIL afterwards. REQUIRES: is_string().
  std::string TakeString();
  // Makes the value the string (not a memo) of these bytes, in the room a
  // string value already has: a value read anew for every record keeps its
  // bytes' storage instead of taking new storage each time.
  void AssignString(std::string_view bytes);
  // Cuts a string to its first n bytes in place. What is left is a
  // character string, also of a memo's contents: part of a memo is no memo.
  // REQUIRES: is_string(), n <= string().size().
  void TruncateString(size_t n) {
    Str& s = std::get<Str>(v_);
    s.bytes.resize(n);
    s.memo = false;
  }
  Date date() const { return std::get<Date>(v_); }
  Array& array() const { return *std::get<std::shared_ptr<Array>>(v_); }  // shared
  const std::shared_ptr<Block>& block() const { return std::get<std::shared_ptr<Block>>(v_); }
  const std::shared_ptr<Object>& object() const { return std::get<std::shared_ptr<Object>>(v_); }

  // The whole part of a number, cut towards zero; 0 for anything else.
  int64_t AsInteger() const;

  // The type letter: C string, M memo, N number, D date, L logical, A array,
  // B block, O object, U NIL.
  char TypeLetter() const;

 private:
  struct Str {
    std::string bytes;
    bool memo = false;
  };
  std::variant<std::monostate, bool, Number, Str, Date, std::shared_ptr<Array>,
               std::shared_ptr<Block>, std::shared_ptr<Object>>
      v_;
};

inline Value Value::String(std::string s) {
  Value v;
  v.v_ = Str{std::move(s), false};
  return v;
}

// STR (value, width, decimals) for a number: right-aligned in the width
// (the number's own width and decimals when not given), asterisks when it
// does not fit. Width <= 0 given explicitly behaves as the number's own width.
std::string FormatNumber(const Number& n, int width, int decimals);
std::string FormatNumber(const Number& n);

// Upper-cases the letters a to z only.
std::string UpperAscii(std::string_view s);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace platform::run
