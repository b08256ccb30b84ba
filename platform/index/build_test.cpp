// The index file a build writes: header, pages, page order, rebalancing,
// sizes, and the sort behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/index/testing/index_env.h"
#include "platform/index/testing/tree_reader.h"
#include "platform/index/tree_writer.h"

namespace platform::index {
namespace {

using testing::Entry;
using testing::IndexEnv;
using testing::ReadTree;
using testing::TreeDump;

// Cuts longer strings and pads shorter ones with blanks, so the result is always exactly width
// bytes, the form a key of that length takes in the index.
std::string Pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// K1 < K2 < ... in byte order.
std::string K(int i, size_t width = 40) {
  char buf[32];
  // Six zero-filled digits keep every key the same length, so for i up to 999999 byte order
  // matches numeric order; K(19) is "KEY000019" padded to 40 bytes.
  std::snprintf(buf, sizeof buf, "KEY%06d", i);
  return Pad(buf, width);
}

// Record i of the table gets K(i), so record numbers and key order agree: record 1 holds the
// smallest key.
std::vector<std::string> Ascending(int n, size_t width = 40) {
  std::vector<std::string> keys;
  for (int i = 1; i <= n; ++i) keys.push_back(K(i, width));
  return keys;
}

// The entries a correct tree lists: every record, by key, equal keys by
// record number.
std::vector<Entry> Expected(const std::vector<std::string>& keys, size_t l) {
  std::vector<Entry> e;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Each key is cut to l bytes and padded back to l, and its record number is its position plus
    // one, because records count from 1.
    e.push_back(Entry{Pad(keys[i].substr(0, std::min(keys[i].size(), l)), l),
                      static_cast<uint32_t>(i + 1)});
  }
  // stable_sort keeps equal keys in record order, and the comparison is on unsigned bytes so high
  // bytes such as 0xE9 sort after 'z' rather than before the control characters, as signed chars
  // would.
  std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(
        a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  return e;
}

TreeDump BuildAndRead(IndexEnv& env, int width, const std::vector<std::string>& keys,
                      const std::set<uint32_t>& deleted = {}) {
  // Build must return NIL and the reader must find no problem in the file; every test using this
  // helper gets both checks.
  env.UseTable(width, keys, deleted);
  EXPECT_TRUE(env.Build().is_nil());
  TreeDump d = ReadTree(env.IndexBytes());
  EXPECT_EQ(d.problems, std::vector<std::string>{});
  return d;
}

TEST(KeyLayout, MaxKeysFollowTheKeyLength) {
  // Each key length with the most keys a page holds: for L = 40 an item is 48 bytes and 18 keys
  // fit, for L = 256 only 2.
  struct {
    int l, m;
  } kCases[] = {{10, 50}, {20, 32}, {30, 24}, {40, 18}, {50, 16}, {256, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.l);
    KeyLayout k = KeyLayout::ForKeyLength(c.l);
    EXPECT_EQ(k.max_keys, c.m);
    // half_page is max_keys / 2 rounded down: 9 for 18 keys, 25 for 50.
    EXPECT_EQ(k.half_page, c.m / 2);
    EXPECT_EQ(k.item_size, c.l + 8);
    // ItemOffset(max_keys) is the last of max_keys + 1 items, so this proves all of them fit in
    // one page.
    EXPECT_LE(k.ItemOffset(k.max_keys) + k.item_size, kPageSize);
  }
  KeyLayout k = KeyLayout::ForKeyLength(40);
  // For L = 40 the items start at 40 and step by 48, so item 18 starts at 40 + 18·48 = 904 and
  // ends at 952.
  EXPECT_EQ(k.ItemOffset(0), 40);
  EXPECT_EQ(k.ItemOffset(1), 88);
  EXPECT_EQ(k.ItemOffset(18), 904);
}

TEST(Build, HeaderFields) {
  IndexEnv env;
  TreeDump d = BuildAndRead(env, 40, Ascending(3));
  EXPECT_EQ(d.type, 6);
  EXPECT_EQ(d.counter, 1);
  // Three keys fit in one leaf, the page right after the header, and no page has been freed.
  EXPECT_EQ(d.root, 1024u);
  EXPECT_EQ(d.free_list, 0u);
  EXPECT_EQ(d.item_size, 48);
  EXPECT_EQ(d.key_length, 40);
  EXPECT_EQ(d.decimals, 0);
  EXPECT_EQ(d.max_keys, 18);
  EXPECT_EQ(d.half_page, 9);
  EXPECT_EQ(d.key_text, "c030");
  EXPECT_EQ(d.unique, 0);
  EXPECT_EQ(d.descending, 0);
  EXPECT_EQ(d.order_name, "");
  EXPECT_TRUE(d.header_tail_zero);
}

TEST(Build, LongKeyTextIsCutAt256WithoutTerminator) {
  IndexEnv env;
  env.UseTable(10, {"A"});
  std::string text = "c030" + std::string(300, ' ');
  // CreateIndex takes, in order, the file name, the key text, the key block, the unique flag and
  // the order name; the last two are NIL here.
  Value args[5] = {Value::String("m206"), Value::String(text), Value::MakeBlock(env.block), Value(),
                   Value()};
  env.Ops().CreateIndex(args);
  std::vector<uint8_t> f = env.IndexBytes();
  // The header page plus one page holding the single record.
  ASSERT_EQ(f.size(), 2048u);
  // The key text fills header bytes 22 to 277, the first 256 bytes of the 304-byte text, and byte
  // 278 right after it stays 0.
  EXPECT_EQ(std::string(f.begin() + 22, f.begin() + 278), text.substr(0, 256));
  EXPECT_EQ(f[278], 0);
}

TEST(Build, NamedOrderAndUniqueGoToTheHeader) {
  IndexEnv env;
  // Records 1 to 4 hold B, A, B, A, so the expected entries are A from record 2 and B from record
  // 1.
  env.UseTable(10, {"B", "A", "B", "A"});
  Value args[5] = {Value::String("m206"), Value::String("c030"), Value::MakeBlock(env.block),
                   Value::Logical(true), Value::String("byname")};
  env.Ops().CreateIndex(args);
  TreeDump d = ReadTree(env.IndexBytes());
  // The order name is stored in capitals, and SetFocus with NIL answers the name of the order in
  // control.
  EXPECT_EQ(d.order_name, "BYNAME");
  EXPECT_EQ(d.unique, 1);
  // A unique order keeps the first record of each key.
  EXPECT_EQ(d.entries, (std::vector<Entry>{{Pad("A", 10), 2}, {Pad("B", 10), 1}}));
  EXPECT_EQ(env.SetFocus(Value()).string(), "BYNAME");
}

// The sizes table: pages, file size and root offset by N (L = 40).
TEST(Build, SizesByRecordCount) {
  struct {
    int n;
    uint32_t pages;
  } kCases[] = {{0, 1}, {1, 1}, {18, 1}, {19, 3}, {37, 3}, {38, 4}, {361, 23}, {1000, 57}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    IndexEnv env;
    std::vector<std::string> keys = Ascending(c.n);
    TreeDump d = BuildAndRead(env, 40, keys);
    // The file is the header page plus the tree pages, and the root is the last page written.
    EXPECT_EQ(env.IndexBytes().size(), 1024u * (c.pages + 1));
    EXPECT_EQ(d.root, 1024u * c.pages);
    EXPECT_EQ(PageCountFor(static_cast<uint32_t>(c.n), KeyLayout::ForKeyLength(40)), c.pages);
    EXPECT_EQ(d.entries, Expected(keys, 40));
  }
}

TEST(Build, EmptyTableMakesOneEmptyPage) {
  IndexEnv env;
  TreeDump d = BuildAndRead(env, 40, {});
  ASSERT_EQ(env.IndexBytes().size(), 2048u);
  const testing::PageInfo& root = d.pages.at(1024);
  EXPECT_EQ(root.count, 0);
  // A page of n keys has n + 1 child offsets, so an empty leaf keeps just one, 0.
  EXPECT_EQ(root.children, std::vector<uint32_t>{0});
  // An unused page keeps its slots in plain order, slot i at 40 + 48·i, for all 19 slots.
  for (int i = 0; i <= 18; ++i) EXPECT_EQ(root.slots[static_cast<size_t>(i)], 40 + 48 * i);
  // The work area stands on the empty record after the last.
  EXPECT_EQ(env.area->recno(), 1u);
  EXPECT_TRUE(env.area->eof());
  EXPECT_TRUE(env.area->bof());
}

TEST(Build, OneAndEighteenRecordsFillTheRootLeaf) {
  for (int n : {1, 18}) {
    SCOPED_TRACE(n);
    IndexEnv env;
    TreeDump d = BuildAndRead(env, 40, Ascending(n));
    // Up to 18 keys the root itself is the only leaf, one level deep.
    EXPECT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages.at(1024).count, n);
    EXPECT_EQ(d.depth, 1);
  }
}

// The worked example: 19 keys, the empty last leaf rebalanced against the first.
TEST(Build, NineteenRecordsRebalanceTheLastLeaf) {
  IndexEnv env;
  // Filling leaves of 18 puts K1 to K18 in the first leaf, K19 in the root and nothing in the
  // second leaf; rebalancing spreads those 19 keys as 9 in the first leaf, K10 in the root and 9
  // in the last.
  TreeDump d = BuildAndRead(env, 40, Ascending(19));
  EXPECT_EQ(env.IndexBytes().size(), 4096u);
  EXPECT_EQ(d.root, 3072u);
  EXPECT_TRUE(env.Ops().last_build().rebalanced);

  const testing::PageInfo& first = d.pages.at(1024);
  ASSERT_EQ(first.count, 9);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(first.entries[static_cast<size_t>(i)],
              (Entry{K(i + 1), static_cast<uint32_t>(i + 1)}));
  for (int i = 0; i <= 18; ++i) EXPECT_EQ(first.slots[static_cast<size_t>(i)], 40 + 48 * i);

  const testing::PageInfo& last = d.pages.at(2048);
  // Only slots 0 and 9 of the last leaf differ from the plain order: they hold 472 and 40,
  // swapped, while the others keep 40 + 48·i.
  std::vector<int> want_slots = {472, 88, 136, 184, 232, 280, 328, 376, 424, 40};
  for (int i = 10; i <= 18; ++i) want_slots.push_back(40 + 48 * i);
  EXPECT_EQ(last.slots, want_slots);
  ASSERT_EQ(last.count, 9);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(last.entries[static_cast<size_t>(i)],
              (Entry{K(i + 11), static_cast<uint32_t>(i + 11)}));
  // The leaf's nine keys come with ten child offsets, all 0.
  EXPECT_EQ(last.children, std::vector<uint32_t>(10, 0));

  const testing::PageInfo& root = d.pages.at(3072);
  ASSERT_EQ(root.count, 1);
  EXPECT_EQ(root.entries[0], (Entry{K(10), 10}));
  // The root's single key has the two leaves as children, lower keys first.
  EXPECT_EQ(root.children, (std::vector<uint32_t>{1024, 2048}));
}

TEST(Build, ThirtySevenRecordsNeedNoRebalancing) {
  IndexEnv env;
  TreeDump d = BuildAndRead(env, 40, Ascending(37));
  // 37 keys are 18 in the first leaf, K19 as separator and 18 in the second, so no leaf is left
  // underfull.
  EXPECT_FALSE(env.Ops().last_build().rebalanced);
  EXPECT_EQ(d.pages.at(1024).count, 18);
  EXPECT_EQ(d.pages.at(2048).count, 18);
  ASSERT_EQ(d.pages.at(3072).count, 1);
  EXPECT_EQ(d.pages.at(3072).entries[0], (Entry{K(19), 19}));
}

TEST(Build, ThirtyEightRecordsSplitTheLastTwoLeaves) {
  IndexEnv env;
  TreeDump d = BuildAndRead(env, 40, Ascending(38));
  EXPECT_EQ(d.pages.size(), 4u);
  EXPECT_EQ(d.root, 4096u);
  EXPECT_EQ(d.pages.at(1024).count, 18);
  // Before rebalancing the second leaf holds K20 to K37, K38 goes up and the third leaf is empty;
  // sharing those 19 keys gives 9, separator K29 and 9, so the root holds K19 and K29.
  EXPECT_EQ(d.pages.at(2048).count, 9);
  EXPECT_EQ(d.pages.at(3072).count, 9);
  EXPECT_EQ(d.pages.at(4096).count, 2);
}

TEST(Build, ThreeHundredSixtyOneRecordsRebalanceTwoLevels) {
  IndexEnv env;
  TreeDump d = BuildAndRead(env, 40, Ascending(361));
  EXPECT_EQ(env.IndexBytes().size(), 24576u);
  EXPECT_EQ(d.root, 23552u);
  EXPECT_EQ(d.pages.at(23552).count, 1);
  // The first 18 pages are full, the next four half full, under a one-key root three levels deep.
  for (uint32_t off = 1024; off <= 18432; off += 1024) EXPECT_EQ(d.pages.at(off).count, 18) << off;
  for (uint32_t off : {19456u, 20480u, 21504u, 22528u}) EXPECT_EQ(d.pages.at(off).count, 9) << off;
  EXPECT_EQ(d.depth, 3);
}

// Every width: the layout rules hold and the keys come out sorted, with
// duplicates in record order, short records, trailing blanks and high bytes.
TEST(Build, KeyWidthsWithDuplicatesAndHighBytes) {
  std::mt19937 rng(7);
  for (int width : {10, 20, 30, 40, 50, 256, 300}) {
    SCOPED_TRACE(width);
    std::vector<std::string> keys;
    for (int i = 0; i < 700; ++i) {
      std::string k;
      // Keys of 0 to 11 bytes from an alphabet with a blank, a control byte, DEL and high bytes
      // exercise short keys, trailing blanks and unsigned order; seed 7 makes every run the same.
      int len = static_cast<int>(rng() % 12);
      for (int j = 0; j < len; ++j) {
        static const char kAlphabet[] = {'A',    'B',    'a',    ' ',   '\x01',
                                         '\x7f', '\x80', '\xe9', '\xff'};
        k += kAlphabet[rng() % sizeof kAlphabet];
      }
      // For widths above 20 about a third of the keys start with width - 2 'Z's, so many are
      // longer than the width and must be cut.
      if (width > 20 && rng() % 3 == 0) k = std::string(static_cast<size_t>(width) - 2, 'Z') + k;
      keys.push_back(k);
    }
    IndexEnv env;
    TreeDump d = BuildAndRead(env, width, keys);
    // The key length is capped at 256, so width 300 is indexed as 256.
    size_t l = static_cast<size_t>(std::min(width, 256));
    EXPECT_EQ(d.key_length, l);
    EXPECT_EQ(d.entries, Expected(keys, l));
  }
}

TEST(Build, AllKeysEqualListRecordsInRecordOrder) {
  IndexEnv env;
  // 400 equal keys span many pages, so record order must hold across page boundaries and
  // separators.
  TreeDump d = BuildAndRead(env, 40, std::vector<std::string>(400, "SAME"));
  ASSERT_EQ(d.entries.size(), 400u);
  for (uint32_t i = 0; i < 400; ++i) EXPECT_EQ(d.entries[i].record, i + 1);
}

TEST(Build, DeletedRecordsAreIndexedLikeTheOthers) {
  IndexEnv env;
  std::vector<std::string> keys = Ascending(40);
  // Records 1, 2, 3, 20 and 40 are deleted yet still listed, and the file has the size for all 40
  // records.
  TreeDump d = BuildAndRead(env, 40, keys, {1, 2, 3, 20, 40});
  EXPECT_EQ(d.entries, Expected(keys, 40));
  EXPECT_EQ(env.IndexBytes().size(), 1024u * (PageCountFor(40, KeyLayout::ForKeyLength(40)) + 1));
}

TEST(Build, WorkAreaStandsOnTheFirstVisibleEntry) {
  IndexEnv env;
  // In key order: record 3 (deleted), record 1 (deleted), record 2.
  env.UseTable(40, {"B", "C", "A"}, {1, 3});
  env.Build();
  // The new order is in control (order number 1), and the area passes deleted records 3 and 1 to
  // stop on record 2.
  EXPECT_EQ(env.area->recno(), 2u);
  EXPECT_FALSE(env.area->eof());
  EXPECT_FALSE(env.area->bof());
  EXPECT_EQ(env.area->order_number(), 1);

  IndexEnv all;
  all.UseTable(40, {"B", "A"}, {1, 2});
  all.Build();
  // With both records deleted nothing is visible, so the area goes to record 3, one past the last,
  // with both end flags set.
  EXPECT_EQ(all.area->recno(), 3u);
  EXPECT_TRUE(all.area->eof());
  EXPECT_TRUE(all.area->bof());
}

TEST(Build, SameTableSameFileAndOldFileReplaced) {
  IndexEnv env;
  std::vector<std::string> keys = Ascending(500);
  {
    // A larger, damaged file of the same name.
    std::ofstream old(env.IndexPath(), std::ios::binary);
    // 200,000 bytes of 0xAA, far longer than the new index.
    old << std::string(200000, '\xAA');
  }
  env.UseTable(40, keys);
  env.Build();
  std::vector<uint8_t> first = env.IndexBytes();
  // The file has exactly the size of the new tree, so no old bytes remain past its end.
  EXPECT_EQ(first.size(), 1024u * (PageCountFor(500, KeyLayout::ForKeyLength(40)) + 1));
  env.UseTable(40, keys);
  env.Build();
  // A second build of the same table gives identical bytes: the output depends only on the table.
  EXPECT_EQ(env.IndexBytes(), first);
}

TEST(Build, ABuildReplacesTheIndexFilesOfTheWorkArea) {
  IndexEnv env;
  env.UseTable(40, Ascending(30));
  env.Build();
  // The same name again: the open file is closed first, or its own lock would
  // refuse the create.
  env.Build();
  // The second build raised no error, and the work area still has just one index file.
  EXPECT_TRUE(env.handler->records.empty());
  EXPECT_EQ(env.area->index_file_count(), 1u);
  // A different name also replaces the open file, and its order, named OTHER, takes control.
  env.Build("other");
  EXPECT_EQ(env.area->index_file_count(), 1u);
  EXPECT_EQ(env.SetFocus(Value()).string(), "OTHER");
}

TEST(Build, KeyBlockEvaluatedOnceOnTheEmptyRecordAboveTheOperations) {
  IndexEnv env;
  env.UseTable(40, Ascending(50));
  // Standing on record 7 before the build must not change where the key block is evaluated.
  env.area->GoTo(7);
  env.Build();
  // The block runs once, while the area stands on record 51, one past the 50 records, at end of
  // file; the stack, innermost first, shows it called from inside ORDCREATE.
  EXPECT_EQ(env.block->evaluations, 1);
  EXPECT_EQ(env.block->seen_recno, 51u);
  EXPECT_TRUE(env.block->seen_eof);
  EXPECT_EQ(env.block->stack_seen,
            (std::vector<std::string>{"(b)MAIN", "ORDCREATE", "DBCREATEINDEX", "MAIN"}));
}

TEST(Build, StepsAreCountedOutsideTheBuild) {
  IndexEnv env;
  env.UseTable(40, Ascending(5));
  std::vector<std::string> polled_in;
  // Each poll notes the innermost call level at that moment.
  env.run.set_key_poll([&] { polled_in.push_back(env.run.stack().Top().name); });
  env.Build();
  // The counter starts at 1: the first step polls, inside DBCREATEINDEX and
  // before ORDCREATE opens its level.
  EXPECT_EQ(polled_in, std::vector<std::string>{"DBCREATEINDEX"});
}

TEST(Build, StrictReadGivesTheSameFile) {
  std::vector<std::string> keys = Ascending(300);
  // Reversed input makes the sort move every key before the two files are compared.
  std::reverse(keys.begin(), keys.end());
  IndexEnv plain;
  BuildAndRead(plain, 40, keys);
  IndexEnv strict;
  // Setting kStrictRead to ON must not change a single byte of the file.
  strict.settings.Set(settings::kStrictRead, Value::String("ON"));
  BuildAndRead(strict, 40, keys);
  EXPECT_EQ(strict.IndexBytes(), plain.IndexBytes());
}

TEST(Build, NumericKeysSortNegativesFirst) {
  IndexEnv env;
  tables::Field f;
  f.name = "C030";
  f.type = 'N';
  f.length = 6;
  f.decimals = 0;
  // Six-byte right-aligned numbers: 12, -5, 3, -120 and 0 in records 1 to 5.
  env.UseFields({f}, {"    12", "    -5", "     3", "  -120", "     0"});
  env.Build();
  TreeDump d = ReadTree(env.IndexBytes());
  ASSERT_EQ(d.problems, std::vector<std::string>{});
  std::vector<uint32_t> order;
  for (const auto& e : d.entries) order.push_back(e.record);
  // In numeric order -120, -5, 0, 3, 12, which are records 4, 2, 5, 3, 1.
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 2, 5, 3, 1}));
}

// --- The sort ---

TEST(RunSize, FollowsTheTable) {
  struct {
    uint32_t n, f;
  } kCases[] = {{1, 1},         {24576, 24576}, {24577, 24576},  {25344, 24576},   {25345, 25345},
                {25600, 25600}, {25601, 25600}, {100000, 24576}, {1000000, 38656}, {0, 1}};
  // Sort records of 44 bytes. Up to 24576 records the run is the whole table; from 24577 to 25344
  // it stays 24576, from 25345 to 25600 it is the table again, past that it is capped, and 0 still
  // gives 1.
  for (const auto& c : kCases) EXPECT_EQ(RunSize(c.n, 44), c.f) << c.n;
}

std::vector<std::string> Shuffled(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys;
  // Values from 0 to n/3 give about three records per key; for 5000 records there are 1,667
  // distinct keys.
  for (int i = 0; i < n; ++i) {
    // Few distinct keys: equal keys land in different sort runs.
    keys.push_back("DESC " + std::to_string(rng() % (n / 3 + 1)));
  }
  return keys;
}

// Tables around the thresholds: the file through sort runs is the file of an
// in-memory sort of the same keys, and the temporary file is gone.
TEST(Sort, ThresholdsGiveTheInMemoryFile) {
  struct {
    int n;
    uint32_t runs;
  } kCases[] = {{24576, 0}, {25344, 2}, {25600, 0}, {25601, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    std::vector<std::string> keys = Shuffled(c.n, static_cast<unsigned>(c.n));
    IndexEnv runs;
    runs.UseTable(40, keys);
    runs.Build();
    EXPECT_EQ(runs.Ops().last_build().run_count, c.runs);
    EXPECT_EQ(runs.TempFileCount(), 0u);
    IndexEnv memory;
    // A run size of n forces one in-memory sort, the reference the merged file must match byte for
    // byte.
    memory.options.sort.run_size = static_cast<uint32_t>(c.n);
    memory.UseTable(40, keys);
    memory.Build();
    EXPECT_EQ(memory.Ops().last_build().run_count, 0u);
    EXPECT_EQ(runs.IndexBytes(), memory.IndexBytes());
  }
}

TEST(Sort, ManyRunsMergeStably) {
  for (int width : {10, 40}) {
    SCOPED_TRACE(width);
    // 5000 records at 97 per run are 51 full runs and a last one of 53 records.
    std::vector<std::string> keys = Shuffled(5000, 11);
    IndexEnv runs;
    runs.options.sort.run_size = 97;  // 52 runs, the last one short
    TreeDump d = BuildAndRead(runs, width, keys);
    EXPECT_EQ(runs.Ops().last_build().run_count, 52u);
    EXPECT_EQ(d.entries, Expected(keys, static_cast<size_t>(width)));
    EXPECT_EQ(runs.TempFileCount(), 0u);
  }
}

// The sort's work space follows an odd number of sort records whose size is
// no multiple of 8 (L + 4 for these widths): its entries must still be aligned
// and fit in the buffer, in memory and in the sort runs of a merge.
TEST(Sort, OddRunsOfSortRecordsOfAnySize) {
  struct {
    int n;
    uint32_t run_size;  // 0: the rule (n itself for these tables)
    uint32_t runs;
  } kCases[] = {{3, 0, 0}, {7, 0, 0}, {19, 0, 0}, {19, 7, 3}, {361, 0, 0}};
  for (int width : {12, 13, 15, 17, 40, 41}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << "L " << width << ", N " << c.n);
      // Seeded by the width, so each width sorts a different shuffle.
      std::vector<std::string> keys = Shuffled(c.n, static_cast<unsigned>(width));
      IndexEnv env;
      // Run size 0 leaves the sorter its own rule; the case {19, 7, 3} splits 19 records into runs
      // of 7, 7 and 5.
      env.options.sort.run_size = c.run_size;
      TreeDump d = BuildAndRead(env, width, keys);
      EXPECT_EQ(env.Ops().last_build().run_count, c.runs);
      EXPECT_EQ(d.entries, Expected(keys, static_cast<size_t>(width)));
    }
  }
}

TEST(Sort, MemoryRequestsHalveTheRunSize) {
  const uint32_t n = 100000;
  const size_t s = 44;
  struct {
    const char* name;
    size_t grant_up_to;  // probes up to this size are granted
    uint32_t want_f;
  } kCases[] = {
      {"granted", SIZE_MAX, 24576},
      {"twice halved", 4 * 6144 * s, 6144},
      {"down to the square root", 0, 317},  // c = ⌈√100,000⌉
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> probes;
    SortOptions opts;
    // The probe notes each size asked for and grants it only up to grant_up_to bytes.
    opts.probe = [&](size_t bytes) {
      probes.push_back(bytes);
      return bytes <= c.grant_up_to;
    };
    auto fs = run::MakePosixFileSystem();
    KeySorter sorter(*fs, KeyLayout::ForKeyLength(40), n, opts);
    ASSERT_TRUE(sorter.Init());
    // Each refused probe halves the run, 24576 to 12288 to 6144 when 4·6144·44 bytes is the most
    // granted; with nothing granted it ends at 317, the square root of 100000 rounded up.
    EXPECT_EQ(sorter.run_size(), c.want_f);
    // The first request is always four full runs' worth: 4 × 24576 records × 44 bytes.
    EXPECT_EQ(probes.front(), 4 * 24576 * s);
  }
  SortOptions none;
  none.probe = [](size_t) { return false; };
  // With probe and take both refusing, Init fails rather than sorting with less.
  none.take = [](size_t) { return false; };
  auto fs = run::MakePosixFileSystem();
  KeySorter sorter(*fs, KeyLayout::ForKeyLength(40), n, none);
  EXPECT_FALSE(sorter.Init());
}

TEST(Sort, NoMemoryForTheSortBufferEndsTheRun) {
  IndexEnv env;
  env.options.sort.probe = [](size_t) { return false; };
  env.options.sort.take = [](size_t) { return false; };
  env.UseTable(40, Ascending(10));
  int code = 0;
  env.errors.set_unrecoverable_reporter([&](int c, std::string_view, bool) { code = c; });
  // When no sort buffer can be had the build ends the run through UnrecoverableExit, with a
  // nonzero code passed to the reporter.
  EXPECT_THROW(env.Build(), run::UnrecoverableExit);
  EXPECT_NE(code, 0);
}

}  // namespace
}  // namespace platform::index
