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
#include <memory>
#include <vector>

#include "platform/index/ntx_order.h"
#include "platform/tables/tables.h"

namespace platform::index {

// The search strings that the coming seeks will most likely pass, in the
// order they will come.
class SeekForecast {
 public:
  virtual ~SeekForecast() = default;
  // Appends at most `max` strings of *width bytes each to *values (every one
  // of the same width); the number given.
  virtual size_t Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) = 0;
};

// The outcome of a seek as the live seek would leave it, with soft seek off.
struct SeekOutcome {
  bool found = false;                  // on a visible record whose key matches
  bool has_entry = false;              // the order has a current entry
  uint32_t record = 0;                 // the current entry's record
  const uint8_t* entry_key = nullptr;  // the current entry's key (L bytes)
};

// The batch of one order. REQUIRES: the order outlives it (the order owns it).
class SeekAhead {
 public:
  explicit SeekAhead(NtxOrder& order) : order_(order) {}

  bool empty() const { return next_ >= count_; }
  void Clear();

  // Asks the forecast for up to `batch` strings and resolves them through the
  // order (and its build's deleted marks, when hide_deleted), for seeks in
  // `area`. Leaves the order's position where the last of them left it.
  // Returns how many strings it took: 0 too when memory for the batch is
  // refused, which leaves the batch empty.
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
  static constexpr uint32_t kSearchKey = UINT32_MAX;  // the entry's key is the search key
  struct Resolved {
    Kind kind = Kind::kUnresolved;
    bool has_entry = false;
    uint32_t record = 0;
    uint32_t entry_key = kSearchKey;  // else an index into entry_keys_
  };

  size_t FillBatch(SeekForecast& forecast, const tables::WorkArea& area, bool hide_deleted,
                   size_t batch);
  void Resolve();
  const uint8_t* KeyAt(size_t position) const { return keys_.data() + position * key_length_; }

  NtxOrder& order_;
  const tables::WorkArea* area_ = nullptr;
  bool hide_deleted_ = false;
  size_t key_length_ = 0;            // L
  size_t compared_ = 0;              // n of every search key of the batch
  std::vector<uint8_t> keys_;        // search keys, L bytes each, in forecast order
  std::vector<Resolved> outcomes_;   // in forecast order
  // Entry keys that are not their search key, by distinct key.
  std::unique_ptr<uint8_t[]> entry_keys_;
  size_t entry_capacity_ = 0;  // distinct keys it has room for
  size_t next_ = 0;                  // the position of the next seek
  size_t count_ = 0;                 // positions in the batch
  // Scratch kept between batches.
  std::vector<uint8_t> values_;
  std::vector<uint32_t> by_key_;      // positions in key order
  std::vector<uint8_t> sorted_;       // the keys in key order
  std::vector<uint32_t> distinct_;    // per key in key order, its distinct key
  std::vector<Resolved> resolved_;    // per distinct key, in key order
  std::vector<NtxOrder::SortedSeek> seeks_;
};

}  // namespace platform::index
