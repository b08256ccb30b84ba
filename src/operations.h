// Every operation the check procedure calls, with its arguments as the
// procedure passes them. The program binds them to the facilities
// (platform_operations.cpp); tests bind them to a recording double.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/run/value.h"

namespace check {

using platform::run::Value;

class Operations {
 public:
  virtual ~Operations() = default;
  virtual Value Set(std::span<const Value> args) = 0;         // SET
  virtual Value SetCentury(std::span<const Value> args) = 0;  // __SETCENTURY
  virtual void Scroll() = 0;                                  // SCROLL ()
  virtual void SetPos(const Value& row, const Value& col) = 0;
  virtual void DevPos(const Value& row, const Value& col) = 0;
  virtual void DevOut(const Value& text) = 0;
  virtual void SelectArea(const Value& area) = 0;             // DBSELECTAREA
  virtual Value UseArea(std::span<const Value> args) = 0;     // DBUSEAREA
  virtual Value CreateIndex(std::span<const Value> args) = 0; // DBCREATEINDEX
  virtual void GoTop() = 0;                                   // DBGOTOP
  virtual bool Eof() = 0;                                     // EOF
  // ALIAS->FIELD read.
  virtual Value AliasedField(std::string_view alias, std::string_view field) = 0;
  // A field of the current work area by name; nullopt when there is none.
  virtual std::optional<Value> FieldByName(std::string_view name) = 0;
  virtual Value OrdSetFocus(const Value& order) = 0;
  virtual Value Seek(const Value& key) = 0;                   // DBSEEK (key, NIL, NIL)
  virtual bool Found() = 0;
  virtual void Tone(const Value& frequency, const Value& duration) = 0;
  virtual int64_t Inkey(const Value& seconds) = 0;            // INKEY (0)
  virtual void Skip(const Value& n) = 0;                      // DBSKIP (1)
};

}  // namespace check
