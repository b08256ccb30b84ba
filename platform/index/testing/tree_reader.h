// Reads an index file as a test sees it: every header field, and the tree
// walked in key order, with every rule of the layout checked on the way (free
// bytes zero, slot tables a permutation of the items, leaves at one depth,
// pages at least half full, every page reached once).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/index/page_format.h"

namespace platform::index::testing {

// One key and its record number; the defaulted equality lets a test compare a whole dump's entries
// with an expected list in one step.
struct Entry {
  std::string key;
  uint32_t record = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// One page as read. Every vector is filled only after the page passed its validity check.
struct PageInfo {
  int count = 0;
  // All M + 1 slots, read from the slot table even when the page holds fewer entries.
  std::vector<int> slots;          // slots 0 to M
  std::vector<uint32_t> children;  // entries 0 to count
  std::vector<Entry> entries;      // entries 0 to count - 1
};

struct TreeDump {
  uint16_t type = 0, counter = 0, item_size = 0, key_length = 0, decimals = 0, max_keys = 0,
           half_page = 0;
  uint32_t root = 0, free_list = 0;
  std::string key_text;  // up to the first zero byte (or 256)
  uint8_t unique = 0, descending = 0;
  std::string order_name;
  bool header_tail_zero = true;  // every byte outside the fields is zero
  std::vector<Entry> entries;    // in key order
  std::map<uint32_t, PageInfo> pages;
  int depth = 0;
  std::vector<std::string> problems;
};

// Collects every problem it finds instead of stopping at the first. Only a bad file size or a bad
// key length ends the read early, because the page layout cannot be derived without them.
inline TreeDump ReadTree(const std::vector<uint8_t>& file) {
  TreeDump d;
  auto problem = [&](std::string s) { d.problems.push_back(std::move(s)); };
  // The file needs the header page plus at least one tree page, in whole pages. For example, 1,536
  // bytes is refused.
  if (file.size() < 2 * kPageSize || file.size() % kPageSize != 0) {
    problem("file size " + std::to_string(file.size()));
    return d;
  }
  const uint8_t* h = file.data();
  d.type = LoadLe16(h + kHeaderTypeOffset);
  d.counter = LoadLe16(h + kHeaderCounterOffset);
  d.root = LoadLe32(h + kHeaderRootOffset);
  d.free_list = LoadLe32(h + kHeaderFreeOffset);
  d.item_size = LoadLe16(h + kHeaderItemSizeOffset);
  d.key_length = LoadLe16(h + kHeaderKeyLengthOffset);
  d.decimals = LoadLe16(h + kHeaderDecimalsOffset);
  d.max_keys = LoadLe16(h + kHeaderMaxKeysOffset);
  d.half_page = LoadLe16(h + kHeaderHalfPageOffset);
  // The key text ends at the first zero byte, or after kKeyTextSize bytes when there is none.
  for (int i = 0; i < kKeyTextSize && h[kHeaderKeyTextOffset + i] != 0; ++i) {
    d.key_text += static_cast<char>(h[kHeaderKeyTextOffset + i]);
  }
  d.unique = h[kHeaderUniqueOffset];
  d.descending = h[kHeaderDescendingOffset];
  for (int i = 0; i < kOrderNameSize && h[kHeaderOrderNameOffset + i] != 0; ++i) {
    d.order_name += static_cast<char>(h[kHeaderOrderNameOffset + i]);
  }
  // Zero outside the fields: after the key text's terminator, the odd bytes
  // 279 and 281, the condition, after the order name, and 550 to 1,023.
  for (size_t i = kHeaderKeyTextOffset + d.key_text.size(); i < kHeaderUniqueOffset; ++i) {
    if (h[i] != 0) d.header_tail_zero = false;
  }
  for (int i : {279, 281}) {
    if (h[i] != 0) d.header_tail_zero = false;
  }
  for (size_t i = kHeaderConditionOffset; i < kHeaderOrderNameOffset; ++i) {
    if (h[i] != 0) d.header_tail_zero = false;
  }
  for (size_t i = kHeaderOrderNameOffset + d.order_name.size(); i < kPageSize; ++i) {
    if (h[i] != 0) d.header_tail_zero = false;
  }
  // The walk uses the layout derived from the key length, not the header's stored sizes, so a
  // mismatch there is reported below but does not stop the walk.
  if (d.key_length < 1 || d.key_length > kMaxKeyLength) {
    problem("key length");
    return d;
  }
  const KeyLayout k = KeyLayout::ForKeyLength(d.key_length);
  if (d.max_keys != k.max_keys || d.half_page != k.half_page || d.item_size != k.item_size) {
    problem("header sizes do not follow from the key length");
  }

  // The number of tree pages, leaving out the header. For example, a 4,096-byte file has 3, so the
  // valid offsets are 1,024 to 3,072.
  const uint32_t pages = static_cast<uint32_t>(file.size() / kPageSize) - 1;
  std::set<uint32_t> seen;
  int leaf_depth = -1;
  // A recursive walk through a generic lambda that receives itself as `self`. It appends entries
  // in key order while it goes.
  auto walk = [&](auto&& self, uint32_t offset, int depth) -> void {
    // Offset 0 is the header page, and any offset past the last page would read beyond the file.
    if (offset % kPageSize != 0 || offset == 0 || offset / kPageSize > pages) {
      problem("page offset " + std::to_string(offset));
      return;
    }
    // A page reached a second time is not walked again, so a cycle in the child links cannot
    // recurse forever.
    if (!seen.insert(offset).second) {
      problem("page reached twice " + std::to_string(offset));
      return;
    }
    const uint8_t* p = file.data() + offset;
    PageView v(p, k);
    PageInfo info;
    info.count = v.count();
    if (!v.Valid()) {
      problem("invalid page " + std::to_string(offset));
      return;
    }
    std::set<int> items;
    for (int i = 0; i <= k.max_keys; ++i) {
      info.slots.push_back(v.slot(i));
      items.insert(v.slot(i));
    }
    // The table has M + 1 slots and there are M + 1 item offsets, so finding every offset proves
    // the table is a permutation.
    for (int i = 0; i <= k.max_keys; ++i) {
      if (!items.count(k.ItemOffset(i)))
        problem("slot table not a permutation at " + std::to_string(offset));
    }
    const int n = info.count;
    for (int i = n + 1; i <= k.max_keys; ++i) {
      for (int b = 0; b < k.item_size; ++b) {
        if (p[v.slot(i) + b] != 0) {
          problem("free item not zero in page " + std::to_string(offset));
          break;
        }
      }
    }
    // Item n carries only the rightmost child, in its first 4 bytes; everything after that must be
    // zero.
    for (int b = 4; b < k.item_size; ++b) {
      if (p[v.slot(n) + b] != 0) {
        problem("entry n not zero beyond its child in page " + std::to_string(offset));
        break;
      }
    }
    for (int b = k.ItemOffset(k.max_keys + 1); b < kPageSize; ++b) {
      if (p[b] != 0) {
        problem("page tail not zero in page " + std::to_string(offset));
        break;
      }
    }
    // Only the root may hold fewer than half_page keys.
    if (offset != d.root && n < k.half_page)
      problem("page under half full " + std::to_string(offset));
    for (int i = 0; i <= n; ++i) info.children.push_back(v.child(i));
    for (int i = 0; i < n; ++i) {
      info.entries.push_back(
          Entry{std::string(reinterpret_cast<const char*>(v.key(i)), k.key_length), v.record(i)});
    }
    // A zero first child marks a leaf, and every child of the page must agree with it.
    bool leaf = v.child(0) == 0;
    for (int i = 0; i <= n; ++i) {
      if ((v.child(i) == 0) != leaf) problem("mixed children in page " + std::to_string(offset));
    }
    d.pages[offset] = info;
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth) problem("leaves at different depths");
      for (const auto& e : info.entries) d.entries.push_back(e);
      return;
    }
    // In-order walk: the whole subtree of child i comes before entry i, which gives key order
    // across all levels.
    for (int i = 0; i <= n; ++i) {
      self(self, v.child(i), depth + 1);
      if (i < n) d.entries.push_back(info.entries[static_cast<size_t>(i)]);
    }
  };
  walk(walk, d.root, 0);
  // A root that is a leaf gives depth 1. If no leaf was ever reached, leaf_depth stays -1 and the
  // depth is 0.
  d.depth = leaf_depth + 1;
  // Every tree page must be reached from the root. seen never exceeds pages, because offsets
  // beyond the last page are refused above.
  if (seen.size() != pages) problem("pages not reached: " + std::to_string(pages - seen.size()));
  return d;
}

}  // namespace platform::index::testing
