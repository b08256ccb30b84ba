// The index over real tables: a dBase file on disk opened in a work area of
// tables::WorkAreas, as the check does it.
#include <gtest/gtest.h>

#include <random>

#include "platform/index/index.h"
#include "platform/index/testing/index_env.h"
#include "platform/index/testing/tree_reader.h"
#include "platform/tables/testing/current_field.h"
#include "platform/tables/testing/table_env.h"
#include "src/module_name.h"

namespace platform::index {
namespace {

using tables::testing::FieldSpec;
using tables::testing::RecordSpec;
using tables::testing::WithVersion;

// The check's key block: C030 of the current work area.
class C030Block : public run::Block {
 public:
  // The block holds references only, so the run and the work areas it is given must outlive every
  // index built with it.
  C030Block(run::Run& run, tables::WorkAreas& areas) : run_(run), areas_(areas) {}
  Value Eval(std::span<const Value>) override {
    // The frame stays pushed for the whole evaluation. When CurrentField yields nothing, the key
    // is an empty Value rather than a failure.
    run::FrameGuard frame(run_.stack(), "(b)MAIN", 34, check::kModuleName);
    return tables::testing::CurrentField(areas_, "C030").value_or(Value());
  }

 private:
  run::Run& run_;
  tables::WorkAreas& areas_;
};

class IndexOverTables : public tables::testing::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // The seek expectations below pass over records marked '*', so this setting has to be in place
    // before Indexes is created over the same areas.
    SetDeleted(true);
    indexes_ = std::make_unique<Indexes>(run_, settings_, errors_, areas_);
  }
  // Work areas close before the Indexes object that was handed areas_ is destroyed, and both
  // happen before the base fixture tears down.
  void TearDown() override {
    areas_.CloseAll();
    indexes_.reset();
    TableEnv::TearDown();
  }

  // Writes m206.dbf with C030 (40) and a second field, opens it as "it".
  void OpenItems(const std::vector<std::string>& keys, const std::set<uint32_t>& deleted) {
    std::vector<RecordSpec> records;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Record i of the vector becomes record number i + 1, so the deleted set holds 1-based
      // numbers. For example, {1} marks keys[0] with '*'.
      records.push_back(RecordSpec{{keys[i], "PRICE " + std::to_string(i)},
                                   deleted.count(static_cast<uint32_t>(i + 1)) ? '*' : ' '});
    }
    tables::testing::MakeTable(dir_, "m206", {{"C030", 'C', 40}, {"C031", 'C', 49}}, records);
    ASSERT_TRUE(Use("m206", "it"));
  }
  void Build() {
    // The arguments are the file name, the key text, the key block and a nil fourth argument.
    Value args[4] = {Value::String("m206"), Value::String("c030"),
                     Value::MakeBlock(std::make_shared<C030Block>(run_, areas_)), Value()};
    // A nil result means the build went through. Errors are reported through handler_->records
    // instead, which the tests inspect.
    EXPECT_TRUE(indexes_->CreateIndex(args).is_nil());
  }
  // Order 1 gets focus first. The key is padded with spaces to C030's width of 40, so "ANY" is
  // sent as 3 letters and 37 blanks. The logical result must agree with Found().
  bool Seek(const std::string& key) {
    Value focus[1] = {Value::Integer(1)};
    indexes_->OrdSetFocus(focus);
    std::string k = key;
    k.resize(40, ' ');
    Value args[3] = {Value::String(k), Value(), Value()};
    Value r = indexes_->Seek(args);
    EXPECT_TRUE(r.is_logical());
    EXPECT_EQ(r.logical(), indexes_->Found());
    return indexes_->Found();
  }
  std::vector<uint8_t> IndexBytes() {
    std::ifstream in(dir_ + "/m206.ntx", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<Indexes> indexes_;
};

// Each key is one of six words, a number from 0 to n / 2 and "MM". With n = 3000 there are 6 ×
// 1501 combinations, so repeated keys are likely and ties get exercised.
std::vector<std::string> Descriptions(int n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"PARAFUSO", "PORCA", "ARRUELA", "BUCHA", "PREGO", "REBITE"};
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    keys.push_back(std::string(kWords[rng() % 6]) + " " + std::to_string(rng() % (n / 2 + 1)) +
                   "MM");
  }
  return keys;
}

TEST_F(IndexOverTables, SameFileAsTheFakeAndTheCheckSeeks) {
  std::vector<std::string> keys = Descriptions(3000, 5);  // more than one block of records
  // The deleted set covers the first record, two neighbours and the second-to-last record.
  std::set<uint32_t> deleted = {1, 17, 18, 2999};
  OpenItems(keys, deleted);
  Build();

  testing::IndexEnv fake;
  fake.UseTable(40, keys, deleted);
  fake.Build();
  EXPECT_EQ(IndexBytes(), fake.IndexBytes());

  // Every 13th key is sought. The expected record is found by a linear scan over keys, skipping
  // deleted numbers.
  for (int i = 0; i < 3000; i += 13) {
    const std::string& k = keys[static_cast<size_t>(i)];
    // The first visible record with the key.
    uint32_t want = 0;
    for (uint32_t r = 1; r <= 3000 && want == 0; ++r) {
      if (keys[r - 1] == k && !deleted.count(r)) want = r;
    }
    ASSERT_EQ(Seek(k), want != 0) << k;
    // On a miss the record pointer sits one past the last record (3001) with Eof set.
    EXPECT_EQ(areas_.Recno(), want != 0 ? want : 3001u);
    EXPECT_EQ(areas_.Eof(), want == 0);
  }
  EXPECT_FALSE(Seek("NOT THERE"));
  EXPECT_TRUE(handler_->records.empty());
}

TEST_F(IndexOverTables, SortRunsOverARealTableAndClosingWritesNothing) {
  std::vector<std::string> keys = Descriptions(26000, 9);
  OpenItems(keys, {});
  Build();
  std::vector<uint8_t> built = IndexBytes();

  testing::IndexEnv fake;
  // With a run size of all 26000 records, the fake sorts in one buffer. The bytes must match
  // whatever runs the real build uses.
  fake.options.sort.run_size = 26000;  // in memory
  fake.UseTable(40, keys);
  fake.Build();
  EXPECT_EQ(built, fake.IndexBytes());

  ASSERT_TRUE(Seek(keys[12345]));
  // Closing after a seek must leave the index file byte for byte as built.
  areas_.CloseAll();
  EXPECT_EQ(IndexBytes(), built);
}

TEST_F(IndexOverTables, EmptyItemMaster) {
  OpenItems({}, {});
  Build();
  // An empty table still produces a 2048-byte index. A failed seek then leaves record 1 with both
  // Eof and Bof true.
  EXPECT_EQ(IndexBytes().size(), 2048u);
  EXPECT_FALSE(Seek("ANY"));
  EXPECT_EQ(areas_.Recno(), 1u);
  EXPECT_TRUE(areas_.Eof());
  EXPECT_TRUE(areas_.Bof());
}

// A memo C030 reads as an empty character value on the empty record after the
// last record, whatever the memos hold: no key width, before any file is touched.
TEST_F(IndexOverTables, MemoC030IsADataWidthError) {
  struct {
    const char* name;
    uint8_t version;
  } kCases[] = {{"DBT", 0x83}, {"FPT", 0xF5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clearing the records lets each case expect exactly one error of its own.
    handler_->records.clear();
    tables::testing::MakeTable(dir_, "m206", {{"C030", 'M', 10}, {"C031", 'C', 8}},
                               {{{"PARAFUSO 10MM", "A"}}, {{"PORCA 8MM", "B"}}},
                               WithVersion(c.version));
    tables::testing::WriteBytes(dir_ + "/m206.ntx", {'O', 'L', 'D'});
    ASSERT_TRUE(Use("m206", "it"));
    Build();
    ASSERT_EQ(handler_->records.size(), 1u);
    const errors::ErrorRecord& r = handler_->records[0];
    EXPECT_EQ(r.subsystem, "DBFNTX");
    EXPECT_EQ(r.gencode, 34);
    EXPECT_EQ(r.subcode, 1026);
    EXPECT_EQ(r.description, "Data width error");
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(IndexBytes(), (std::vector<uint8_t>{'O', 'L', 'D'}));
    EXPECT_EQ(areas_.Recno(), 1u);
    EXPECT_FALSE(areas_.Eof());
    // Closing frees m206 so the next case can write the table again.
    areas_.CloseAll();
  }
}

// A numeric C030 with decimals: the header's key decimals are 0, while the
// keys keep the decimals in their width and the seek still finds them.
TEST_F(IndexOverTables, NumericC030WithDecimalsWritesNoHeaderDecimals) {
  tables::testing::MakeTable(dir_, "m206", {{"C030", 'N', 8, 2}},
                             {{{"12.50"}}, {{"-3.25"}}, {{"0.75"}}});
  ASSERT_TRUE(Use("m206", "it"));
  Build();
  EXPECT_TRUE(handler_->records.empty());
  testing::TreeDump d = testing::ReadTree(IndexBytes());
  ASSERT_EQ(d.problems, std::vector<std::string>{});
  EXPECT_EQ(d.key_length, 8);
  EXPECT_EQ(d.decimals, 0);
  // The entries come in key order with record numbers 2, 3 and 1, so the negative value's key
  // sorts first.
  EXPECT_EQ(d.entries,
            (std::vector<testing::Entry>{{",,,,).*'", 2}, {"00000.75", 3}, {"00012.50", 1}}));
  // A real value with the field's width 8 and 2 decimals finds record 3, the one that holds 0.75.
  Value args[3] = {Value::Real(0.75, 8, 2), Value(), Value()};
  EXPECT_TRUE(indexes_->Seek(args).logical());
  EXPECT_EQ(areas_.Recno(), 3u);
}

}  // namespace
}  // namespace platform::index
