/*
 * Binds each operation of the check procedure to one call on the run's settings, console, work
 * areas or indexes, and keeps no state of its own beyond those references. Arguments pass through
 * as the procedure gives them. Where the facility takes a list, a single value is wrapped in a
 * one-element span.
 */
#include "src/platform_operations.h"

namespace check {

Value PlatformOperations::Set(std::span<const Value> args) { return settings_.Set(args); }
Value PlatformOperations::SetCentury(std::span<const Value> args) {
  return settings_.SetCentury(args);
}
// SCROLL () passes an empty argument list.
void PlatformOperations::Scroll() { console_.Scroll({}); }
void PlatformOperations::SetPos(const Value& row, const Value& col) { console_.SetPos(row, col); }
void PlatformOperations::DevPos(const Value& row, const Value& col) { console_.DevPos(row, col); }
void PlatformOperations::DevOut(const Value& text) {
  // The span points at the caller's one argument rather than at a copy, so it is valid only for
  // the duration of the call.
  console_.DevOut(std::span<const Value>(&text, 1));
}
// The texts go to the console as separate pieces, instead of the base class's join into one string
// followed by DevOut.
void PlatformOperations::DevOutJoined(std::span<const std::string_view> texts) {
  console_.DevOutJoined(texts);
}
void PlatformOperations::SelectArea(const Value& area) { areas_.SelectArea(area); }
Value PlatformOperations::UseArea(std::span<const Value> args) { return areas_.UseArea(args); }
Value PlatformOperations::CreateIndex(std::span<const Value> args) {
  return indexes_.CreateIndex(args);
}
void PlatformOperations::GoTop() { areas_.GoTop(); }
bool PlatformOperations::Eof() { return areas_.Eof(); }
Value PlatformOperations::AliasedField(std::string_view alias, std::string_view field) {
  return areas_.AliasedField(alias, field);
}
uint64_t PlatformOperations::TablesVersion() { return areas_.tables_version(); }
int PlatformOperations::CurrentArea() { return areas_.current_number(); }
// Both parts come straight from the work areas, not through the two virtual calls the base class
// makes.
Operations::NameScope PlatformOperations::CurrentNameScope() {
  return {areas_.tables_version(), areas_.current_number()};
}
int PlatformOperations::AliasedArea(std::string_view alias) {
  return areas_.AliasedAreaNumber(alias);
}
int PlatformOperations::FieldIndex(int area, std::string_view name) {
  return areas_.FieldIndex(area, name);
}
Value PlatformOperations::FieldAt(int area, int index) { return areas_.FieldAt(area, index); }
// Replaces the base class's read through FieldAt, which always reports success. Both the reuse of
// the string's room and the false on a failed read come from the work areas here.
bool PlatformOperations::FieldInto(int area, int index, Value* into) {
  return areas_.FieldInto(area, index, into);
}
void PlatformOperations::OrdSetFocus(const Value& order) {
  indexes_.FocusOrder(std::span<const Value>(&order, 1));
}
Value PlatformOperations::Seek(const Value& key) {
  // Built once and shared by every seek; it is passed for both NIL arguments of DBSEEK (key, NIL,
  // NIL).
  static const Value kNil;
  return indexes_.Seek(key, kNil, kNil);
}
bool PlatformOperations::Found() { return indexes_.Found(); }
void PlatformOperations::Tone(const Value& frequency, const Value& duration) {
  console_.Tone(frequency, duration);
}
int64_t PlatformOperations::Inkey(const Value& seconds) {
  return console_.Inkey(std::span<const Value>(&seconds, 1));
}
void PlatformOperations::Skip(const Value& n) { areas_.Skip(std::span<const Value>(&n, 1)); }

}  // namespace check
