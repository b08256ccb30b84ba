// Writes the tree of a new index file (layout in page_format.h) from sort
// records in key order, bottom-up in one pass, then rebalances its right edge
// and writes the header. The seek that reads it is in ntx_order.cpp.
//
// Pages get offsets in the order they are stored (1,024, 2,048, ...), leaves
// and upper pages mixed; every page stored during the pass holds exactly M
// keys. Stored pages go to a write block of 64 consecutive pages, written with
// one write each time it is full.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/index/page_cache.h"
#include "platform/index/page_format.h"
#include "platform/index/status.h"
#include "platform/run/file_system.h"

namespace platform::index {

inline constexpr int kWriteBlockPages = 64;
inline constexpr size_t kBlockSize = kWriteBlockPages * kPageSize;  // 65,536

// The number of tree pages that N sort records make.
uint32_t PageCountFor(uint32_t record_count, const KeyLayout& layout);

class TreeWriter {
 public:
  // A failure is reported once through on_failure and the pass goes on, so
  // that the build can finish its steps. REQUIRES: block has kBlockSize bytes
  // and outlives the writer.
  TreeWriter(run::File& file, const std::string& file_name, const KeyLayout& layout,
             std::span<uint8_t> block, std::function<void(const Status&)> on_failure);

  // The next sort record in key order: L key bytes, then the record number.
  void Add(const uint8_t* sort_record);

  // Stores the open pages from the leaves up and writes the block out.
  void Finish();

  uint32_t root_offset() const { return root_offset_; }
  uint32_t page_count() const { return (next_offset_ / kPageSize) - 1; }
  // Whether a page of the right edge was stored with fewer than M div 2 keys.
  bool needs_rebalancing() const { return needs_rebalancing_; }

 private:
  struct Level {
    std::array<uint8_t, kPageSize> page;
  };
  uint32_t Store(const uint8_t* page);
  void Flush();
  void Fail(const Status& st);

  run::File& file_;
  const std::string& file_name_;
  KeyLayout layout_;
  std::span<uint8_t> block_;
  std::function<void(const Status&)> on_failure_;
  std::vector<Level> levels_;  // level 0 holds the leaves; each has one open page
  uint32_t next_offset_ = kPageSize;
  uint32_t block_first_ = kPageSize;  // offset of the first page in the block
  int block_pages_ = 0;
  uint32_t root_offset_ = 0;
  bool needs_rebalancing_ = false;
};

// Balances the last page of each level with its left neighbour, walking the
// right edge from the root down, through the page cache; then writes the
// pages it changed. Returns the first failure ("Read error" 1010 ends the walk;
// "Write error" 1011 for a changed page written short).
Status RebalanceRightEdge(PageCache& cache, const KeyLayout& layout, uint32_t root_offset);

struct HeaderFields {
  uint32_t root_offset = 0;
  KeyLayout layout;
  std::string key_text;
  bool unique = false;
  std::string order_name;  // written only when the caller named the order
};

// The header page's 1,024 bytes (update counter 1).
std::array<uint8_t, kPageSize> EncodeHeader(const HeaderFields& fields);
Status WriteHeader(run::File& file, const std::string& file_name, const HeaderFields& fields);

}  // namespace platform::index
