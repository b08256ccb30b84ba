#include "platform/index/seek_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/index/key_sorter.h"

namespace platform::index {

void SeekAhead::Clear() {
  next_ = count_ = 0;
  area_ = nullptr;
}

size_t SeekAhead::Fill(SeekForecast& forecast, const tables::WorkArea& area, bool hide_deleted,
                       size_t batch) {
  try {
    return FillBatch(forecast, area, hide_deleted, batch);
  } catch (const std::bad_alloc&) {
    // The batch only saves work: refused its memory, it gives back all it
    // holds, and the seeks are made one by one.
    Clear();
    keys_ = {};
    outcomes_ = {};
    entry_keys_.reset();
    entry_capacity_ = 0;
    values_ = {};
    by_key_ = {};
    sorted_ = {};
    distinct_ = {};
    resolved_ = {};
    seeks_ = {};
    return 0;
  }
}

size_t SeekAhead::FillBatch(SeekForecast& forecast, const tables::WorkArea& area, bool hide_deleted,
                            size_t batch) {
  Clear();
  // Strings of the key's length are the keys themselves; others are made
  // into keys as the seek makes them from a string.
  keys_.clear();
  size_t width = 0;
  const size_t given = forecast.Forecast(batch, &width, &keys_);
  if (given == 0 || keys_.size() < given * width) return 0;
  key_length_ = static_cast<size_t>(order_.info().layout.key_length);
  compared_ = std::min(width, key_length_);
  if (width != key_length_) {
    values_.swap(keys_);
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
  Resolve();
  return given;
}

void SeekAhead::Resolve() {
  // Key order, so that the descents go through the tree from left to right;
  // the keys are copied in that order once, so that everything after reads
  // them one after the other.
  SortKeyPositions(keys_.data(), key_length_, compared_, count_, &by_key_);
  const size_t l = key_length_;
  sorted_.resize(count_ * l);
  distinct_.resize(count_);
  size_t distinct = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (i + 8 < count_) __builtin_prefetch(KeyAt(by_key_[i + 8]));
    const uint8_t* key = KeyAt(by_key_[i]);
    if (distinct == 0 || std::memcmp(sorted_.data() + (distinct - 1) * l, key, compared_) != 0) {
      std::memcpy(sorted_.data() + distinct * l, key, l);
      ++distinct;
    }
    distinct_[i] = static_cast<uint32_t>(distinct - 1);
  }

  // The entry of each distinct key: all at once where the order can, else
  // one after the other; what a failed read leaves is left to the seeks.
  // Entry keys are written only where they are kept (a miss, or n < L), so
  // their buffer is not filled beforehand.
  seeks_.assign(distinct, NtxOrder::SortedSeek{});
  if (entry_capacity_ < distinct) {
    entry_keys_ = std::make_unique_for_overwrite<uint8_t[]>(distinct * l);
    entry_capacity_ = distinct;
  }
  size_t settled = 0;
  if (!order_.SeekSorted(sorted_.data(), l, distinct, compared_, seeks_.data(), entry_keys_.get(),
                         &settled)) {
    SearchKey search;
    search.bytes.resize(l);
    search.n = compared_;
    size_t finger = 0;
    for (; settled < distinct; ++settled) {
      std::memcpy(search.bytes.data(), sorted_.data() + settled * l, l);
      bool has = false;
      if (!order_.SeekFirstNotLowerFrom(search, &finger, &has).ok()) break;
      NtxOrder::SortedSeek& s = seeks_[settled];
      s.has_entry = has;
      s.matches = has && order_.CurrentMatches(search);
      s.record = has ? order_.current_record() : 0;
      if (has && (!s.matches || compared_ < l)) {
        std::memcpy(entry_keys_.get() + settled * l, order_.current_key(), l);
      }
    }
  }

  // A match is found when its record is not marked deleted (or deleted
  // ones count). The marks are the build's; without them, or for a record
  // marked deleted, the seek itself reads the record and passes over it.
  const uint32_t records = area_->record_count();
  resolved_.assign(distinct, Resolved{});
  for (size_t d = 0; d < settled; ++d) {
    const NtxOrder::SortedSeek& s = seeks_[d];
    Resolved& r = resolved_[d];
    r.has_entry = s.has_entry;
    r.record = s.has_entry ? s.record : 0;
    if (s.has_entry && (!s.matches || compared_ < l)) r.entry_key = static_cast<uint32_t>(d);
    if (!s.matches) {
      r.kind = Kind::kMiss;
    } else if (r.record >= 1 && r.record <= records &&
               (!hide_deleted_ ||
                (order_.has_build_marks() && r.record <= order_.build_marked_records() &&
                 !order_.BuiltDeleted(r.record)))) {
      r.kind = Kind::kFound;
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
                                             : entry_keys_.get() + size_t{r.entry_key} * key_length_;
  return Take::kResolved;
}

}  // namespace platform::index
