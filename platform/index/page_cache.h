// The page cache of an open index file: buffers of one page each, looked up by
// the page's byte offset.
//
// A page that the cache holds is not read from the file again. A page that it
// does not hold takes a new buffer while fewer than `capacity` buffers exist,
// else the buffer whose page was released longest ago among those not in use;
// only when every buffer is in use at once does the cache grow, by 4 buffers.
// Memory is therefore bounded by the capacity (plus the pages held at once).
// A buffer past the first 8 that memory refuses ends the growth there: the
// cache then reuses the buffers it has.
//
// Pages are read with one positioned read each, or, once UseMapping() found a
// mapping of the file, copied out of it; a file cut shorter than the mapping
// (by a program that ignores the lock) gives a short read, not a crash.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/index/page_format.h"
#include "platform/index/status.h"
#include "platform/run/file_system.h"

namespace platform::index {

inline constexpr size_t kMinCacheBuffers = 8;
inline constexpr size_t kCacheGrowth = 4;

class PageCache {
 public:
  // REQUIRES: file outlives the cache. file_name names it in error records.
  PageCache(run::File& file, std::string file_name, size_t capacity);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // A page in use; released when the handle goes.
  class Handle {
   public:
    Handle() = default;
    Handle(Handle&& other) noexcept { *this = std::move(other); }
    Handle& operator=(Handle&& other) noexcept;
    ~Handle() { Reset(); }
    void Reset();
    explicit operator bool() const { return cache_ != nullptr; }
    uint8_t* bytes() const { return bytes_; }
    uint64_t offset() const { return offset_; }

   private:
    friend class PageCache;
    PageCache* cache_ = nullptr;
    int buffer_ = -1;
    uint8_t* bytes_ = nullptr;
    uint64_t offset_ = 0;
  };

  // The page at `offset`, read when the cache does not hold it. On a short read
  // the handle is empty and *status is "Read error" (23, 1010) with the file's
  // name and the read's system code.
  Handle Acquire(uint64_t offset, Status* status);

  // Reads a page into `out` without keeping it (for scans that would only
  // push the useful pages out). Same failures as Acquire.
  Status ReadUncached(uint64_t offset, uint8_t* out);

  // From now on read through a mapping of the file, when it can be mapped.
  void UseMapping();
  bool mapped() const { return !map_.empty(); }
  // The page's bytes inside the mapping, or nullptr when the mapping does not
  // hold a whole page there. Only for reads under GuardedRun.
  const uint8_t* MappedPage(uint64_t offset) const {
    if (offset > map_.size() || map_.size() - offset < kPageSize) return nullptr;
    return map_.data() + offset;
  }
  void CountRead() { ++reads_; }

  run::File& file() { return file_; }
  const std::string& file_name() const { return file_name_; }
  size_t buffer_count() const { return buffers_.size(); }
  uint64_t reads() const { return reads_; }  // pages fetched from the file

 private:
  struct Buffer {
    std::unique_ptr<std::array<uint8_t, kPageSize>> bytes;
    uint64_t offset = 0;
    bool holds_page = false;
    int users = 0;
    int older = -1;  // released list, oldest first
    int newer = -1;
  };
  Status Fetch(uint64_t offset, uint8_t* out);
  void Release(int buffer);
  void Unlink(int buffer);
  int AddBuffer();
  // A new buffer below the capacity, or -1 when memory refused one that the
  // cache can do without.
  int GrowWithin();

  run::File& file_;
  std::string file_name_;
  size_t capacity_;
  std::vector<Buffer> buffers_;
  std::vector<int> spare_;  // buffers that hold no page
  int oldest_ = -1;         // released list
  int newest_ = -1;
  std::unordered_map<uint64_t, int> by_offset_;
  std::span<const uint8_t> map_;
  uint64_t reads_ = 0;
};

}  // namespace platform::index
