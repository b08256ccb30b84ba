#include "platform/index/seek_ahead.h"

#include <algorithm>
#include <cstring>

#include "platform/index/key_sorter.h"

namespace platform::index {

void SeekAhead::Clear() {
  next_ = count_ = 0;
  area_ = nullptr;
}

size_t SeekAhead::Fill(SeekForecast& forecast, tables::WorkArea& area, bool hide_deleted,
                       size_t batch) {
  Clear();
  values_.clear();
  size_t width = 0;
  const size_t given = forecast.Forecast(batch, &width, &values_);
  if (given == 0 || values_.size() < given * width) return 0;

  // The search keys, made as the seek makes them from a string.
  key_length_ = static_cast<size_t>(order_.info().layout.key_length);
  compared_ = std::min(width, key_length_);
  keys_.resize(given * key_length_);
  for (size_t i = 0; i < given; ++i) {
    uint8_t* key = keys_.data() + i * key_length_;
    std::memcpy(key, values_.data() + i * width, compared_);
    std::memset(key + compared_, ' ', key_length_ - compared_);
  }
  count_ = given;
  area_ = &area;
  hide_deleted_ = hide_deleted;
  Resolve(area, hide_deleted);
  return given;
}

void SeekAhead::Resolve(tables::WorkArea& area, bool hide_deleted) {
  // Key order, so that the descents go through the tree from left to right.
  SortKeyPositions(keys_.data(), key_length_, compared_, count_, &by_key_);

  distinct_of_.resize(count_);
  resolved_.clear();
  entry_keys_.clear();
  SearchKey search;
  search.bytes.resize(key_length_);
  search.n = compared_;
  bool failed = false;  // a read failed: what follows is left to the seeks
  const uint8_t* previous = nullptr;
  by_record_.clear();
  for (uint32_t position : by_key_) {
    const uint8_t* key = KeyAt(position);
    if (previous == nullptr || std::memcmp(previous, key, compared_) != 0) {
      previous = key;
      Resolved r;
      if (!failed) {
        std::memcpy(search.bytes.data(), key, key_length_);
        bool has = false;
        if (order_.SeekFirstNotLower(search, &has).ok()) {
          r.has_entry = has;
          r.record = has ? order_.current_record() : 0;
          if (!has || !order_.CurrentMatches(search)) {
            r.kind = Kind::kMiss;
          } else if (r.record >= 1 && r.record <= area.record_count()) {
            // Found when its record is not marked deleted (or deleted ones
            // count): the marks are read below, in record order.
            r.kind = hide_deleted ? Kind::kUnresolved : Kind::kFound;
            if (hide_deleted) {
              by_record_.push_back(uint64_t{r.record} << 32 | resolved_.size());
            }
          }
        } else {
          failed = true;
        }
      }
      const size_t at = entry_keys_.size();
      entry_keys_.resize(at + key_length_);
      if (r.has_entry) std::memcpy(entry_keys_.data() + at, order_.current_key(), key_length_);
      resolved_.push_back(r);
    }
    distinct_of_[position] = static_cast<uint32_t>(resolved_.size() - 1);
  }

  if (by_record_.empty()) return;
  if (order_.has_build_marks()) {
    for (uint64_t e : by_record_) {
      const uint32_t record = static_cast<uint32_t>(e >> 32);
      if (record <= order_.build_marked_records() && !order_.BuiltDeleted(record)) {
        resolved_[e & 0xffffffffu].kind = Kind::kFound;
      }
    }
    return;
  }
  std::sort(by_record_.begin(), by_record_.end());
  records_.resize(by_record_.size());
  for (size_t i = 0; i < by_record_.size(); ++i)
    records_[i] = static_cast<uint32_t>(by_record_[i] >> 32);
  marks_.assign(records_.size(), 0);
  const size_t known = area.PeekDeleted(records_, marks_);
  for (size_t i = 0; i < known; ++i) {
    // A record marked deleted is left to the seek, which passes over it.
    if (marks_[i] == 0) resolved_[by_record_[i] & 0xffffffffu].kind = Kind::kFound;
  }
}

SeekAhead::Take SeekAhead::TakeFront(const tables::WorkArea& area, bool hide_deleted,
                                     const SearchKey& key, SeekOutcome* out) {
  if (empty() || &area != area_ || hide_deleted != hide_deleted_ || key.n != compared_ ||
      key.bytes.size() != key_length_ ||
      std::memcmp(key.bytes.data(), KeyAt(next_), key_length_) != 0) {
    Clear();
    return Take::kMismatch;
  }
  const uint32_t d = distinct_of_[next_++];
  const Resolved& r = resolved_[d];
  if (r.kind == Kind::kUnresolved) return Take::kUnresolved;
  out->found = r.kind == Kind::kFound;
  out->has_entry = r.has_entry;
  out->record = r.record;
  out->entry_key = entry_keys_.data() + size_t{d} * key_length_;
  return Take::kResolved;
}

}  // namespace platform::index
