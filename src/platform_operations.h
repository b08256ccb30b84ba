// The check's operations bound to the facilities of the run.
#pragma once

#include "platform/console/console.h"
#include "platform/index/index.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"
#include "src/operations.h"

namespace check {

// Holds only references to four facilities, so it must not outlive them. In the program it is made
// after all four and, as a later member, destroyed before them.
class PlatformOperations : public Operations {
 public:
  PlatformOperations(platform::settings::Settings& settings, platform::console::Console& console,
                     platform::tables::WorkAreas& areas, platform::index::Indexes& indexes)
      : settings_(settings), console_(console), areas_(areas), indexes_(indexes) {}

  Value Set(std::span<const Value> args) override;
  Value SetCentury(std::span<const Value> args) override;
  void Scroll() override;
  void SetPos(const Value& row, const Value& col) override;
  void DevPos(const Value& row, const Value& col) override;
  void DevOut(const Value& text) override;
  // Overrides the default join so that the console receives the texts as separate pieces.
  void DevOutJoined(std::span<const std::string_view> texts) override;
  void SelectArea(const Value& area) override;
  Value UseArea(std::span<const Value> args) override;
  Value CreateIndex(std::span<const Value> args) override;
  void GoTop() override;
  bool Eof() override;
  Value AliasedField(std::string_view alias, std::string_view field) override;
  uint64_t TablesVersion() override;
  int CurrentArea() override;
  // Reads both values from the work areas in one call, where the base default makes two further
  // virtual calls.
  NameScope CurrentNameScope() override;
  int AliasedArea(std::string_view alias) override;
  int FieldIndex(int area, std::string_view name) override;
  Value FieldAt(int area, int index) override;
  // Overrides the default so that the work areas fill *into in place and report a failed read.
  bool FieldInto(int area, int index, Value* into) override;
  void OrdSetFocus(const Value& order) override;
  Value Seek(const Value& key) override;
  bool Found() override;
  void Tone(const Value& frequency, const Value& duration) override;
  int64_t Inkey(const Value& seconds) override;
  void Skip(const Value& n) override;

 private:
  // Serves Set and SetCentury.
  platform::settings::Settings& settings_;
  // Serves screen output, positioning, tones and keys.
  platform::console::Console& console_;
  // Serves selection, opening, movement, EOF and field reads.
  platform::tables::WorkAreas& areas_;
  // Serves index creation, order focus, Seek and Found.
  platform::index::Indexes& indexes_;
};

}  // namespace check
