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

// One page of a descent below the separator copy: the page bisected as the
// full descent bisects it. The entry it lands on, when the page has one
// there, is the best candidate so far: an entry to the right of the path
// comes before the separator above the subtree. Returns the child page to go
// on in, 0 at a leaf.
uint32_t DescendBelowSeparators(const PageView& page, const uint8_t* key, size_t n,
                                const uint8_t** candidate) {
  const int j = Bisect(page, key, n);
  if (j < page.count()) *candidate = page.item(j);
  return page.child(j);
}

// The bisection touches a few items scattered over the page: ask for all of
// its cache lines at once rather than one miss after the other.
void PrefetchPage(const uint8_t* page) {
  for (int line = 0; line < kPageSize; line += 64) __builtin_prefetch(page + line);
}

// One page of a seek read straight from the mapping of the file, under
// GuardedRun: plain data only.
struct PageProbe {
  const uint8_t* page;
  const KeyLayout* layout;
  const uint8_t* key;
  size_t n;
  bool valid;
  uint32_t child;
  uint8_t* item_out;  // the candidate's item (L + 8 bytes), when the page has one
  bool has_candidate;
};

void ProbePage(void* arg) {
  PageProbe* p = static_cast<PageProbe*>(arg);
  PrefetchPage(p->page);
  PageView v(p->page, *p->layout);
  p->valid = v.Valid();
  if (!p->valid) return;
  const uint8_t* candidate = nullptr;
  p->child = DescendBelowSeparators(v, p->key, p->n, &candidate);
  p->has_candidate = candidate != nullptr;
  if (candidate != nullptr) {
    std::memcpy(p->item_out, candidate, static_cast<size_t>(p->layout->item_size));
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
  // n bytes (count() when every one is lower). With a finger (keys sought in
  // ascending order), galloping on from where the key before was found.
  size_t Find(const uint8_t* key, size_t n, size_t* finger) const {
    if (finger == nullptr) return LowerBound(key, n);
    *finger = GallopNotLower(keys.data(), key_length, count(), *finger, key, n);
    return *finger;
  }

  // The entry where a descent below separator i ends: the last candidate
  // that its pages gave (an item, or nullptr), else separator i itself;
  // past the last separator with no candidate, none (every key is lower).
  // False when there is none.
  bool Landing(const uint8_t* candidate, size_t i, const uint8_t** entry_key,
               uint32_t* record) const {
    if (candidate != nullptr) {
      *entry_key = candidate + kItemKeyOffset;
      *record = LoadLe32(candidate + kItemRecordOffset);
      return true;
    }
    if (i >= count()) return false;
    *entry_key = key(i);
    *record = records[i];
    return true;
  }

 private:
  size_t LowerBound(const uint8_t* s, size_t n) const {
    if (count() == 0) return 0;
    size_t node = 0;
    for (size_t t = tree_.size(); t-- > 0;) {
      size_t c = CountLower(tree_[t], node, s, n);
      if (t == 0) return node * kFanout + c;
      if (c == 0) return node * kFanout * tree_[t].stride;
      node = node * kFanout + c - 1;
    }
    return 0;
  }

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
  size_t CountLower(const Level& level, size_t node, const uint8_t* s, size_t n) const {
    const size_t first = node * kFanout;
    const size_t end = std::min(first + kFanout, level.count);
    const size_t p = level.prefix[node];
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
  candidate_.assign(static_cast<size_t>(info_.layout.item_size), 0);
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

void NtxOrder::StandWithoutPath(const SearchKey& key) {
  path_.clear();
  path_valid_ = false;
  last_search_.bytes.assign(key.bytes.begin(), key.bytes.end());
  last_search_.n = key.n;
}

void NtxOrder::SetResolved(const SearchKey& key) { StandWithoutPath(key); }

SeekAhead& NtxOrder::ahead() {
  if (!ahead_) ahead_ = std::make_unique<SeekAhead>(*this);
  return *ahead_;
}

Status NtxOrder::VisitBelowSeparators(uint32_t page, const SearchKey& key, uint32_t* child,
                                      bool* has_candidate) {
  if (const uint8_t* mapped = cache_.mapped() ? cache_.MappedPage(page) : nullptr) {
    // Straight from the mapping: no copy of the page into a buffer.
    cache_.CountRead();
    PageProbe probe{mapped, &info_.layout, key.bytes.data(), key.n, false, 0,
                    candidate_.data(), false};
    if (!run::GuardedRun(ProbePage, &probe)) {
      return Status::Error(kReadError, kSubReadPage, cache_.file_name());
    }
    if (!probe.valid) return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
    *child = probe.child;
    *has_candidate = *has_candidate || probe.has_candidate;
    return Status::Ok();
  }
  PageCache::Handle h;
  Status st = CheckedAcquire(page, &h);
  if (!st.ok()) return st;
  const uint8_t* candidate = nullptr;
  *child = DescendBelowSeparators(PageView(h.bytes(), info_.layout), key.bytes.data(), key.n,
                                  &candidate);
  if (candidate != nullptr) {
    std::memcpy(candidate_.data(), candidate, candidate_.size());
    *has_candidate = true;
  }
  return Status::Ok();
}

Status NtxOrder::FastSeek(const SearchKey& key, size_t* finger, bool* found_entry) {
  const SeparatorIndex& sep = *separators_;
  const size_t i = sep.Find(key.bytes.data(), key.n, finger);
  StandWithoutPath(key);
  // The subtree between separators i - 1 and i, as the descent would see it.
  bool has_candidate = false;  // candidate_ holds its item
  uint32_t page = sep.below[i];
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    uint32_t child = 0;
    Status st = VisitBelowSeparators(page, key, &child, &has_candidate);
    if (!st.ok()) return st;
    if (child == 0) {
      const uint8_t* entry_key = nullptr;
      *found_entry =
          sep.Landing(has_candidate ? candidate_.data() : nullptr, i, &entry_key, &record_);
      if (*found_entry) std::memcpy(key_.data(), entry_key, key_.size());
      return Status::Ok();
    }
    page = child;
  }
  return Status::Error(kCorruption, kSubCorruption, cache_.file_name());
}

namespace {

// How many keys are in flight at once: enough to keep the memory busy.
constexpr size_t kGroup = 16;

}  // namespace

// The seeks of one SeekSorted call, run under GuardedRun: plain data only.
struct NtxOrder::SortedBatch {
  const uint8_t* keys;
  size_t stride;
  size_t count;
  size_t n;
  const KeyLayout* layout;
  const PageCache* cache;
  const SeparatorIndex* separators;
  SortedSeek* out;
  size_t done;  // keys settled before a page was missing or damaged
};

// The descents of up to kGroup keys that go down the tree side by side, one
// level of every key at a time, so that the fetches of their pages overlap.
// Mapped pages only; false when a page is missing or damaged.
class NtxOrder::SortedGroup {
 public:
  SortedGroup(const SortedBatch& batch, const SeparatorIndex& sep, size_t first)
      : batch_(batch), sep_(sep), first_(first), size_(std::min(kGroup, batch.count - first)) {}

  // The page below the separator copy for each key, found by galloping on
  // from the key before.
  bool Start(size_t* finger) {
    for (size_t k = 0; k < size_; ++k) {
      Descent& d = descents_[k];
      d.separator = sep_.Find(Key(k), batch_.n, finger);
      d.candidate = nullptr;
      d.active = true;
      if (!Enter(d, sep_.below[d.separator])) return false;
    }
    return true;
  }

  // Down the levels below the copy until every descent has reached its leaf,
  // and each key's entry settled.
  bool Run() {
    bool any = true;
    for (int depth = 0; any; ++depth) {
      if (depth >= kMaxDepth) return false;
      any = false;
      for (size_t k = 0; k < size_; ++k) {
        Descent& d = descents_[k];
        if (!d.active) continue;
        PageView v(d.page, *batch_.layout);
        if (!v.Valid()) return false;
        const uint32_t child = DescendBelowSeparators(v, Key(k), batch_.n, &d.candidate);
        if (child != 0) {
          if (!Enter(d, child)) return false;
          any = true;
          continue;
        }
        d.active = false;
        Settle(k);
      }
    }
    return true;
  }

  size_t size() const { return size_; }

 private:
  struct Descent {
    const uint8_t* page;
    const uint8_t* candidate;  // an item, or nullptr
    size_t separator;
    bool active;
  };

  const uint8_t* Key(size_t k) const { return batch_.keys + (first_ + k) * batch_.stride; }

  bool Enter(Descent& d, uint32_t page) {
    d.page = batch_.cache->MappedPage(page);
    if (d.page == nullptr) return false;
    PrefetchPage(d.page);
    return true;
  }

  void Settle(size_t k) {
    const Descent& d = descents_[k];
    NtxOrder::SortedSeek& out = batch_.out[first_ + k];
    const uint8_t* entry_key = nullptr;
    out.matches = sep_.Landing(d.candidate, d.separator, &entry_key, &out.record) &&
                  CompareKeys(entry_key, Key(k), batch_.n) == 0;
  }

  const SortedBatch& batch_;
  const SeparatorIndex& sep_;
  const size_t first_;
  const size_t size_;
  Descent descents_[kGroup];
};

void NtxOrder::RunSorted(void* arg) {
  SortedBatch* batch = static_cast<SortedBatch*>(arg);
  const SeparatorIndex& sep = *batch->separators;
  size_t finger = 0;
  for (size_t first = 0; first < batch->count; first += kGroup) {
    SortedGroup group(*batch, sep, first);
    if (!group.Start(&finger) || !group.Run()) return;
    batch->done = first + group.size();
  }
}

size_t NtxOrder::SeekSorted(const uint8_t* keys, size_t stride, size_t count, size_t n,
                            SortedSeek* out) {
  uint32_t root = 0;
  if (!PrepareSeek(&root).ok()) return 0;
  size_t done = 0;
  if (separators_ && cache_.mapped()) {
    SortedBatch batch{keys, stride, count, n, &info_.layout, &cache_, separators_.get(), out, 0};
    run::GuardedRun(RunSorted, &batch);  // a fault leaves done where it was
    done = batch.done;
    if (done == count) return done;
  }
  // One after the other, the rest as the seek itself descends (the first
  // page that cannot be read ends it there).
  SearchKey search;
  search.bytes.resize(static_cast<size_t>(info_.layout.key_length));
  search.n = n;
  size_t finger = 0;
  for (; done < count; ++done) {
    std::memcpy(search.bytes.data(), keys + done * stride, search.bytes.size());
    bool has = false;
    if (!SeekFirstNotLowerFrom(search, &finger, &has).ok()) break;
    out[done].matches = has && CurrentMatches(search);
    out[done].record = has ? record_ : 0;
  }
  return done;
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
