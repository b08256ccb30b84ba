// The rule of what a seek finds (soft seek off), written once for the seek
// made on its own (operations.cpp) and the seeks resolved ahead
// (seek_ahead.cpp): a change to it, a scope or a filter for instance, is
// made here for both.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::index {

// Whether a record counts for a seek: any record with DELETED off, else one
// known not to be marked deleted (nullopt: its mark is not known).
inline bool VisibleForSeek(bool hide_deleted, std::optional<bool> deleted) {
  return !hide_deleted || deleted == false;
}

// A seek ends on a found record when the entry it stands on matches the
// search key, the entry's record is one of the table's (1 to `records`),
// and that record is visible. `visible` is asked last, since learning a
// deleted mark may cost a read.
template <class Visible>
bool SeekFinds(bool matches, uint32_t record, uint32_t records, Visible&& visible) {
  return matches && record >= 1 && record <= records && visible();
}

}  // namespace platform::index
