/*
 * Keeps pages of an index file in heap buffers found by the page's byte offset, and hands them out
 * as Handles that release the buffer when they go. A buffer with no users sits in a released list,
 * oldest first, and keeps its page, so a later Acquire of that offset needs no read. A miss takes,
 * in order: a spare buffer, a new buffer below the capacity, the oldest released buffer, or else
 * adds kCacheGrowth buffers at once. Fetch reads from the mapping once UseMapping found one,
 * otherwise with one positioned read.
 */
#include "platform/index/page_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/run/guarded_copy.h"

namespace platform::index {

PageCache::PageCache(run::File& file, std::string file_name, size_t capacity)
    : file_(file),
      file_name_(std::move(file_name)),
      capacity_(std::max(capacity, kMinCacheBuffers)) {}

// Releases this handle's own buffer first, then clears `other` so that its destructor releases
// nothing.
PageCache::Handle& PageCache::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Reset();
    cache_ = other.cache_;
    buffer_ = other.buffer_;
    bytes_ = other.bytes_;
    offset_ = other.offset_;
    other.cache_ = nullptr;
    other.buffer_ = -1;
    other.bytes_ = nullptr;
  }
  return *this;
}

void PageCache::Handle::Reset() {
  if (cache_ != nullptr) cache_->Release(buffer_);
  cache_ = nullptr;
  buffer_ = -1;
  bytes_ = nullptr;
}

void PageCache::UseMapping() {
  if (map_.empty()) map_ = file_.MapReadOnly();
}

Status PageCache::Fetch(uint64_t offset, uint8_t* out) {
  // Counts every fetch, the failed ones included.
  ++reads_;
  if (!map_.empty()) {
    // The first test keeps the subtraction from wrapping; e.g. a 3,000-byte mapping at offset
    // 2,048 leaves 952 bytes, fewer than 1,024, so this is a read error.
    if (offset > map_.size() || map_.size() - offset < kPageSize ||
        !run::GuardedCopy(out, map_.data() + offset, kPageSize)) {
      return Status::Error(kReadError, kSubReadPage, file_name_);
    }
    return Status::Ok();
  }
  run::IoResult r = file_.ReadAt(offset, std::span<uint8_t>(out, kPageSize));
  if (!r.ok(kPageSize)) return Status::Error(kReadError, kSubReadPage, file_name_, r.os_code);
  return Status::Ok();
}

// A held page is copied without changing its users or its place in the released list; otherwise
// nothing is kept.
Status PageCache::ReadUncached(uint64_t offset, uint8_t* out) {
  auto it = by_offset_.find(offset);
  if (it != by_offset_.end()) {
    std::memcpy(out, buffers_[static_cast<size_t>(it->second)].bytes->data(), kPageSize);
    return Status::Ok();
  }
  return Fetch(offset, out);
}

int PageCache::AddBuffer() {
  Buffer b;
  b.bytes = std::make_unique<std::array<uint8_t, kPageSize>>();
  buffers_.push_back(std::move(b));
  return static_cast<int>(buffers_.size() - 1);
}

int PageCache::GrowWithin() {
  // Below the minimum, or with no released buffer to fall back on, a refused allocation
  // propagates.
  if (buffers_.size() < kMinCacheBuffers || oldest_ < 0) return AddBuffer();
  // Buffers past the first ones only keep more pages: when memory refuses
  // one, the cache stays at the size it has and reuses its buffers.
  try {
    return AddBuffer();
  } catch (const std::bad_alloc&) {
    // Setting the capacity to the present count keeps Acquire from trying to grow again.
    capacity_ = buffers_.size();
    return -1;
  }
}

void PageCache::Unlink(int i) {
  Buffer& b = buffers_[static_cast<size_t>(i)];
  if (b.older >= 0) {
    buffers_[static_cast<size_t>(b.older)].newer = b.newer;
  } else {
    oldest_ = b.newer;
  }
  if (b.newer >= 0) {
    buffers_[static_cast<size_t>(b.newer)].older = b.older;
  } else {
    newest_ = b.older;
  }
  b.older = b.newer = -1;
}

void PageCache::Release(int i) {
  Buffer& b = buffers_[static_cast<size_t>(i)];
  // The buffer keeps its entry in by_offset_, so it stays findable while it waits for eviction.
  if (--b.users > 0) return;
  b.older = newest_;
  b.newer = -1;
  if (newest_ >= 0) {
    buffers_[static_cast<size_t>(newest_)].newer = i;
  } else {
    oldest_ = i;
  }
  newest_ = i;
}

PageCache::Handle PageCache::Acquire(uint64_t offset, Status* status) {
  *status = Status::Ok();
  Handle h;
  int i;
  auto it = by_offset_.find(offset);
  if (it != by_offset_.end()) {
    i = it->second;
    Buffer& b = buffers_[static_cast<size_t>(i)];
    // The first user takes the buffer out of the released list, so a page in use is never evicted.
    if (b.users++ == 0) Unlink(i);
  } else {
    if (!spare_.empty()) {
      i = spare_.back();
      spare_.pop_back();
    } else if (buffers_.size() < capacity_ && (i = GrowWithin()) >= 0) {
      // a new buffer
    } else if (oldest_ >= 0) {
      i = oldest_;
      Unlink(i);
      // The evicted buffer's old offset must leave the map before the buffer holds a new page.
      by_offset_.erase(buffers_[static_cast<size_t>(i)].offset);
      buffers_[static_cast<size_t>(i)].holds_page = false;
    } else {
      // Every buffer is in use at this moment.
      i = AddBuffer();
      // With kCacheGrowth 4, one buffer serves this page and three go to spare_.
      for (size_t k = 1; k < kCacheGrowth; ++k) spare_.push_back(AddBuffer());
    }
    Buffer& b = buffers_[static_cast<size_t>(i)];
    *status = Fetch(offset, b.bytes->data());
    if (!status->ok()) {
      // A failed read leaves the buffer with no page, so it goes to spare_ and the handle stays
      // empty.
      spare_.push_back(i);
      return h;
    }
    b.offset = offset;
    b.holds_page = true;
    b.users = 1;
    by_offset_.emplace(offset, i);
  }
  h.cache_ = this;
  h.buffer_ = i;
  h.bytes_ = buffers_[static_cast<size_t>(i)].bytes->data();
  h.offset_ = offset;
  return h;
}

}  // namespace platform::index
