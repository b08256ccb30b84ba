#include "platform/index/seek_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/index/found_rule.h"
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
    values_ = {};
    by_key_ = {};
    sort_work_ = {};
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
  keys_.clear();
  size_t width = 0;
  const size_t given = forecast.Forecast(batch, &width, &keys_);
  if (given == 0 || keys_.size() < given * width) return 0;
  MakeKeys(given, width);
  count_ = given;
  area_ = &area;
  hide_deleted_ = hide_deleted;
  Resolve();
  return given;
}

void SeekAhead::MakeKeys(size_t given, size_t width) {
  // Strings of the key's length are the keys themselves; others are made
  // into keys as the seek makes them from a string.
  key_length_ = static_cast<size_t>(order_.info().layout.key_length);
  compared_ = std::min(width, key_length_);
  if (width == key_length_) return;
  values_.swap(keys_);
  keys_.resize(given * key_length_);
  for (size_t i = 0; i < given; ++i) {
    uint8_t* key = keys_.data() + i * key_length_;
    if (compared_ > 0) std::memcpy(key, values_.data() + i * width, compared_);
    std::memset(key + compared_, ' ', key_length_ - compared_);
  }
}

void SeekAhead::Resolve() {
  const size_t distinct = SortDistinct();
  // The entry of each distinct key; what a failed read leaves is left to the
  // seeks themselves.
  seeks_.assign(distinct, NtxOrder::SortedSeek{});
  const size_t settled =
      order_.SeekSorted(sorted_.data(), key_length_, distinct, compared_, seeks_.data());
  Judge(settled);
  // Back in forecast order, for the seeks to take one after the other.
  outcomes_.resize(count_);
  for (size_t i = 0; i < count_; ++i) outcomes_[by_key_[i]] = resolved_[distinct_[i]];
}

size_t SeekAhead::SortDistinct() {
  // Key order, so that the descents go through the tree from left to right;
  // the keys are copied in that order once, so that everything after reads
  // them one after the other.
  SortKeyPositions(keys_.data(), key_length_, compared_, count_, &by_key_, &sort_work_);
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
  return distinct;
}

void SeekAhead::Judge(size_t settled) {
  // The deleted marks are the build's; without them, or for a record marked
  // deleted, the seek itself reads the record and passes over it.
  const uint32_t records = area_->record_count();
  auto visible = [&](uint32_t record) {
    std::optional<bool> deleted;
    if (order_.has_build_marks() && record <= order_.build_marked_records()) {
      deleted = order_.BuiltDeleted(record);
    }
    return VisibleForSeek(hide_deleted_, deleted);
  };
  resolved_.assign(seeks_.size(), Resolved{});
  for (size_t d = 0; d < settled; ++d) {
    const NtxOrder::SortedSeek& s = seeks_[d];
    Resolved& r = resolved_[d];
    if (!s.matches) {
      r.kind = Kind::kMiss;
    } else if (SeekFinds(s.matches, s.record, records, [&] { return visible(s.record); })) {
      r.kind = Kind::kFound;
      r.record = s.record;
    }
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
  const Resolved& r = outcomes_[next_++];
  if (r.kind == Kind::kUnresolved) return Take::kUnresolved;
  out->found = r.kind == Kind::kFound;
  out->record = r.record;
  return Take::kResolved;
}

}  // namespace platform::index
