// Every operation the check procedure calls, with its arguments as the
// procedure passes them. The program binds them to the facilities
// (platform_operations.cpp); tests bind them to a recording double.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
  // DEVOUT of texts joined left to right, for a line of texts (whose joins
  // cannot fail) that need not be made into one value first.
  virtual void DevOutJoined(std::span<const std::string_view> texts) {
    std::string line;
    for (std::string_view t : texts) line += t;
    DevOut(Value::String(std::move(line)));
  }
  virtual void SelectArea(const Value& area) = 0;             // DBSELECTAREA
  virtual Value UseArea(std::span<const Value> args) = 0;     // DBUSEAREA
  virtual Value CreateIndex(std::span<const Value> args) = 0; // DBCREATEINDEX
  virtual void GoTop() = 0;                                   // DBGOTOP
  virtual bool Eof() = 0;                                     // EOF
  // ALIAS->FIELD read.
  virtual Value AliasedField(std::string_view alias, std::string_view field) = 0;

  // What the names of MAIN lead to, for MAIN to look each name up once and
  // again only when it may lead elsewhere.
  // A number that changes whenever a table is opened or closed: until then an
  // alias leads to the same work area and a field name to the same field.
  virtual uint64_t TablesVersion() = 0;
  virtual int CurrentArea() = 0;  // SELECT ()
  // Both of the above, as every read of a bare name asks them together.
  struct NameScope {
    uint64_t tables;
    int area;
  };
  virtual NameScope CurrentNameScope() { return {TablesVersion(), CurrentArea()}; }
  // The work area that ALIAS->FIELD reads for the alias; 0 when none.
  virtual int AliasedArea(std::string_view alias) = 0;
  // The place of a field in the table of work area n; -1 when there is none.
  virtual int FieldIndex(int area, std::string_view name) = 0;
  // The value of that field in work area n's current record, read as
  // ALIAS->FIELD reads it (NIL after a read error).
  virtual Value FieldAt(int area, int index) = 0;
  // The same read into *into, reusing the room of the string it holds. False
  // when the read failed (its error raised, *into as it was): the read gives
  // NIL then.
  virtual bool FieldInto(int area, int index, Value* into) {
    *into = FieldAt(area, index);
    return true;
  }
  virtual void OrdSetFocus(const Value& order) = 0;           // its result dropped
  virtual Value Seek(const Value& key) = 0;                   // DBSEEK (key, NIL, NIL)
  virtual bool Found() = 0;
  virtual void Tone(const Value& frequency, const Value& duration) = 0;
  virtual int64_t Inkey(const Value& seconds) = 0;            // INKEY (0)
  virtual void Skip(const Value& n) = 0;                      // DBSKIP (1)
};

}  // namespace check
