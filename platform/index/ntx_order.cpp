#include "platform/index/ntx_order.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/index/seek_ahead.h"
#include "platform/run/guarded_copy.h"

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
int Bisect(const PageView& page, const uint8_t* key, size_t n) {
  int lo = 0, hi = page.count() - 1, best = page.count();
  while (lo <= hi) {
    int m = (lo + hi) / 2;
    if (CompareKeys(page.key(m), key, n) < 0) {
      lo = m + 1;
    } else {
      best = m;
      hi = m - 1;
    }
  }
  return best;
}

// The lowest index from `from` on (0 to count) whose key (key_length bytes
// each, one after the other) is not lower than the search key over its n
// bytes, galloping out from `from`: for keys sought in ascending order, the
// answer is there or after it, mostly right there. REQUIRES: every key before
// `from` is lower.
size_t GallopNotLower(const uint8_t* keys, size_t key_length, size_t count, size_t from,
                      const uint8_t* key, size_t n) {
  auto lower = [&](size_t at) { return CompareKeys(keys + at * key_length, key, n) < 0; };
  size_t lo = std::min(from, count);
  if (lo == count || !lower(lo)) return lo;
  size_t step = 1, hi = lo + 1;
  while (hi < count && lower(hi)) {
    lo = hi;
    step *= 2;
    hi = lo + step;
  }
  hi = std::min(hi, count);
  // lower(lo) holds; the answer lies in (lo, hi].
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (lower(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

int Bisect(const PageView& page, const SearchKey& key) {
  return Bisect(page, key.bytes.data(), key.n);
}

// One page of a seek read straight from the mapping of the file, under
// GuardedRun: plain data only.
struct PageProbe {
  const uint8_t* page;
  const KeyLayout* layout;
  const uint8_t* key;
  size_t n;
  bool valid;
  int index;
  int count;
  uint32_t child;
  uint32_t record;
  uint8_t* key_out;  // L bytes, filled when index < count
};

void ProbePage(void* arg) {
  PageProbe* p = static_cast<PageProbe*>(arg);
  // The bisection touches a few items scattered over the page: ask for all of
  // its cache lines at once rather than one miss after the other.
  for (int line = 0; line < kPageSize; line += 64) __builtin_prefetch(p->page + line);
  PageView v(p->page, *p->layout);
  p->valid = v.Valid();
  if (!p->valid) return;
  p->count = v.count();
  p->index = Bisect(v, p->key, p->n);
  p->child = v.child(p->index);
  if (p->index < p->count) {
    std::memcpy(p->key_out, v.key(p->index), static_cast<size_t>(p->layout->key_length));
    p->record = v.record(p->index);
  }
}

}  // namespace

// A copy of the separator keys of the upper levels of the tree, in index
// order, with the pages that hang between them: below[i] is the page (one
// level under the copied levels) whose subtree holds the entries after key
// i - 1 and before key i.
class NtxOrder::SeparatorIndex {
 public:
  size_t levels = 0;  // tree levels copied
  size_t key_length = 0;
  std::vector<uint8_t> keys;
  std::vector<uint32_t> records;
  std::vector<uint32_t> below;

  size_t count() const { return records.size(); }
  const uint8_t* key(size_t i) const { return keys.data() + i * key_length; }
  // Key and record, the page below, and the search heads (a little more than
  // one per separator).
  size_t BytesPerEntry() const { return key_length + 4 + 4 + 9; }

  // Lays the search tree over the separators, once they are all in.
  void Finish() {
    size_t n = count();
    size_t stride = 1;
    do {
      Level level;
      level.stride = stride;
      level.count = n;
      for (size_t first = 0; first < n; first += kFanout) {
        size_t last = std::min(first + kFanout, n) - 1;
        const uint8_t* a = key(first * stride);
        const uint8_t* b = key(last * stride);
        size_t p = 0;
        while (p < key_length && a[p] == b[p]) ++p;
        level.prefix.push_back(static_cast<uint16_t>(p));
        for (size_t e = first; e <= last; ++e) {
          level.heads.push_back(HeadOf(key(e * stride) + p, key_length - p));
        }
      }
      tree_.push_back(std::move(level));
      n = (n + kFanout - 1) / kFanout;
      stride *= kFanout;
    } while (n > 1);
  }

  // The first separator whose key is not lower than the search key over its
  // n bytes (count() when every one is lower).
  size_t LowerBound(const SearchKey& k) const {
    if (count() == 0) return 0;
    size_t node = 0;
    for (size_t t = tree_.size(); t-- > 0;) {
      size_t c = CountLower(tree_[t], node, k);
      if (t == 0) return node * kFanout + c;
      if (c == 0) return node * kFanout * tree_[t].stride;
      node = node * kFanout + c - 1;
    }
    return 0;
  }

 private:
  // A static search tree of fanout 16 over the separators: entry e of level t
  // stands for separator e × 16^t, the first of its subtree. Within a node
  // every key shares the node's prefix, and the 8 bytes after it, as a
  // number, mostly decide a comparison without touching the key itself.
  static constexpr size_t kFanout = 16;
  struct Level {
    size_t stride = 1;
    size_t count = 0;
    std::vector<uint16_t> prefix;  // per node: bytes common to all its keys
    std::vector<uint64_t> heads;   // per entry: the 8 key bytes after the prefix
  };

  // How many entries of the node are lower than the search key.
  size_t CountLower(const Level& level, size_t node, const SearchKey& k) const {
    const size_t first = node * kFanout;
    const size_t end = std::min(first + kFanout, level.count);
    const size_t p = level.prefix[node];
    const uint8_t* s = k.bytes.data();
    const size_t n = k.n;
    int c0 = CompareKeys(s, key(first * level.stride), std::min(p, n));
    if (c0 < 0 || (c0 == 0 && p >= n)) return 0;
    if (c0 > 0) return end - first;
    const size_t rest = n - p;
    const size_t head_bytes = std::min<size_t>(rest, 8);
    const uint64_t mask = head_bytes == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head_bytes));
    const uint64_t want = HeadOf(s + p, head_bytes) & mask;
    for (size_t e = first; e < end; ++e) {
      uint64_t h = level.heads[e] & mask;
      if (h < want) continue;
      if (h > want || rest <= 8) return e - first;
      if (CompareKeys(key(e * level.stride) + p + 8, s + p + 8, rest - 8) >= 0) return e - first;
    }
    return end - first;
  }

  std::vector<Level> tree_;
};

NtxIndexFile::NtxIndexFile(std::string file_name, std::unique_ptr<run::File> file, OrderInfo info,
                           const SeekTuning& tuning)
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
  probe_key_.assign(key_.size(), 0);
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
    int i = Bisect(v, key.bytes.data(), key.n);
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

Status NtxOrder::PrepareSeek(uint32_t* root) {
  Status st = ReadRoot(root);
  if (!st.ok()) return st;
  if (!separators_tried_) {
    separators_tried_ = true;
    // The copy only speeds the seeks up: refused its memory, they descend
    // the tree from the root.
    if (tuning_.separator_budget > 0) {
      try {
        BuildSeparatorIndex(*root);
      } catch (const std::bad_alloc&) {
        separators_.reset();
      }
    }
  }
  return Status::Ok();
}

Status NtxOrder::SeekFirstNotLower(const SearchKey& key, bool* found_entry) {
  return SeekFirstNotLowerFrom(key, nullptr, found_entry);
}

Status NtxOrder::SeekFirstNotLowerFrom(const SearchKey& key, size_t* finger, bool* found_entry) {
  *found_entry = false;
  uint32_t root = 0;
  Status st = PrepareSeek(&root);
  if (!st.ok()) return st;
  if (separators_) return FastSeek(key, finger, found_entry);
  return Descend(root, key, found_entry);
}

void NtxOrder::SetResolved(const SearchKey& key, bool has_entry, const uint8_t* entry_key,
                           uint32_t record) {
  path_.clear();
  path_valid_ = false;
  last_search_.bytes.assign(key.bytes.begin(), key.bytes.end());
  last_search_.n = key.n;
  if (!has_entry) return;
  std::memcpy(key_.data(), entry_key, key_.size());
  record_ = record;
}

SeekAhead& NtxOrder::ahead() {
  if (!ahead_) ahead_ = std::make_unique<SeekAhead>(*this);
  return *ahead_;
}

Status NtxOrder::FastSeek(const SearchKey& key, size_t* finger, bool* found_entry) {
  const SeparatorIndex& sep = *separators_;
  size_t i = 0;
  if (finger == nullptr) {
    i = sep.LowerBound(key);
  } else {
    i = GallopNotLower(sep.keys.data(), sep.key_length, sep.count(), *finger, key.bytes.data(),
                       key.n);
    *finger = i;
  }
  path_valid_ = false;
  last_search_.bytes.assign(key.bytes.begin(), key.bytes.end());
  last_search_.n = key.n;

  // The subtree between separators i - 1 and i, as the descent would see it;
  // an entry to the right of the path inside it comes before separator i.
  bool pending = false;
  uint32_t page = sep.below[i];
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    int j, count;
    uint32_t child;
    if (const uint8_t* mapped = cache_.mapped() ? cache_.MappedPage(page) : nullptr) {
      // Straight from the mapping: no copy into a buffer.
      cache_.CountRead();
      PageProbe probe{mapped, &info_.layout,    key.bytes.data(), key.n, false, 0, 0, 0,
                      0,      probe_key_.data()};
      if (!run::GuardedRun(ProbePage, &probe)) {
        return Status::Error(kReadError, kSubReadPage, cache_.file_name());
      }
      if (!probe.valid) return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
      j = probe.index;
      count = probe.count;
      child = probe.child;
      if (j < count) {
        key_.swap(probe_key_);
        record_ = probe.record;
      }
    } else {
      PageCache::Handle h;
      Status st = CheckedAcquire(page, &h);
      if (!st.ok()) return st;
      PageView v(h.bytes(), info_.layout);
      j = Bisect(v, key);
      count = v.count();
      child = v.child(j);
      if (j < count) {
        std::memcpy(key_.data(), v.key(j), key_.size());
        record_ = v.record(j);
      }
    }
    if (j < count) pending = true;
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

namespace {

// The seeks of one SeekSorted call, run under GuardedRun: plain data only.
struct SortedBatch {
  const uint8_t* keys;
  size_t stride;
  size_t count;
  size_t n;
  const KeyLayout* layout;
  const PageCache* cache;
  // The separator copy, as LowerBound and the galloping search need it.
  const uint8_t* sep_keys;
  const uint32_t* sep_records;
  const uint32_t* sep_below;
  size_t sep_count;
  NtxOrder::SortedSeek* out;
  uint8_t* entry_keys;
  size_t done;  // keys settled before a page was missing or damaged
};

// How many keys are in flight at once: enough to keep the memory busy.
constexpr size_t kGroup = 16;

void RunSorted(void* arg) {
  SortedBatch* b = static_cast<SortedBatch*>(arg);
  const size_t l = static_cast<size_t>(b->layout->key_length);
  auto sep_key = [&](size_t i) { return b->sep_keys + i * l; };
  auto prefetch = [](const uint8_t* page) {
    for (int line = 0; line < kPageSize; line += 64) __builtin_prefetch(page + line);
  };
  size_t finger = 0;
  struct InFlight {
    const uint8_t* page;
    const uint8_t* candidate;  // the entry's item, or nullptr
    size_t separator;
    bool active;
  } f[kGroup];
  for (size_t first = 0; first < b->count; first += kGroup) {
    const size_t g = std::min(kGroup, b->count - first);
    // The page below the separators for each key of the group, found by
    // galloping from the key before.
    for (size_t k = 0; k < g; ++k) {
      const uint8_t* key = b->keys + (first + k) * b->stride;
      const size_t lo = GallopNotLower(b->sep_keys, l, b->sep_count, finger, key, b->n);
      finger = lo;
      f[k] = InFlight{b->cache->MappedPage(b->sep_below[lo]), nullptr, lo, true};
      if (f[k].page == nullptr) return;
      prefetch(f[k].page);
    }
    // Down the levels under the separators, one level of every key at a time.
    bool any = true;
    for (int depth = 0; any; ++depth) {
      if (depth >= kMaxDepth) return;
      any = false;
      for (size_t k = 0; k < g; ++k) {
        if (!f[k].active) continue;
        const uint8_t* key = b->keys + (first + k) * b->stride;
        PageView v(f[k].page, *b->layout);
        if (!v.Valid()) return;
        const int j = Bisect(v, key, b->n);
        // An entry to the right of the path comes before the separator.
        if (j < v.count()) f[k].candidate = v.item(j);
        const uint32_t child = v.child(j);
        if (child != 0) {
          f[k].page = b->cache->MappedPage(child);
          if (f[k].page == nullptr) return;
          prefetch(f[k].page);
          any = true;
          continue;
        }
        f[k].active = false;
        NtxOrder::SortedSeek& o = b->out[first + k];
        const uint8_t* entry_key = nullptr;
        if (f[k].candidate != nullptr) {
          entry_key = f[k].candidate + kItemKeyOffset;
          o.record = LoadLe32(f[k].candidate + kItemRecordOffset);
        } else if (f[k].separator < b->sep_count) {
          entry_key = sep_key(f[k].separator);
          o.record = b->sep_records[f[k].separator];
        }
        o.has_entry = entry_key != nullptr;
        if (!o.has_entry) continue;
        o.matches = CompareKeys(entry_key, key, b->n) == 0;
        if (!o.matches || b->n < l) std::memcpy(b->entry_keys + (first + k) * l, entry_key, l);
      }
    }
    b->done = first + g;
  }
}

}  // namespace

bool NtxOrder::SeekSorted(const uint8_t* keys, size_t stride, size_t count, size_t n,
                          SortedSeek* out, uint8_t* entry_keys, size_t* done) {
  *done = 0;
  uint32_t root = 0;
  if (!PrepareSeek(&root).ok() || !separators_ || !cache_.mapped()) return false;
  const SeparatorIndex& sep = *separators_;
  SortedBatch batch{keys,
                    stride,
                    count,
                    n,
                    &info_.layout,
                    &cache_,
                    sep.keys.data(),
                    sep.records.data(),
                    sep.below.data(),
                    sep.count(),
                    out,
                    entry_keys,
                    0};
  run::GuardedRun(RunSorted, &batch);  // a fault leaves done where it was
  *done = batch.done;
  return true;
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
        index->keys.insert(index->keys.end(), k, k + index->key_length);
        index->records.push_back(v.record(e));
      }
    }
  };
  visit(visit, root, 0);
  if (!ok || index->below.size() != index->count() + 1) return;
  index->Finish();
  separators_ = std::move(index);
}

}  // namespace platform::index
