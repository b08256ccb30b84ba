// The texts that the default handler and the error report make from error
// records and values. Pure functions: no I/O, no state.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error_record.h"
#include "platform/run/value.h"

namespace platform::errors {

// ERRORMESSAGE: "Error" (severity above 1) or "Warning", the subsystem, "/",
// the subcode, two blanks, the description, then ": " and the file name, or
// ": " and the operation when there is no file name.
std::string ErrorMessage(const ErrorRecord& record);

// "(DOS Error n)", or empty when the record carries no OS code.
std::string OsLine(const ErrorRecord& record);

// The text of one argument (CSTR): a string raw, a number right-aligned in its
// own width and decimals, a date as YYYYMMDD (eight blanks when empty), ".T."
// or ".F.", "{ Array of n Items }", "{|| Block }", "{ CLASS Object }";
// "Type: U" for NIL.
std::string ArgumentValueText(const Value& v);

// ARGUMENTS: for each element " [" + position in 2 columns + "] = Type: " +
// type letter, then " Val: " + ArgumentValueText unless the element is NIL.
// Empty for an empty array and for anything that is not an array.
std::string ArgumentsText(const Value& args);

// DTOC: the date in the date format (the letters D, M and Y in either case
// mark the digits of day, month and year; everything else is copied). An empty
// date gives blanks where the digits would stand.
std::string FormatDate(run::Date date, std::string_view format);

// STRVALUE: strings upper-cased (a to z only), numbers as STR without a width
// with the blanks trimmed, dates by FormatDate and upper-cased, logicals as
// "ON"/"OFF" (switch_flag) or ".T."/".F."; empty for anything else.
std::string ValueText(const Value& v, bool switch_flag, std::string_view date_format);

// The text centred in `width` with `fill`: (width - length) / 2 fill
// characters, the text, fill up to the width. A width not above the text's
// length gives the text's first `width` characters (nothing for width <= 0).
std::string Banner(std::string_view text, int width, char fill);

// The line number by the picture "999,999": 7 characters, right-aligned, a
// comma between thousands and units when there are thousands; seven "*" above
// 999,999.
std::string LinePicture(int64_t line);

// One trace line: the name cut or blank-filled to 21, " : ", the line by the
// picture, " in Module: ", the module.
std::string TraceLine(std::string_view name, int64_t line, std::string_view module);

// name + "(" + line + ")": how the handler's messages show a call position.
std::string CallPosition(std::string_view name, int64_t line);
// The same text handed to `put` piece by piece, for a writer that must not
// ask for memory.
template <typename Put>
void PutCallPosition(std::string_view name, int64_t line, Put&& put) {
  std::array<char, 24> digits;
  const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), line).ptr;
  put(name);
  put(std::string_view("("));
  put(std::string_view(digits.data(), static_cast<size_t>(end - digits.data())));
  put(std::string_view(")"));
}

}  // namespace platform::errors
