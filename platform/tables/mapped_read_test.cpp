// Record reads of exclusive opens come from a mapping of the data file; shared
// opens, a mapping that failed and records the mapping cannot vouch for read
// with ReadAt. A file cut while it is open (another program ignoring the lock)
// reads as "Read error" either way, never as a fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/tables/tables.h"
#include "platform/tables/testing/current_field.h"
#include "platform/tables/testing/table_env.h"
#include "platform/tables/testing/table_writer.h"

namespace platform::tables {
namespace {

using testing::CurrentField;
using testing::FieldSpec;
using testing::MakeTable;
using testing::RecordSpec;

constexpr uint32_t kHeader = 97;  // two fields
constexpr uint32_t kLength = 21;  // 1 + 12 + 8

// A description of record n (1-based) and its mark: every seventh deleted,
// some with the encrypted marks.
std::string Description(uint32_t n) { return "d" + std::to_string(n); }
char Mark(uint32_t n) { return n % 7 == 0 ? (n % 2 ? 'D' : '*') : (n % 5 == 0 ? 'E' : ' '); }
bool IsDeleted(uint32_t n) { return n % 7 == 0; }

std::string Padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

class MappedReadTest : public testing::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    fs_.set_mapping(true);
    SetDeleted(true);
  }

  // qvt_precos.dbf with `count` records; the second field is numeric, or an
  // integer one left as zero bytes so that every record ends in a zero byte.
  void Prices(uint32_t count, bool zero_last_byte = false) {
    std::vector<RecordSpec> records;
    for (uint32_t n = 1; n <= count; ++n) records.push_back({{Description(n), ""}, Mark(n)});
    std::vector<FieldSpec> fields = {{"DESCRICAO", 'C', 12}, {"PRECO", 'N', 8, 2}};
    if (zero_last_byte) fields[1] = {"QTD", 'I', 8};
    MakeTable(dir_, "qvt_precos", fields, records);
  }

  void ExpectReadError(const std::string& procname) {
    ASSERT_EQ(handler_->records.size(), 1u);
    const errors::ErrorRecord& r = LastError();
    EXPECT_EQ(r.subsystem, "DBFNTX");
    EXPECT_EQ(r.gencode, 23);
    EXPECT_EQ(r.subcode, 1010);
    EXPECT_EQ(r.description, "Read error");
    EXPECT_EQ(r.filename, "qvt_precos.dbf");
    EXPECT_EQ(r.oscode, 0);
    EXPECT_EQ(r.procname, procname);
  }
};

TEST_F(MappedReadTest, RecordsReadTheSameWithOrWithoutTheMapping) {
  struct {
    const char* name;
    bool shared;
    bool map_fails;
    bool zero_last_byte;
    bool mapped;  // no ReadAt for the records
  } kCases[] = {
      {"exclusive", false, false, false, true},
      {"shared", true, false, false, false},
      {"exclusive, the mapping fails", false, true, false, false},
      {"exclusive, records ending in a zero byte", false, false, true, false},
  };
  constexpr uint32_t kCount = 5000;  // more than one read-ahead block
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Prices(kCount, c.zero_last_byte);
    std::vector<uint8_t> file = testing::ReadBytes("qvt_precos.dbf");
    if (c.map_fails) fs_.Fail(Call::kMapReadOnly, 1, 0);
    const int maps = fs_.count(Call::kMapReadOnly);
    SelectNumber(1);
    ASSERT_TRUE(Use("qvt_precos", "pr", c.shared));
    EXPECT_EQ(fs_.count(Call::kMapReadOnly) - maps, c.shared ? 0 : 1);
    WorkArea* area = areas_.current();
    const int reads = fs_.count(Call::kReadAt);

    // In the order of an index's seeks: here and there.
    for (uint32_t k = 0; k < kCount; ++k) {
      uint32_t n = k * 2741 % kCount + 1;
      area->GoTo(n);
      ASSERT_EQ(area->Deleted(), IsDeleted(n)) << n;
      ASSERT_EQ(CurrentField(areas_, "DESCRICAO")->string(), Padded(Description(n), 12)) << n;
    }
    // The walk, passing over deleted records.
    areas_.GoTop();
    uint32_t visible = 0;
    for (; !areas_.Eof(); Skip(1)) {
      ++visible;
      ASSERT_FALSE(IsDeleted(areas_.Recno()));
      ASSERT_EQ(areas_.AliasedField("PR", "DESCRICAO").string(),
                Padded(Description(areas_.Recno()), 12));
    }
    EXPECT_EQ(visible, kCount - kCount / 7);
    // Raw blocks, as the index build reads them, keep the marks as stored.
    std::vector<uint8_t> block(3000 * kLength);
    ASSERT_TRUE(area->ReadRaw(kHeader + 1000 * kLength, block).ok(block.size()));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin() + kHeader + 1000 * kLength));

    if (c.mapped) {
      EXPECT_EQ(fs_.count(Call::kReadAt), reads);
    } else {
      EXPECT_GT(fs_.count(Call::kReadAt), reads);
    }
    EXPECT_TRUE(handler_->records.empty());
    areas_.CloseAll();
  }
}

TEST_F(MappedReadTest, FileCutWhileOpenReadsAsReadError) {
  const uint32_t page = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
  // The first record that the cut leaves incomplete.
  auto first_cut = [](uint32_t size) { return (size - kHeader) / kLength + 1; };
  struct {
    const char* name;
    uint32_t size;  // what the file keeps
    bool walk;      // else seek-style: straight to a record
  } kCases[] = {
      // The record's page is gone from the file: touching it faults.
      {"seek, the record's page lost", 2 * page, false},
      // The rest of the file's last page reads as zero bytes through a mapping.
      {"seek, the record cut within the last page", kHeader + 200 * kLength + 10, false},
      {"seek, the record wholly past the end within the last page", kHeader + 200 * kLength, false},
      {"walk, cut at a page boundary", 2 * page, true},
      {"walk, cut within a page", kHeader + 400 * kLength + 10, true},
  };
  constexpr uint32_t kCount = 3200;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Prices(kCount);
    SelectNumber(1);
    ASSERT_TRUE(Use("qvt_precos", "pr"));
    WorkArea* area = areas_.current();
    const uint32_t cut = first_cut(c.size);
    // A record past the cut was read before it: its bytes are still there.
    area->GoTo(cut + 3);
    ASSERT_EQ(area->Deleted(), IsDeleted(cut + 3));
    ASSERT_EQ(::truncate("qvt_precos.dbf", c.size), 0);
    if (c.walk) {
      areas_.GoTop();
      while (handler_->records.empty() && !areas_.Eof()) Skip(1);
      EXPECT_EQ(areas_.Recno(), cut);
      ExpectReadError("DBSKIP");
    } else {
      area->GoTo(cut);
      EXPECT_EQ(area->Deleted(), std::nullopt);
      ExpectReadError("MAIN");
      // A record the file still holds reads as before.
      area->GoTo(cut - 1);
      EXPECT_EQ(area->Deleted(), IsDeleted(cut - 1));
      EXPECT_EQ(CurrentField(areas_, "DESCRICAO")->string(), Padded(Description(cut - 1), 12));
      EXPECT_EQ(handler_->records.size(), 1u);
    }
    handler_->records.clear();
    areas_.CloseAll();
  }
}

TEST_F(MappedReadTest, LookingAheadGivesWhatTheCutFileStillHolds) {
  // Reading ahead gives the field of the records that the file still holds
  // whole, mapped or not, and nothing of the cut record or beyond: neither
  // the lost pages nor the zero bytes that the rest of the last page shows
  // through the mapping.
  const uint32_t page = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
  struct {
    const char* name;
    uint32_t size;  // what the file keeps
    uint32_t from;  // the record the look ahead starts at
    size_t max;
  } kCases[] = {
      {"cut at a page boundary, from the top", 2 * page, 1, 5000},
      {"cut within a page, from the top", kHeader + 400 * kLength + 10, 1, 5000},
      {"cut within a page, a few records up to the zero bytes", kHeader + 400 * kLength + 10,
       395, 10},
  };
  constexpr uint32_t kCount = 3200;
  for (const auto& c : kCases) {
    for (bool mapping : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mapping ? ", mapped" : ", not mapped"));
      fs_.set_mapping(mapping);
      Prices(kCount);
      SelectNumber(1);
      ASSERT_TRUE(Use("qvt_precos", "pr"));
      WorkArea* area = areas_.current();
      ASSERT_EQ(::truncate("qvt_precos.dbf", c.size), 0);
      area->GoTo(c.from);
      std::vector<uint8_t> out;
      const size_t given = area->PeekField(*area->FindField("DESCRICAO"), c.max, 12, &out);
      std::string want;
      const uint32_t whole = (c.size - kHeader) / kLength;  // records the file still holds
      for (uint32_t n = c.from; n <= whole && want.size() < c.max * 12; ++n)
        if (n == c.from || !IsDeleted(n)) want += Padded(Description(n), 12);
      EXPECT_EQ(given * 12, want.size());
      EXPECT_EQ(std::string(out.begin(), out.end()), want);
      EXPECT_TRUE(handler_->records.empty());
      areas_.CloseAll();
    }
  }
}

TEST_F(MappedReadTest, LookingAheadFromAHiddenRecordGivesItFirst) {
  // With DELETED on the skips pass over records marked deleted, but the
  // current record is read whatever its mark: a look ahead that starts on a
  // deleted record gives that record first, mapped or not.
  struct {
    const char* name;
    uint32_t from;
    std::vector<uint32_t> want;  // the records given, in order
  } kCases[] = {
      {"on a visible record", 6, {6, 8, 9, 10}},
      {"on a record marked '*'", 14, {14, 15, 16, 17}},
      {"on a record marked 'D'", 7, {7, 8, 9, 10}},
      {"on the last record, deleted", 70, {70}},
  };
  for (const auto& c : kCases) {
    for (bool mapping : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mapping ? ", mapped" : ", not mapped"));
      fs_.set_mapping(mapping);
      Prices(70);
      SelectNumber(1);
      ASSERT_TRUE(Use("qvt_precos", "pr"));
      WorkArea* area = areas_.current();
      area->GoTo(c.from);
      std::vector<uint8_t> out;
      const size_t given = area->PeekField(*area->FindField("DESCRICAO"), 4, 12, &out);
      std::string want;
      for (uint32_t n : c.want) want += Padded(Description(n), 12);
      EXPECT_EQ(given, c.want.size());
      EXPECT_EQ(std::string(out.begin(), out.end()), want);
      EXPECT_TRUE(handler_->records.empty());
      areas_.CloseAll();
    }
  }
}

}  // namespace
}  // namespace platform::tables
