// Byte layout of an NTX index file, and the key order that the build
// (tree_writer.cpp, key_sorter.cpp) writes and the seek (ntx_order.cpp) relies on.
//
// All integers are unsigned little-endian. The file is a sequence of 1,024-byte
// pages; every page reference is a byte offset in the file (1,024 × page number).
//
// HEADER PAGE (offset 0). Every byte not listed is zero.
//
//   OFFSET  SIZE  CONTENT                          WRITTEN BY THE BUILD
//      0      2   type                             6 (no option bits)
//      2      2   update counter                   0 at creation, 1 after the build
//      4      4   root page offset                 1,024 × P, P the number of tree pages
//      8      4   first free page                  0: a new file has none
//     12      2   item size                        L + 8
//     14      2   key length L                     1 to 256
//     16      2   key decimals                     0 (a numeric key's width counts them)
//     18      2   maximum keys per page M          KeyLayout::max_keys
//     20      2   half page                        M div 2
//     22    256   key text                         as passed, zero-filled; cut at 256
//                                                  (then without a terminating zero)
//    278      1   unique                           0 or 1
//    280      1   descending                       0
//    282    256   condition text                   zero: the order has no condition
//    538     12   order name                       zero unless the caller names the order
//    550      1   custom                           0
//
// TREE PAGE (offsets 1,024, 2,048, ...).
//
//   OFFSET        SIZE             CONTENT
//      0            2              key count n, 0 to M
//      2        2 × (M + 1)        slot table: slot i is the offset in the page of the
//                                  item that holds entry i
//   2 × M + 4   (M + 1) × (L + 8)  items, each: child page offset (4; 0 in a leaf),
//                                  record number (4), L key bytes
//   after the last item            zero up to byte 1,023
//
// Entries 0 to n - 1 are the page's keys in ascending order; entry n holds only
// the child offset of the rightmost child. A new page lists its items in
// physical order (slot i -> 2 × M + 4 + i × (L + 8)); the rebalancing of the
// right edge turns the slot table of the pages it fills. The builder writes
// zero bytes wherever nothing is read: the items of slots n + 1 to M and the
// record number and key bytes of entry n, so the same table always gives the
// same file.
//
// KEY ORDER. Keys compare as unsigned bytes, the first differing byte deciding,
// with no collation; a search key of n bytes compares over its n bytes only.
// Equal keys stand in ascending record number. CompareKeys is the one
// comparison that both the build and the seek use.
//
// READER. The seek accepts a page whose key count is at most M and whose slots
// 0 to n point at whole items inside the page; anything else is corrupt.
#pragma once

#include <cstdint>
#include <cstring>

namespace platform::index {

inline constexpr int kPageSize = 1024;
inline constexpr int kMaxKeyLength = 256;
inline constexpr int kKeyTextSize = 256;
inline constexpr int kOrderNameSize = 12;
inline constexpr int kMaxOrderNameLength = 10;

// Header fields.
inline constexpr int kHeaderTypeOffset = 0;
inline constexpr int kHeaderCounterOffset = 2;
inline constexpr int kHeaderRootOffset = 4;
inline constexpr int kHeaderFreeOffset = 8;
inline constexpr int kHeaderItemSizeOffset = 12;
inline constexpr int kHeaderKeyLengthOffset = 14;
inline constexpr int kHeaderDecimalsOffset = 16;
inline constexpr int kHeaderMaxKeysOffset = 18;
inline constexpr int kHeaderHalfPageOffset = 20;
inline constexpr int kHeaderKeyTextOffset = 22;
inline constexpr int kHeaderUniqueOffset = 278;
inline constexpr int kHeaderDescendingOffset = 280;
inline constexpr int kHeaderConditionOffset = 282;
inline constexpr int kHeaderOrderNameOffset = 538;
inline constexpr int kHeaderCustomOffset = 550;
inline constexpr uint16_t kHeaderType = 6;

// Items.
inline constexpr int kItemChildOffset = 0;
inline constexpr int kItemRecordOffset = 4;
inline constexpr int kItemKeyOffset = 8;
inline constexpr int kSlotTableOffset = 2;

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The key order: < 0, 0, > 0 over the first n bytes, as unsigned values.
inline int CompareKeys(const uint8_t* a, const uint8_t* b, size_t n) {
  return n == 0 ? 0 : std::memcmp(a, b, n);
}

// The sizes that follow from the key length L.
struct KeyLayout {
  int key_length = 0;  // L
  int item_size = 0;   // L + 8
  int max_keys = 0;    // M
  int half_page = 0;   // M div 2

  // REQUIRES: 1 <= key_length <= kMaxKeyLength.
  static KeyLayout ForKeyLength(int key_length) {
    KeyLayout k;
    k.key_length = key_length;
    k.item_size = key_length + 8;
    // 1,022 div (L + 10), minus 1; an odd count above 2 loses one more, so that
    // a full page splits into two equal halves.
    int m = 1022 / (key_length + 10) - 1;
    if (m > 2 && m % 2 == 1) --m;
    k.max_keys = m;
    k.half_page = m / 2;
    return k;
  }
  // Offset in a new page of the item of slot i (0 <= i <= M).
  int ItemOffset(int i) const { return 2 * max_keys + 4 + i * item_size; }
  int SortRecordSize() const { return key_length + 4; }
};

// Read access to a tree page. REQUIRES for every accessor taking an entry:
// the page passed Valid() and 0 <= i <= count().
class PageView {
 public:
  PageView(const uint8_t* bytes, const KeyLayout& layout) : p_(bytes), k_(&layout) {}

  const uint8_t* bytes() const { return p_; }
  int count() const { return LoadLe16(p_); }
  int slot(int i) const { return LoadLe16(p_ + kSlotTableOffset + 2 * i); }
  const uint8_t* item(int i) const { return p_ + slot(i); }
  uint32_t child(int i) const { return LoadLe32(item(i) + kItemChildOffset); }
  uint32_t record(int i) const { return LoadLe32(item(i) + kItemRecordOffset); }
  const uint8_t* key(int i) const { return item(i) + kItemKeyOffset; }

  // Whether the seek may read the page: a key count of at most M and slots
  // 0 to n pointing at whole items inside the page.
  bool Valid() const {
    int n = count();
    if (n > k_->max_keys) return false;
    for (int i = 0; i <= n; ++i) {
      int s = slot(i);
      if (s < kSlotTableOffset + 2 * (k_->max_keys + 1) || s + k_->item_size > kPageSize) {
        return false;
      }
    }
    return true;
  }

 private:
  const uint8_t* p_;
  const KeyLayout* k_;
};

// Write access to a tree page held in a buffer of kPageSize bytes.
class PageEditor {
 public:
  PageEditor(uint8_t* bytes, const KeyLayout& layout) : p_(bytes), k_(&layout) {}

  // Lays out a new page: zero bytes, key count 0, slots in physical order.
  void Format() {
    std::memset(p_, 0, kPageSize);
    for (int i = 0; i <= k_->max_keys; ++i) set_slot(i, k_->ItemOffset(i));
  }
  PageView view() const { return PageView(p_, *k_); }
  int count() const { return LoadLe16(p_); }
  void set_count(int n) { StoreLe16(p_, static_cast<uint32_t>(n)); }
  int slot(int i) const { return LoadLe16(p_ + kSlotTableOffset + 2 * i); }
  void set_slot(int i, int offset) {
    StoreLe16(p_ + kSlotTableOffset + 2 * i, static_cast<uint32_t>(offset));
  }
  uint8_t* item(int i) { return p_ + slot(i); }
  void set_child(int i, uint32_t offset) { StoreLe32(item(i) + kItemChildOffset, offset); }
  void set_record(int i, uint32_t record) { StoreLe32(item(i) + kItemRecordOffset, record); }
  void set_key(int i, const uint8_t* key) {
    std::memcpy(item(i) + kItemKeyOffset, key, static_cast<size_t>(k_->key_length));
  }
  // Zero bytes for entry i's record number and key (it is now entry n, or free).
  void ClearRecordAndKey(int i) {
    std::memset(item(i) + kItemRecordOffset, 0, static_cast<size_t>(4 + k_->key_length));
  }
  void ClearItem(int i) { std::memset(item(i), 0, static_cast<size_t>(k_->item_size)); }

 private:
  uint8_t* p_;
  const KeyLayout* k_;
};

}  // namespace platform::index
