/*
 * Builds an index file's tree from key-ordered sort records in one pass, bottom-up. Add keeps one
 * open page per level. When a level's page is full, the page is stored and the incoming record
 * rises to the next level, with that stored page as its left child. Store hands out consecutive
 * offsets and gathers the pages in a block that Flush writes out. After the last Add, Finish
 * stores the open pages from the leaves up and links each one as its parent's rightmost child.
 * RebalanceRightEdge can then even out underfull right-edge pages through the page cache, and
 * WriteHeader writes the header page at offset 0.
 */
#include "platform/index/tree_writer.h"

#include <algorithm>
#include <cstring>

namespace platform::index {

// Mirrors what Add and Finish store. For example, with fan 4 and 10 records: level 0 adds 10/4 + 1
// = 3 pages, u becomes 2, level 1 adds 0 + 1 = 1 page, for 4 in all. Zero records give the single
// empty root that Finish stores.
uint32_t PageCountFor(uint32_t record_count, const KeyLayout& layout) {
  if (record_count == 0) return 1;
  const uint32_t fan = static_cast<uint32_t>(layout.max_keys) + 1;
  uint32_t pages = 0;
  for (uint32_t u = record_count; u >= 1; u /= fan) pages += u / fan + 1;
  return pages;
}

TreeWriter::TreeWriter(run::File& file, const std::string& file_name, const KeyLayout& layout,
                       std::span<uint8_t> block, std::function<void(const Status&)> on_failure)
    : file_(file),
      file_name_(file_name),
      layout_(layout),
      block_(block),
      on_failure_(std::move(on_failure)) {}

void TreeWriter::Fail(const Status& st) {
  if (on_failure_) on_failure_(st);
}

void TreeWriter::Flush() {
  if (block_pages_ == 0) return;
  size_t bytes = static_cast<size_t>(block_pages_) * kPageSize;
  run::IoResult r = file_.WriteAt(block_first_, std::span<const uint8_t>(block_.data(), bytes));
  if (!r.ok(bytes)) Fail(Status::Error(kWriteError, kSubWritePage, file_name_, r.os_code));
  // The offset advances even after a failed write, so later pages still land where Store said they
  // would.
  block_first_ += static_cast<uint32_t>(bytes);
  block_pages_ = 0;
}

uint32_t TreeWriter::Store(const uint8_t* page) {
  // A full block is written out before the next page is copied in, so a page never has to wait for
  // room.
  if (block_pages_ == kWriteBlockPages) Flush();
  std::memcpy(block_.data() + static_cast<size_t>(block_pages_) * kPageSize, page, kPageSize);
  ++block_pages_;
  uint32_t offset = next_offset_;
  next_offset_ += kPageSize;
  return offset;
}

void TreeWriter::Add(const uint8_t* sort_record) {
  const int m = layout_.max_keys;
  const uint8_t* key = sort_record;
  // The record number is stored little-endian right after the key_length key bytes.
  const uint32_t record = LoadLe32(sort_record + layout_.key_length);
  uint32_t child = 0;
  for (size_t level = 0;; ++level) {
    // A record rising past the top level opens a new level, and with it a new root.
    if (level == levels_.size()) {
      levels_.emplace_back();
      PageEditor(levels_[level].page.data(), layout_).Format();
    }
    PageEditor page(levels_[level].page.data(), layout_);
    int n = page.count();
    if (n < m) {
      page.set_key(n, key);
      page.set_record(n, record);
      // The child is 0 for a leaf. Above the leaves, it is the page just stored below, which
      // becomes this entry's left child.
      page.set_child(n, child);
      page.set_count(n + 1);
      return;
    }
    // A full page: it is stored with `child` as its rightmost child, and the
    // record goes up with the stored page as its left child.
    page.set_child(m, child);
    child = Store(levels_[level].page.data());
    // The stored page held exactly M keys. Its buffer is cleared so the level can start its next
    // page.
    page.Format();
  }
}

void TreeWriter::Finish() {
  // With no records at all, a single empty page becomes the root.
  if (levels_.empty()) {
    levels_.emplace_back();
    PageEditor(levels_[0].page.data(), layout_).Format();
  }
  for (size_t level = 0; level < levels_.size(); ++level) {
    PageEditor page(levels_[level].page.data(), layout_);
    // Lower levels are stored first, so each page's offset is known before its parent is stored.
    // It then becomes the parent's child at count, which is the rightmost child.
    uint32_t offset = Store(levels_[level].page.data());
    if (level + 1 < levels_.size()) {
      PageEditor above(levels_[level + 1].page.data(), layout_);
      above.set_child(above.count(), offset);
      // Only pages below the root are marked, because the root may be underfull.
      if (page.count() < layout_.half_page) needs_rebalancing_ = true;
    } else {
      root_offset_ = offset;
    }
  }
  // Writes the last, partly filled block.
  Flush();
}

// Walks from the root down the rightmost children. Wherever the rightmost child R holds fewer than
// half_page keys, keys move into R from its left neighbour F through Q's last separator. Changed
// pages are written only after the walk.
Status RebalanceRightEdge(PageCache& cache, const KeyLayout& layout, uint32_t root_offset) {
  const int half = layout.half_page;
  std::vector<PageCache::Handle> changed;
  Status failure;
  // Keeps one extra handle per changed offset, so that each page's bytes can still be written
  // after the walk has moved on.
  auto keep = [&](PageCache::Handle& h) {
    for (const auto& c : changed) {
      if (c.offset() == h.offset()) return;
    }
    Status ignored;
    changed.push_back(cache.Acquire(h.offset(), &ignored));
  };

  Status st;
  PageCache::Handle q = cache.Acquire(root_offset, &st);
  while (st.ok()) {
    PageEditor qe(q.bytes(), layout);
    const int k = qe.count();
    const uint32_t r_offset = qe.view().child(k);
    if (r_offset == 0) break;  // a leaf: the walk ends
    PageCache::Handle r = cache.Acquire(r_offset, &st);
    if (!st.ok()) break;
    PageEditor re(r.bytes(), layout);
    const int rc = re.count();
    if (k >= 1 && rc < half) {
      PageCache::Handle f = cache.Acquire(qe.view().child(k - 1), &st);
      if (!st.ok()) break;
      PageEditor fe(f.bytes(), layout);
      const int fc = fe.count();
      // The change in F's count that would split the F and R keys evenly. For example, with fc = 4
      // and rc = 0, t = 5/2 − 4 = −2, so d = 2. R gets the old separator plus F's last entry, F's
      // entry 2 becomes the new separator, and F and R end with 2 keys each.
      const int t = (fc + rc + 1) / 2 - fc;
      if (t < 0) {
        const int d = -t;
        // Turn R's slot table: its entries move up by d, and the d free items
        // become entries 0 to d - 1. No item's bytes move.
        for (int i = rc; i >= 0; --i) {
          int a = re.slot(i), b = re.slot(i + d);
          re.set_slot(i, b);
          re.set_slot(i + d, a);
        }
        // The separator in Q comes down as R's entry d - 1, over F's
        // rightmost child.
        re.set_record(d - 1, qe.view().record(k - 1));
        re.set_key(d - 1, qe.view().key(k - 1));
        re.set_child(d - 1, fe.view().child(fc));
        int f_count = fc;
        // Whole items are copied (key, record and child), so each moved entry keeps its left
        // subtree.
        for (int j = d - 2; j >= 0; --j) {
          --f_count;
          std::memcpy(re.item(j), fe.item(f_count), static_cast<size_t>(layout.item_size));
        }
        re.set_count(rc + d);
        --f_count;
        qe.set_record(k - 1, fe.view().record(f_count));
        qe.set_key(k - 1, fe.view().key(f_count));
        fe.set_count(f_count);
        // What F gave away is no longer read: zero it, as in a new page.
        fe.ClearRecordAndKey(f_count);
        for (int i = f_count + 1; i <= layout.max_keys; ++i) fe.ClearItem(i);
        keep(q);
        keep(f);
        keep(r);
      }
    }
    // The walk goes on into R, which may just have been changed.
    q = std::move(r);
  }
  if (!st.ok()) failure = st;

  // The changed pages are written at their own offsets, in offset order.
  std::sort(changed.begin(), changed.end(),
            [](const PageCache::Handle& a, const PageCache::Handle& b) {
              return a.offset() < b.offset();
            });
  for (const auto& h : changed) {
    run::IoResult r =
        cache.file().WriteAt(h.offset(), std::span<const uint8_t>(h.bytes(), kPageSize));
    // Every changed page is still written, but only the first write failure is kept; an earlier
    // read failure takes precedence over it.
    if (!r.ok(kPageSize) && failure.ok()) {
      failure = Status::Error(kWriteError, kSubWritePage, cache.file_name(), r.os_code);
    }
  }
  return failure;
}

std::array<uint8_t, kPageSize> EncodeHeader(const HeaderFields& h) {
  // The page starts zeroed, so every byte outside the fields is zero, which the test reader
  // checks.
  std::array<uint8_t, kPageSize> p{};
  uint8_t* b = p.data();
  StoreLe16(b + kHeaderTypeOffset, kHeaderType);
  StoreLe16(b + kHeaderCounterOffset, 1);
  StoreLe32(b + kHeaderRootOffset, h.root_offset);
  StoreLe32(b + kHeaderFreeOffset, 0);
  StoreLe16(b + kHeaderItemSizeOffset, static_cast<uint32_t>(h.layout.item_size));
  StoreLe16(b + kHeaderKeyLengthOffset, static_cast<uint32_t>(h.layout.key_length));
  StoreLe16(b + kHeaderDecimalsOffset, 0);
  StoreLe16(b + kHeaderMaxKeysOffset, static_cast<uint32_t>(h.layout.max_keys));
  StoreLe16(b + kHeaderHalfPageOffset, static_cast<uint32_t>(h.layout.half_page));
  // A key text of kKeyTextSize bytes or more fills the whole field and leaves no terminating zero
  // byte.
  std::memcpy(b + kHeaderKeyTextOffset, h.key_text.data(),
              std::min<size_t>(h.key_text.size(), kKeyTextSize));
  b[kHeaderUniqueOffset] = h.unique ? 1 : 0;
  b[kHeaderDescendingOffset] = 0;
  std::memcpy(b + kHeaderOrderNameOffset, h.order_name.data(),
              std::min<size_t>(h.order_name.size(), kMaxOrderNameLength));
  return p;
}

Status WriteHeader(run::File& file, const std::string& file_name, const HeaderFields& fields) {
  std::array<uint8_t, kPageSize> page = EncodeHeader(fields);
  run::IoResult r = file.WriteAt(0, std::span<const uint8_t>(page.data(), kPageSize));
  // A short write is reported even when the system call itself gave no error code.
  if (!r.ok(kPageSize)) return Status::Error(kWriteError, kSubWritePage, file_name, r.os_code);
  return Status::Ok();
}

}  // namespace platform::index
