// How MAIN brings a description to its key: a description of 40 characters
// or more gives its first 40, a shorter one is filled with blanks up to 40.
// MAIN (check.cpp) makes its keys by this rule with LEN, LEFT and SPACE, and
// the forecast of its seeks (description_forecast.h) by the same rule from
// the field's bytes: if the two ever made different keys, the seeks resolved
// ahead would all be dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "src/check.h"

namespace check {

// The key of a description of `length` characters: its first `kept`
// characters followed by `blanks` blanks; `cut` when it is LEFT's part.
struct KeyShape {
  bool cut;
  int64_t kept;
  int64_t blanks;
};

constexpr KeyShape KeyShapeOf(int64_t length) {
  constexpr auto kWidth = static_cast<int64_t>(kKeyWidth);
  return length >= kWidth ? KeyShape{true, kWidth, 0} : KeyShape{false, length, kWidth - length};
}

// The key of a description of `length` characters, when it is nothing but
// the description's first bytes (no blanks added): how many; 0 otherwise.
// Such keys can be taken from the description's bytes as they stand.
constexpr size_t KeyPrefixOf(int64_t length) {
  const KeyShape shape = KeyShapeOf(length);
  return shape.blanks == 0 ? static_cast<size_t>(shape.kept) : 0;
}

// Appends the key of a description to *out.
inline void AppendDescriptionKey(std::string_view description, std::vector<uint8_t>* out) {
  const KeyShape shape = KeyShapeOf(static_cast<int64_t>(description.size()));
  out->insert(out->end(), description.begin(), description.begin() + shape.kept);
  out->resize(out->size() + static_cast<size_t>(shape.blanks), ' ');
}

}  // namespace check
