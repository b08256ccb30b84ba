#include "platform/index/ntx_order.h"

#include <algorithm>
#include <cstring>

namespace platform::index {

namespace {

// Deeper than any tree a build can make (M >= 2 gives 3^32 keys); a damaged
// file whose child offsets form a cycle stops here as corrupt.
constexpr int kMaxDepth = 32;

uint64_t HeadOf(const uint8_t* key, size_t length) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < length ? key[i] : 0);
  return v;
}

// The lowest entry index i (0 to k) whose key is not lower than the search
// key; equal keys go on to the left, so that the first of them is found.
int Bisect(const PageView& page, const SearchKey& key) {
  int lo = 0, hi = page.count() - 1, best = page.count();
  while (lo <= hi) {
    int m = (lo + hi) / 2;
    if (CompareKeys(page.key(m), key.bytes.data(), key.n) < 0) {
      lo = m + 1;
    } else {
      best = m;
      hi = m - 1;
    }
  }
  return best;
}

}  // namespace

// A copy of the separator keys of the upper levels of the tree, in index
// order, with the pages that hang between them: below[i] is the page (one
// level under the copied levels) whose subtree holds the entries after key
// i - 1 and before key i.
class NtxOrder::SeparatorIndex {
 public:
  size_t levels = 0;
  size_t key_length = 0;
  std::vector<uint64_t> heads;  // key bytes 0 to 7, big-endian, for quick comparisons
  std::vector<uint8_t> keys;
  std::vector<uint32_t> records;
  std::vector<uint32_t> below;

  size_t count() const { return records.size(); }
  const uint8_t* key(size_t i) const { return keys.data() + i * key_length; }
  size_t BytesPerEntry() const { return key_length + 8 + 4 + 4; }

  // The first separator whose key is not lower than the search key.
  size_t LowerBound(const SearchKey& k) const {
    const size_t head_bytes = std::min<size_t>(k.n, 8);
    const uint64_t mask = head_bytes == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head_bytes));
    const uint64_t want = HeadOf(k.bytes.data(), head_bytes) & mask;
    // Bisect on the heads, then among equal heads on the remaining bytes.
    size_t lo = 0, n = heads.size();
    while (n > 0) {
      size_t half = n / 2;
      if ((heads[lo + half] & mask) < want) {
        lo += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    if (k.n <= 8) return lo;
    size_t hi = lo;
    size_t span = heads.size() - lo;
    while (span > 0) {
      size_t half = span / 2;
      if ((heads[hi + half] & mask) <= want) {
        hi += half + 1;
        span -= half + 1;
      } else {
        span = half;
      }
    }
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (CompareKeys(key(mid) + 8, k.bytes.data() + 8, k.n - 8) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
};

NtxIndexFile::NtxIndexFile(std::string file_name, std::unique_ptr<run::File> file,
                           OrderInfo info, const SeekTuning& tuning)
    : file_name_(std::move(file_name)),
      file_(std::move(file)),
      cache_(*file_, file_name_, tuning.cache_buffers),
      order_(std::make_unique<NtxOrder>(std::move(info), cache_, tuning)) {}

NtxIndexFile::~NtxIndexFile() = default;

std::vector<tables::Order*> NtxIndexFile::orders() { return {order_.get()}; }

void NtxIndexFile::SetRootOffset(uint32_t offset) { order_->set_root_offset(offset); }

NtxOrder::NtxOrder(OrderInfo info, PageCache& cache, const SeekTuning& tuning)
    : info_(std::move(info)), cache_(cache), tuning_(tuning) {
  key_.assign(static_cast<size_t>(info_.layout.key_length), 0);
}

NtxOrder::~NtxOrder() = default;

bool NtxOrder::has_separator_index() const { return separators_ != nullptr; }
size_t NtxOrder::separator_levels() const { return separators_ ? separators_->levels : 0; }
size_t NtxOrder::separator_count() const { return separators_ ? separators_->count() : 0; }

Status NtxOrder::CheckedAcquire(uint32_t offset, PageCache::Handle* h) {
  Status st;
  *h = cache_.Acquire(offset, &st);
  if (!st.ok()) return st;
  if (!PageView(h->bytes(), info_.layout).Valid()) {
    h->Reset();
    return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
  }
  return Status::Ok();
}

Status NtxOrder::ReadRoot(uint32_t* root) {
  if (!root_known_) {
    Status st;
    PageCache::Handle header = cache_.Acquire(0, &st);
    if (!st.ok()) return st;
    root_ = LoadLe32(header.bytes() + kHeaderRootOffset);
    // The header page stays as read: the cache would not read it again.
    root_known_ = true;
  }
  if (root_ == 0) return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
  *root = root_;
  return Status::Ok();
}

Status NtxOrder::SetCurrentFrom(uint32_t page, int index) {
  PageCache::Handle h;
  Status st = CheckedAcquire(page, &h);
  if (!st.ok()) return st;
  PageView v(h.bytes(), info_.layout);
  std::memcpy(key_.data(), v.key(index), key_.size());
  record_ = v.record(index);
  return Status::Ok();
}

Status NtxOrder::LeftmostFrom(uint32_t page, bool* found_entry) {
  *found_entry = false;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    PageCache::Handle h;
    Status st = CheckedAcquire(page, &h);
    if (!st.ok()) return st;
    PageView v(h.bytes(), info_.layout);
    path_.push_back(Level{page, 0});
    uint32_t child = v.child(0);
    if (child == 0) {
      if (v.count() == 0) return Status::Ok();  // the one page of an empty order
      std::memcpy(key_.data(), v.key(0), key_.size());
      record_ = v.record(0);
      *found_entry = true;
      return Status::Ok();
    }
    page = child;
  }
  return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
}

Status NtxOrder::GoFirst(bool* found_entry) {
  path_.clear();
  path_valid_ = true;
  return LeftmostFrom(info_.root_offset, found_entry);
}

Status NtxOrder::Descend(uint32_t root, const SearchKey& key, bool* found_entry) {
  *found_entry = false;
  path_.clear();
  path_valid_ = true;
  uint32_t page = root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    PageCache::Handle h;
    Status st = CheckedAcquire(page, &h);
    if (!st.ok()) return st;
    PageView v(h.bytes(), info_.layout);
    int i = Bisect(v, key);
    path_.push_back(Level{page, i});
    uint32_t child = v.child(i);
    if (child != 0) {
      page = child;
      continue;
    }
    if (i < v.count()) {
      std::memcpy(key_.data(), v.key(i), key_.size());
      record_ = v.record(i);
      *found_entry = true;
      return Status::Ok();
    }
    // Every key of the leaf is lower: the next entry in index order.
    h.Reset();
    return Step(found_entry);
  }
  return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
}

Status NtxOrder::Step(bool* found_entry) {
  *found_entry = false;
  if (!path_valid_) {
    // The last seek went through the separator index: find the same entry
    // again from the root, this time keeping the path.
    bool again = false;
    Status st = Descend(root_, last_search_, &again);
    if (!st.ok() || !again) return st;
  }
  if (path_.empty()) return Status::Ok();
  {
    Level& deepest = path_.back();
    PageCache::Handle h;
    Status st = CheckedAcquire(deepest.page, &h);
    if (!st.ok()) return st;
    PageView v(h.bytes(), info_.layout);
    const int k = v.count(), j = deepest.index;
    if (j < k && v.child(j + 1) != 0) {
      deepest.index = j + 1;
      uint32_t child = v.child(j + 1);
      h.Reset();
      return LeftmostFrom(child, found_entry);
    }
    if (j + 1 < k) {
      deepest.index = j + 1;
      std::memcpy(key_.data(), v.key(j + 1), key_.size());
      record_ = v.record(j + 1);
      *found_entry = true;
      return Status::Ok();
    }
  }
  // Climb to the first level that still has an entry to the right.
  path_.pop_back();
  while (!path_.empty()) {
    Level& up = path_.back();
    PageCache::Handle h;
    Status st = CheckedAcquire(up.page, &h);
    if (!st.ok()) return st;
    PageView v(h.bytes(), info_.layout);
    if (up.index < v.count()) {
      std::memcpy(key_.data(), v.key(up.index), key_.size());
      record_ = v.record(up.index);
      *found_entry = true;
      return Status::Ok();
    }
    path_.pop_back();
  }
  return Status::Ok();
}

Status NtxOrder::SeekFirstNotLower(const SearchKey& key, bool* found_entry) {
  *found_entry = false;
  uint32_t root = 0;
  Status st = ReadRoot(&root);
  if (!st.ok()) return st;
  if (!separators_tried_) {
    separators_tried_ = true;
    if (tuning_.separator_budget > 0) BuildSeparatorIndex(root);
  }
  if (separators_) return FastSeek(key, found_entry);
  return Descend(root, key, found_entry);
}

Status NtxOrder::FastSeek(const SearchKey& key, bool* found_entry) {
  const SeparatorIndex& sep = *separators_;
  const size_t i = sep.LowerBound(key);
  path_valid_ = false;
  last_search_.bytes.assign(key.bytes.begin(), key.bytes.end());
  last_search_.n = key.n;

  // The subtree between separators i - 1 and i, as the descent would see it;
  // an entry to the right of the path inside it comes before separator i.
  bool pending = false;
  uint32_t page = sep.below[i];
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    PageCache::Handle h;
    Status st = CheckedAcquire(page, &h);
    if (!st.ok()) return st;
    PageView v(h.bytes(), info_.layout);
    int j = Bisect(v, key);
    if (j < v.count()) {
      std::memcpy(key_.data(), v.key(j), key_.size());
      record_ = v.record(j);
      pending = true;
    }
    uint32_t child = v.child(j);
    if (child == 0) {
      if (pending) {
        *found_entry = true;
      } else if (i < sep.count()) {
        std::memcpy(key_.data(), sep.key(i), key_.size());
        record_ = sep.records[i];
        *found_entry = true;
      }
      return Status::Ok();
    }
    page = child;
  }
  return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
}

void NtxOrder::BuildSeparatorIndex(uint32_t root) {
  const KeyLayout& layout = info_.layout;
  auto index = std::make_unique<SeparatorIndex>();
  index->key_length = static_cast<size_t>(layout.key_length);
  const size_t per_entry = index->BytesPerEntry();
  std::array<uint8_t, kPageSize> buffer;
  auto read = [&](uint32_t offset) {
    if (!cache_.ReadUncached(offset, buffer.data()).ok()) return false;
    return PageView(buffer.data(), layout).Valid();
  };

  // Level by level from the root: how many upper levels fit the budget. A
  // level is taken only when it is inner (its pages have children).
  std::vector<uint32_t> level_pages{root};
  size_t levels = 0, keys = 0;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    std::vector<uint32_t> next;
    size_t level_keys = 0;
    bool inner = true;
    for (uint32_t p : level_pages) {
      if (!read(p)) return;
      PageView v(buffer.data(), layout);
      if (v.child(0) == 0) {
        inner = false;
        break;
      }
      level_keys += static_cast<size_t>(v.count());
      for (int e = 0; e <= v.count(); ++e) next.push_back(v.child(e));
    }
    if (!inner || (keys + level_keys) * per_entry + (next.size() * 4) > tuning_.separator_budget) {
      break;
    }
    keys += level_keys;
    ++levels;
    // Before reading the next level, make sure it could fit at all: every
    // page below the root holds at least half a page of keys.
    if ((keys + next.size() * static_cast<size_t>(layout.half_page)) * per_entry >
        tuning_.separator_budget) {
      break;
    }
    level_pages = std::move(next);
  }
  if (levels == 0) return;

  index->levels = levels;
  index->heads.reserve(keys);
  index->records.reserve(keys);
  index->keys.reserve(keys * index->key_length);
  index->below.reserve(keys + 1);

  // In index order: the copied levels' keys with the pages between them.
  std::vector<std::array<uint8_t, kPageSize>> pages(levels);
  bool ok = true;
  auto visit = [&](auto&& self, uint32_t offset, size_t depth) -> void {
    if (!ok) return;
    if (!cache_.ReadUncached(offset, pages[depth].data()).ok()) {
      ok = false;
      return;
    }
    PageView v(pages[depth].data(), layout);
    if (!v.Valid() || v.child(0) == 0) {
      ok = false;
      return;
    }
    for (int e = 0; e <= v.count() && ok; ++e) {
      uint32_t child = v.child(e);
      if (depth + 1 < levels) {
        self(self, child, depth + 1);
      } else {
        index->below.push_back(child);
      }
      if (e < v.count() && ok) {
        const uint8_t* k = v.key(e);
        if (!index->records.empty() &&
            CompareKeys(index->key(index->count() - 1), k, index->key_length) > 0) {
          ok = false;  // not in key order: leave the tree to the plain descent
          return;
        }
        index->heads.push_back(HeadOf(k, index->key_length));
        index->keys.insert(index->keys.end(), k, k + index->key_length);
        index->records.push_back(v.record(e));
      }
    }
  };
  visit(visit, root, 0);
  if (!ok || index->below.size() != index->count() + 1) return;
  separators_ = std::move(index);
}

}  // namespace platform::index
