// A field of the current work area by name, for tests, read the way the
// names of the run are read: FieldIndex, then FieldAt.
#pragma once

#include <optional>
#include <string_view>

#include "platform/tables/tables.h"

namespace platform::tables::testing {

// nullopt when the current work area holds no table or the table has no
// such field; NIL after the error of a field that cannot be read.
inline std::optional<run::Value> CurrentField(WorkAreas& areas, std::string_view name) {
  const int area = areas.current_number();
  const int index = areas.FieldIndex(area, name);
  if (index < 0) return std::nullopt;
  return areas.FieldAt(area, index);
}

}  // namespace platform::tables::testing
