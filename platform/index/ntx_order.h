// An open NTX index file and its one order, as a work area holds them; the
// walk through the order that the seek and the top of the order need. The
// tree is the one tree_writer.cpp wrote (layout in page_format.h).
//
// Order position: the path from the root down to the current entry (a page
// offset and an entry index per level) and a copy of the current entry's key
// and record number. A seek through the separator copy keeps no path, and one
// resolved ahead keeps neither path nor entry, only its search key: nothing
// reads them before the next seek, and a step finds the entry again from the
// root.
//
// Besides the page cache, the order keeps a bounded copy of the separator keys
// of the upper levels of the tree (SeparatorIndex): a seek bisects it to the
// one page below those levels where the first key not lower than the search key
// can stand, and reads only that part of the tree. The full descent from the
// root builds the order position when a step to the next entry needs it. Both
// find the same entry, since the keys of the upper levels are exactly the
// entries that separate the pages below them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/index/page_cache.h"
#include "platform/index/page_format.h"
#include "platform/index/status.h"
#include "platform/index/tuning.h"
#include "platform/run/file_system.h"
#include "platform/tables/tables.h"

namespace platform::index {

struct OrderInfo {
  std::string name;      // "M206"
  std::string key_text;  // "c030", as passed
  char key_type = 'C';   // C, N, D or L
  int decimals = 0;
  KeyLayout layout;
  uint32_t root_offset = 0;  // as the build wrote it
  bool unique = false;
  std::string file_name;  // the index file's name, as resolved
};

class NtxOrder;
class SeekAhead;

// The search key of one seek: L bytes, of which the first n take part.
struct SearchKey {
  std::vector<uint8_t> bytes;
  size_t n = 0;
};

class NtxIndexFile : public tables::IndexFile {
 public:
  NtxIndexFile(std::string file_name, std::unique_ptr<run::File> file, OrderInfo info,
               const SeekTuning& tuning);
  ~NtxIndexFile() override;

  const std::string& file_name() const override { return file_name_; }
  std::vector<tables::Order*> orders() override;
  NtxOrder& order() { return *order_; }
  // The root that the build wrote (the top of the order starts there).
  void SetRootOffset(uint32_t offset);
  PageCache& cache() { return cache_; }
  run::File& file() { return *file_; }

 private:
  std::string file_name_;
  std::unique_ptr<run::File> file_;
  PageCache cache_;
  std::unique_ptr<NtxOrder> order_;
};

class NtxOrder final : public tables::Order {
 public:
  NtxOrder(OrderInfo info, PageCache& cache, const SeekTuning& tuning);
  ~NtxOrder() override;

  const std::string& name() const override { return info_.name; }
  const std::string& key_text() const override { return info_.key_text; }
  const OrderInfo& info() const { return info_; }
  void set_root_offset(uint32_t offset) { info_.root_offset = offset; }

  // The first entry whose key is not lower than the search key becomes the
  // current entry; *found_entry is false when every key is lower. Reads the
  // root offset from the header first ("Corruption detected" when it is 0).
  Status SeekFirstNotLower(const SearchKey& key, bool* found_entry);
  // The same for keys sought in ascending order: *finger (0 before the
  // first) keeps where the last one was found, so that the next one searches
  // only from there on. REQUIRES: key not lower than the one before.
  Status SeekFirstNotLowerFrom(const SearchKey& key, size_t* finger, bool* found_entry);

  // Many seeks at once, for keys in ascending order (L bytes each, `stride`
  // apart, compared over their first n bytes): for each whether the entry
  // that SeekFirstNotLower would make current matches, and its record. On a
  // mapped file with a separator copy the pages of a group of keys are asked
  // for together, so that their fetches from memory overlap; otherwise, or
  // from where that could not go on, one seek after the other. Raises
  // nothing; moves the order. Returns how many keys were settled before a
  // page could not be read or was damaged.
  struct SortedSeek {
    bool matches = false;  // the entry's key equals the search key
    uint32_t record = 0;   // the entry's record, when it matches
  };
  size_t SeekSorted(const uint8_t* keys, size_t stride, size_t count, size_t n, SortedSeek* out);
  // The first entry of the order (the top), from the build's root.
  Status GoFirst(bool* found_entry);
  // The next entry in index order; *found_entry false when there is none.
  Status Step(bool* found_entry);

  uint32_t current_record() const { return record_; }
  // Whether the current entry's key equals the search key over its n bytes.
  bool CurrentMatches(const SearchKey& key) const {
    return CompareKeys(key.bytes.data(), key_.data(), key.n) == 0;
  }

  // Makes the order stand where a seek for `key` leaves it, from an outcome
  // resolved ahead (seek_ahead.h): nothing reads the current entry before
  // the next seek or step, and a step finds it again from the root.
  void SetResolved(const SearchKey& key);
  // The seeks of this order resolved ahead; they go with the order.
  SeekAhead& ahead();
  // The deleted marks of the table's records as the build read them, one bit
  // a record (bit r - 1 for record r), for the seeks resolved ahead: nothing
  // writes the table while the order is open. Empty: not known.
  void set_build_marks(std::vector<uint64_t> marks, uint32_t records) {
    build_marks_ = std::move(marks);
    build_marked_records_ = records;
  }
  // Whether the build saw record r marked deleted. REQUIRES: has_build_marks()
  // and 1 <= r <= the records it saw.
  bool has_build_marks() const { return !build_marks_.empty(); }
  uint32_t build_marked_records() const { return build_marked_records_; }
  bool BuiltDeleted(uint32_t r) const { return (build_marks_[(r - 1) / 64] >> ((r - 1) % 64)) & 1; }

  // For tests and the benchmark.
  PageCache& cache() { return cache_; }
  bool has_separator_index() const;
  size_t separator_levels() const;
  size_t separator_count() const;

 private:
  struct Level {
    uint32_t page;
    int index;
  };
  class SeparatorIndex;
  Status ReadRoot(uint32_t* root);
  // The root, and the separator copy made at the first seek.
  Status PrepareSeek(uint32_t* root);
  Status Descend(uint32_t root, const SearchKey& key, bool* found_entry);
  Status LeftmostFrom(uint32_t page, bool* found_entry);
  Status SetCurrentFrom(uint32_t page, int index);
  Status FastSeek(const SearchKey& key, size_t* finger, bool* found_entry);
  // One page of FastSeek's descent: *child the page to go on in (0 at a
  // leaf); candidate_ takes the page's candidate, when it has one.
  Status VisitBelowSeparators(uint32_t page, const SearchKey& key, uint32_t* child,
                              bool* has_candidate);
  // The position of a seek through the separator copy: no path, the search
  // kept so that a step can find the same entry again from the root.
  void StandWithoutPath(const SearchKey& key);
  struct SortedBatch;
  class SortedGroup;
  static void RunSorted(void* batch);
  Status CheckedAcquire(uint32_t offset, PageCache::Handle* h);
  void BuildSeparatorIndex(uint32_t root);

  OrderInfo info_;
  PageCache& cache_;
  SeekTuning tuning_;
  bool root_known_ = false;
  uint32_t root_ = 0;  // from the header
  std::vector<Level> path_;
  bool path_valid_ = false;  // false after a seek through the separator index
  SearchKey last_search_;    // to build the path when it is needed
  std::vector<uint8_t> key_;
  std::vector<uint8_t> candidate_;  // the item that a descent below the separators lands on
  uint32_t record_ = 0;
  bool separators_tried_ = false;
  std::unique_ptr<SeparatorIndex> separators_;
  std::unique_ptr<SeekAhead> ahead_;
  std::vector<uint64_t> build_marks_;
  uint32_t build_marked_records_ = 0;
};

}  // namespace platform::index
