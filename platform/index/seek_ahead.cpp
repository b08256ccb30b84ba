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
  if (width == key_length_) {
    keys_.swap(values_);  // the strings are the keys
  } else {
    keys_.resize(given * key_length_);
    for (size_t i = 0; i < given; ++i) {
      uint8_t* key = keys_.data() + i * key_length_;
      std::memcpy(key, values_.data() + i * width, compared_);
      std::memset(key + compared_, ' ', key_length_ - compared_);
    }
  }
  count_ = given;
  area_ = &area;
  hide_deleted_ = hide_deleted;
  Resolve(area, hide_deleted);
  return given;
}

void SeekAhead::Resolve(tables::WorkArea& area, bool hide_deleted) {
  // Key order, so that the descents go through the tree from left to right;
  // the keys are copied in that order once, so that everything after reads
  // them one after the other.
  SortKeyPositions(keys_.data(), key_length_, compared_, count_, &by_key_);
  sorted_.resize(count_ * key_length_);
  for (size_t i = 0; i < count_; ++i) {
    if (i + 8 < count_) __builtin_prefetch(KeyAt(by_key_[i + 8]));
    std::memcpy(sorted_.data() + i * key_length_, KeyAt(by_key_[i]), key_length_);
  }

  distinct_.resize(count_);
  resolved_.clear();
  entry_keys_.clear();
  by_record_.clear();
  SearchKey search;
  search.bytes.resize(key_length_);
  search.n = compared_;
  bool failed = false;  // a read failed: what follows is left to the seeks
  size_t finger = 0;
  for (size_t i = 0; i < count_; ++i) {
    const uint8_t* key = sorted_.data() + i * key_length_;
    if (i == 0 || std::memcmp(key - key_length_, key, compared_) != 0) {
      Resolved r;
      if (!failed) {
        std::memcpy(search.bytes.data(), key, key_length_);
        bool has = false;
        if (order_.SeekFirstNotLowerFrom(search, &finger, &has).ok()) {
          r.has_entry = has;
          r.record = has ? order_.current_record() : 0;
          const bool matches = has && order_.CurrentMatches(search);
          if (has && (!matches || compared_ < key_length_)) {
            r.entry_key = static_cast<uint32_t>(entry_keys_.size() / key_length_);
            entry_keys_.insert(entry_keys_.end(), order_.current_key(),
                               order_.current_key() + key_length_);
          }
          if (!matches) {
            r.kind = Kind::kMiss;
          } else if (r.record >= 1 && r.record <= area.record_count()) {
            // Found when its record is not marked deleted (or deleted ones
            // count): the marks are looked up below, in record order.
            r.kind = hide_deleted ? Kind::kUnresolved : Kind::kFound;
            if (hide_deleted) by_record_.push_back(uint64_t{r.record} << 32 | resolved_.size());
          }
        } else {
          failed = true;
        }
      }
      resolved_.push_back(r);
    }
    distinct_[i] = static_cast<uint32_t>(resolved_.size() - 1);
  }

  if (!by_record_.empty()) {
    if (order_.has_build_marks()) {
      for (uint64_t e : by_record_) {
        const uint32_t record = static_cast<uint32_t>(e >> 32);
        if (record <= order_.build_marked_records() && !order_.BuiltDeleted(record)) {
          resolved_[e & 0xffffffffu].kind = Kind::kFound;
        }
      }
    } else {
      std::sort(by_record_.begin(), by_record_.end());
      records_.resize(by_record_.size());
      for (size_t i = 0; i < by_record_.size(); ++i) {
        records_[i] = static_cast<uint32_t>(by_record_[i] >> 32);
      }
      marks_.assign(records_.size(), 0);
      const size_t known = area.PeekDeleted(records_, marks_);
      for (size_t i = 0; i < known; ++i) {
        // A record marked deleted is left to the seek, which passes over it.
        if (marks_[i] == 0) resolved_[by_record_[i] & 0xffffffffu].kind = Kind::kFound;
      }
    }
  }

  // Back in forecast order, for the seeks to take one after the other.
  outcomes_.resize(count_);
  for (size_t i = 0; i < count_; ++i) outcomes_[by_key_[i]] = resolved_[distinct_[i]];
}

SeekAhead::Take SeekAhead::TakeFront(const tables::WorkArea& area, bool hide_deleted,
                                     const SearchKey& key, SeekOutcome* out) {
  if (empty() || &area != area_ || hide_deleted != hide_deleted_ || key.n != compared_ ||
      key.bytes.size() != key_length_ ||
      std::memcmp(key.bytes.data(), KeyAt(next_), key_length_) != 0) {
    Clear();
    return Take::kMismatch;
  }
  const Resolved& r = outcomes_[next_++];
  if (r.kind == Kind::kUnresolved) return Take::kUnresolved;
  out->found = r.kind == Kind::kFound;
  out->has_entry = r.has_entry;
  out->record = r.record;
  out->entry_key = r.entry_key == kSearchKey ? key.bytes.data()
                                             : entry_keys_.data() + size_t{r.entry_key} * key_length_;
  return Take::kResolved;
}

}  // namespace platform::index
