/*
 * Builds run values of each kind, converts dates to and from Julian day numbers, and formats
 * numbers into fixed-width fields. It also supplies the ASCII-only case helpers used for name
 * matching. Integers get a default width of at least ten columns, and any number too wide for its
 * field prints as asterisks.
 */
#include "platform/run/value.h"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace platform::run {

namespace {
// Counts decimal digits, plus one for a minus sign. The unsigned negation also handles the most
// negative int64. For example, -123 gives 4.
int DigitsOf(int64_t n) {
  int digits = n < 0 ? 2 : 1;
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  while (u >= 10) {
    u /= 10;
    ++digits;
  }
  return digits;
}
}  // namespace

// Example: 2000-03-01 gives a = 0, y = 6800, m = 0, so 1 + 0 + 2482000 + 1700 - 68 + 17 - 32045 =
// 2451605.
Date DateFromYmd(int year, int month, int day) {
  // Fliegel and Van Flandern's conversion to a Julian day number.
  int64_t a = (14 - month) / 12;
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return Date{day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045};
}

// Inverse of DateFromYmd. When m is 10 or 11 (January or February), m / 10 is 1, which brings the
// month back into range and adds one to the year.
void YmdFromDate(Date d, int* year, int* month, int* day) {
  int64_t a = d.day + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t dd = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * dd / 4;
  int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + dd - 4800 + m / 10);
}

std::string DateToDigits(Date d) {
  // An empty date prints as eight spaces, the width of YYYYMMDD.
  if (d.empty()) return std::string(8, ' ');
  int y, m, dd;
  YmdFromDate(d, &y, &m, &dd);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
  return buf;
}

Value Value::Logical(bool b) {
  Value v;
  v.v_ = b;
  return v;
}
// The width is at least 10 columns and grows with the digits; 12345678901 gets 11.
Value Value::Integer(int64_t n) { return Integer(n, std::max(10, DigitsOf(n))); }
Value Value::Integer(int64_t n, int width) {
  Value v;
  v.v_ = Number{true, n, 0, width, 0};
  return v;
}
Value Value::Real(double d, int width, int decimals) {
  Value v;
  v.v_ = Number{false, 0, d, width, decimals};
  return v;
}
Value Value::FromNumber(Number n) {
  Value v;
  v.v_ = n;
  return v;
}
Value Value::Memo(std::string s) {
  Value v;
  v.v_ = Str{std::move(s), true};
  return v;
}
Value Value::FromDate(Date d) {
  Value v;
  v.v_ = d;
  return v;
}
Value Value::MakeArray(Array items) {
  Value v;
  v.v_ = std::make_shared<Array>(std::move(items));
  return v;
}
Value Value::MakeBlock(std::shared_ptr<Block> b) {
  Value v;
  v.v_ = std::move(b);
  return v;
}
Value Value::MakeObject(std::shared_ptr<Object> o) {
  Value v;
  v.v_ = std::move(o);
  return v;
}

// The value must hold a string, or std::get throws. Afterwards the value is nil.
std::string Value::TakeString() {
  std::string bytes = std::move(std::get<Str>(v_).bytes);
  v_ = std::monostate{};
  return bytes;
}

// Reuses an existing string's buffer. Either way the result is a plain, non-memo string.
void Value::AssignString(std::string_view bytes) {
  if (Str* s = std::get_if<Str>(&v_)) {
    s->bytes.assign(bytes);
    s->memo = false;
    return;
  }
  v_ = Str{std::string(bytes), false};
}

// Non-numbers, NaN and infinities give 0. Reals are truncated toward zero, so -2.7 gives -2.
int64_t Value::AsInteger() const {
  if (!is_number()) return 0;
  const Number& n = number();
  if (n.is_integer) return n.integer;
  if (!std::isfinite(n.real)) return 0;
  return static_cast<int64_t>(std::trunc(n.real));
}

char Value::TypeLetter() const {
  switch (type()) {
    case Type::kNil: return 'U';
    case Type::kLogical: return 'L';
    case Type::kNumber: return 'N';
    case Type::kString: return is_memo() ? 'M' : 'C';
    case Type::kDate: return 'D';
    case Type::kArray: return 'A';
    case Type::kBlock: return 'B';
    case Type::kObject: return 'O';
  }
  // Reached only for a Type outside the listed cases.
  return 'U';
}

std::string FormatNumber(const Number& n) { return FormatNumber(n, n.width, n.decimals); }

// A width of 0 or less falls back to the number's own width, and negative decimals become 0.
// Integers with no decimals go through to_string, which keeps large values exact. Otherwise the
// text is right-aligned with spaces, or turned into asterisks when too long: 3.14159 at width 5
// with 2 decimals gives " 3.14", while 12345.6 gives "12345.60", eight characters, so "*****".
std::string FormatNumber(const Number& n, int width, int decimals) {
  if (width <= 0) width = n.width;
  if (decimals < 0) decimals = 0;
  std::string text;
  if (n.is_integer && decimals == 0) {
    text = std::to_string(n.integer);
  } else {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, n.AsDouble());
    text = buf;
  }
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

// Only a to z change; other bytes, including those above 127, pass through unchanged.
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  // Strings of different lengths never match. Letters are folded to upper case, ASCII only.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace platform::run
