// Seeks resolved ahead of the run.
//
// The seeks of a walk are independent of each other, and the item master and
// its index do not change while the run holds them. So when the run can say
// which keys its coming seeks will ask for (a SeekForecast), a seek resolves a
// whole batch of them at once, in key order: the leaves of the tree are then
// visited in file order, and the deleted marks of the records found are the
// ones the build read, instead of a random page of each file for every seek.
// The later seeks take their outcome from the batch.
//
// A forecast is a guess and is never trusted: a seek takes an outcome only
// for the very key, work area and order it was resolved for, with the same
// DELETED setting; anything else is a seek like any other. Reading ahead
// raises nothing and stops short at what it cannot read: the seek that needs
// it then reads it itself and meets the failure where it concerns the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/index/ntx_order.h"
#include "platform/index/seek_forecast.h"
#include "platform/tables/tables.h"

namespace platform::index {

// The outcome of a seek as the live seek would leave it, with soft seek off.
struct SeekOutcome {
  bool found = false;   // on a visible record whose key matches
  uint32_t record = 0;  // that record, when found
};

// The batch of one order. REQUIRES: the order outlives it (the order owns it).
class SeekAhead {
 public:
  explicit SeekAhead(NtxOrder& order) : order_(order) {}

  bool empty() const { return next_ >= count_; }
  void Clear();

  // Asks the forecast for up to `batch` strings and resolves them through the
  // order (and its build's deleted marks, when hide_deleted), for seeks in
  // `area`. Moves the order's position. Returns how many strings it took:
  // 0 too when memory for the batch is refused, which leaves the batch empty.
  size_t Fill(SeekForecast& forecast, const tables::WorkArea& area, bool hide_deleted,
              size_t batch);

  enum class Take {
    kResolved,    // *out is the seek's outcome
    kUnresolved,  // the expected seek, but the batch could not settle it
    kMismatch,    // not the seek the batch expected: the batch is dropped
  };
  // The next outcome of the batch, when it was resolved for this seek.
  Take TakeFront(const tables::WorkArea& area, bool hide_deleted, const SearchKey& key,
                 SeekOutcome* out);

 private:
  enum class Kind : uint8_t { kUnresolved, kMiss, kFound };
  struct Resolved {
    Kind kind = Kind::kUnresolved;
    uint32_t record = 0;
  };

  size_t FillBatch(SeekForecast& forecast, const tables::WorkArea& area, bool hide_deleted,
                   size_t batch);
  // The forecast's strings made into search keys, as the seek makes them.
  void MakeKeys(size_t given, size_t width);
  void Resolve();
  // The keys in key order without repeats (sorted_), and for each position
  // of the key order its distinct key (distinct_). Returns how many distinct.
  size_t SortDistinct();
  // The outcome of each distinct key, from its entry in the order.
  void Judge(size_t settled);
  const uint8_t* KeyAt(size_t position) const { return keys_.data() + position * key_length_; }

  NtxOrder& order_;
  const tables::WorkArea* area_ = nullptr;
  bool hide_deleted_ = false;
  size_t key_length_ = 0;           // L
  size_t compared_ = 0;             // n of every search key of the batch
  std::vector<uint8_t> keys_;       // search keys, L bytes each, in forecast order
  std::vector<Resolved> outcomes_;  // in forecast order
  size_t next_ = 0;                 // the position of the next seek
  size_t count_ = 0;                // positions in the batch
  // Scratch kept between batches.
  std::vector<uint8_t> values_;
  std::vector<uint32_t> by_key_;    // positions in key order
  std::vector<uint8_t> sort_work_;  // the sort's work space
  std::vector<uint8_t> sorted_;     // the distinct keys in key order
  std::vector<uint32_t> distinct_;  // per key in key order, its distinct key
  std::vector<Resolved> resolved_;  // per distinct key, in key order
  std::vector<NtxOrder::SortedSeek> seeks_;
};

}  // namespace platform::index
