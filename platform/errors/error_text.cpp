/*
 * Turns error records and values into the texts of error messages and the report. ErrorMessage and
 * OsLine read record fields, ArgumentsText lists an argument array through ArgumentValueText,
 * ValueText and FormatDate render values, and Banner, LinePicture and TraceLine lay out
 * fixed-width lines; CallPosition gathers the pieces PutCallPosition hands out, so both give the
 * same text.
 */
#include "platform/errors/error_text.h"

#include <cstdio>

namespace platform::errors {

std::string ErrorMessage(const ErrorRecord& record) {
  // Severity 2 or more gives "Error"; 0 and 1 give "Warning".
  std::string m = record.severity > 1 ? "Error" : "Warning";
  m += ' ';
  m += record.subsystem;
  m += '/';
  m += std::to_string(record.subcode);
  m += "  ";
  m += record.description;
  // The file name wins; the operation shows only when there is no file name.
  if (!record.filename.empty()) {
    m += ": ";
    m += record.filename;
  } else if (!record.operation.empty()) {
    m += ": ";
    m += record.operation;
  }
  return m;
}

std::string OsLine(const ErrorRecord& record) {
  if (record.oscode == 0) return {};
  return "(DOS Error " + std::to_string(record.oscode) + ")";
}

std::string ArgumentValueText(const Value& v) {
  switch (v.type()) {
    case run::Type::kString:
      return v.string();
    case run::Type::kNumber:
      return run::FormatNumber(v.number());
    case run::Type::kDate:
      return run::DateToDigits(v.date());
    case run::Type::kLogical:
      return v.logical() ? ".T." : ".F.";
    case run::Type::kArray:
      return "{ Array of " + std::to_string(v.array().size()) + " Items }";
    case run::Type::kBlock:
      return "{|| Block }";
    case run::Type::kObject:
      return "{ " + std::string(v.object()->class_name()) + " Object }";
    // NIL falls through to "Type: " and its letter; ArgumentsText never asks, since it skips the
    // value of a NIL element.
    case run::Type::kNil:
      break;
  }
  return std::string("Type: ") + v.TypeLetter();
}

std::string ArgumentsText(const Value& args) {
  if (!args.is_array()) return {};
  std::string out;
  int position = 0;
  for (const Value& v : args.array()) {
    ++position;
    out += " [";
    // Two columns, no decimals: position 1 gives " 1", position 11 gives "11".
    out += run::FormatNumber(run::Value::Integer(position).number(), 2, 0);
    out += "] = Type: ";
    out += v.TypeLetter();
    if (!v.is_nil()) {
      out += " Val: ";
      out += ArgumentValueText(v);
    }
  }
  return out;
}

namespace {
// ASCII letters only, so format letters match in either case.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The last `count` digits of `value`, zero-padded, or blanks for an empty date.
std::string Digits(int value, size_t count, bool blank) {
  if (blank) return std::string(count, ' ');
  std::string s = std::to_string(value < 0 ? -value : value);
  if (s.size() < count) s.insert(0, count - s.size(), '0');
  return s.substr(s.size() - count);
}
}  // namespace

std::string FormatDate(run::Date date, std::string_view format) {
  int year = 0, month = 0, day = 0;
  // An empty date keeps zeros here; Digits turns them into blanks.
  if (!date.empty()) run::YmdFromDate(date, &year, &month, &day);
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    char c = Fold(format[i]);
    if (c != 'D' && c != 'M' && c != 'Y') {
      out += format[i++];
      continue;
    }
    // A run of one letter, in either case, is one field and its length the digit count: "YYYY"
    // gives four digits, "yy" two.
    size_t run = 0;
    while (i + run < format.size() && Fold(format[i + run]) == c) ++run;
    int value = c == 'D' ? day : c == 'M' ? month : year;
    out += Digits(value, run, date.empty());
    i += run;
  }
  return out;
}

std::string ValueText(const Value& v, bool switch_flag, std::string_view date_format) {
  switch (v.type()) {
    case run::Type::kString:
      return run::UpperAscii(v.string());
    case run::Type::kNumber: {
      std::string s = run::FormatNumber(v.number());
      // FormatNumber pads to its width; an all-blank result gives empty text.
      size_t b = s.find_first_not_of(' ');
      if (b == std::string::npos) return {};
      size_t e = s.find_last_not_of(' ');
      return s.substr(b, e - b + 1);
    }
    case run::Type::kDate:
      return run::UpperAscii(FormatDate(v.date(), date_format));
    case run::Type::kLogical:
      if (switch_flag) return v.logical() ? "ON" : "OFF";
      return v.logical() ? ".T." : ".F.";
    default:
      return {};
  }
}

std::string Banner(std::string_view text, int width, char fill) {
  if (width <= 0) return {};
  const int length = static_cast<int>(text.size());
  if (width <= length) return std::string(text.substr(0, static_cast<size_t>(width)));
  // The odd fill character goes after the text: width 79 and length 20 give 29 before and 30
  // after.
  const int before = (width - length) / 2;
  std::string out(static_cast<size_t>(before), fill);
  out += text;
  out.append(static_cast<size_t>(width - before - length), fill);
  return out;
}

std::string LinePicture(int64_t line) {
  // The limits keep the picture at seven characters: 999,999 and -99,999 fill it exactly.
  if (line > 999999 || line < -99999) return std::string(7, '*');
  std::string digits = std::to_string(line < 0 ? -line : line);
  if (digits.size() > 3) digits.insert(digits.size() - 3, 1, ',');
  if (line < 0) digits.insert(0, 1, '-');
  return std::string(7 - digits.size(), ' ') + digits;
}

std::string TraceLine(std::string_view name, int64_t line, std::string_view module) {
  // Cut to 21, then blank-filled to 21.
  std::string out(name.substr(0, 21));
  out.resize(21, ' ');
  out += " : ";
  out += LinePicture(line);
  out += " in Module: ";
  out += module;
  return out;
}

std::string CallPosition(std::string_view name, int64_t line) {
  std::string text;
  PutCallPosition(name, line, [&text](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace platform::errors
