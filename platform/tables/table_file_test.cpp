/*
 * Tests the dBase table reader from two sides. First it feeds the pure decoders hand-built byte
 * buffers: the header, field descriptors, record count, deleted marks, blank records, field
 * values, memo pointers and memo headers. Then it reads real files that the test writer lays out
 * in a temporary directory. Header, Slot and Plain build a 32-byte header, a 32-byte descriptor
 * slot and a decoded header for the decoders; DecodeOne and Decode wrap a single descriptor or a
 * single field value. The MemoFiles fixture calls TableFile in a fixed order: OpenData,
 * ReadHeader, ReadDescriptors, OpenMemo and ComputeRecordCount, then ReadRecord and FieldValue for
 * each record.
 */
#include "platform/tables/table_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tables/memo.h"
#include "platform/tables/testing/table_writer.h"

namespace platform::tables {
namespace {

using run::Value;
using testing::FieldSpec;
using testing::RecordSpec;

// Every byte not set here stays zero, so the stored record count and record length are zero; the
// reader takes neither from the header.
std::vector<uint8_t> Header(uint8_t version, uint16_t header_length, uint8_t flags = 0) {
  std::vector<uint8_t> b(32, 0);
  b[0] = version;
  StoreLe16(&b[8], header_length);
  b[28] = flags;
  return b;
}

// Each row gives a version, byte 28 and the expected outcome. Byte 28 = 2 turns a 0x30 table's
// memo kind from kNone into kFpt, while 0x83 and 0x03 ignore it. 0x04, 0x8B and 0x00 are refused.
TEST(TableHeader, Versions) {
  struct {
    uint8_t version;
    uint8_t flags;
    bool accepted;
    MemoKind memo;
    bool encrypted;
    bool extended;
  } kCases[] = {
      {0x03, 0, true, MemoKind::kNone, false, false},
      {0x06, 0, true, MemoKind::kNone, true, false},
      {0x30, 0, true, MemoKind::kNone, false, true},
      {0x30, 2, true, MemoKind::kFpt, false, true},
      {0x31, 2, true, MemoKind::kFpt, false, true},
      {0x83, 0, true, MemoKind::kDbt, false, false},
      {0x83, 2, true, MemoKind::kDbt, false, false},  // byte 28 only counts in 0x30/0x31
      {0x86, 0, true, MemoKind::kDbt, true, false},
      {0xE5, 0, true, MemoKind::kSmt, false, false},
      {0xE6, 0, true, MemoKind::kSmt, true, false},
      {0xF5, 0, true, MemoKind::kFpt, false, false},
      {0xF6, 0, true, MemoKind::kFpt, true, false},
      {0x03, 2, true, MemoKind::kNone, false, false},
      {0x04, 0, false, MemoKind::kNone, false, false},
      {0x8B, 0, false, MemoKind::kNone, false, false},
      {0x00, 0, false, MemoKind::kNone, false, false},
  };
  for (const auto& c : kCases) {
    // Prints the version in hex with the flags, so a failing row can be told apart from the others
    // in the loop.
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.version) << " flags " << int(c.flags));
    TableHeader h;
    std::string why;
    // ASSERT rather than EXPECT, so a wrong outcome stops the test before the decoded fields are
    // compared; the refusal reason in why is printed with it.
    ASSERT_EQ(DecodeHeader(Header(c.version, 65, c.flags), &h, &why), c.accepted) << why;
    if (!c.accepted) continue;
    EXPECT_EQ(h.memo_kind, c.memo);
    EXPECT_EQ(h.encrypted, c.encrypted);
    EXPECT_EQ(h.extended, c.extended);
    EXPECT_EQ(h.header_length, 65);
  }
}

// A 31-byte buffer is refused, and so is a header length of 31. A header length of exactly 32 is
// accepted and leaves room for no descriptor.
TEST(TableHeader, ShortOrDamaged) {
  TableHeader h;
  std::string why;
  std::vector<uint8_t> b = Header(0x03, 65);
  EXPECT_FALSE(DecodeHeader(std::span<const uint8_t>(b).first(31), &h, &why));
  EXPECT_FALSE(DecodeHeader(Header(0x03, 31), &h, &why));  // no room for the header itself
  EXPECT_TRUE(DecodeHeader(Header(0x03, 32), &h, &why));
  // The slot counts fit (length - 32) div 32: 33 gives 0, 65 gives 1, 96 gives 2.
  EXPECT_EQ(DescriptorSlotCount(32), 0u);
  EXPECT_EQ(DescriptorSlotCount(33), 0u);
  EXPECT_EQ(DescriptorSlotCount(65), 1u);
  EXPECT_EQ(DescriptorSlotCount(96), 2u);
}

// A name of more than 11 bytes is cut to 11, and an 11-byte name gets no NUL inside the slot; byte
// 10 then stands in for it.
std::vector<uint8_t> Slot(const std::string& name, char type, uint8_t length, uint8_t decimals = 0,
                          uint8_t flags = 0) {
  std::vector<uint8_t> s(32, 0);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 11), s.begin());
  s[11] = static_cast<uint8_t>(type);
  s[16] = length;
  s[17] = decimals;
  s[18] = flags;
  return s;
}

// Header length 65 leaves room for one descriptor slot. Version 0x30 gets byte 28 = 2 so that its
// memo kind is FPT. The result of DecodeHeader is ignored, so a refused version leaves h as
// default-constructed.
TableHeader Plain(uint8_t version = 0x03) {
  TableHeader h;
  std::string why;
  DecodeHeader(Header(version, 65, version == 0x30 ? 2 : 0), &h, &why);
  return h;
}

struct Decoded1 {
  bool ok;
  Field field;
};
// The one slot has no 0x0D end mark; the slot count alone ends the block. A refused or empty
// result gives a default Field.
Decoded1 DecodeOne(const std::vector<uint8_t>& slot, const TableHeader& h = Plain()) {
  std::vector<Field> fields;
  uint32_t length = 0;
  std::string why;
  bool ok = DecodeDescriptors(h, slot, &fields, &length, &why);
  return {ok, ok && !fields.empty() ? fields[0] : Field{}};
}

// A want that is empty means the name must be refused. The rows show that leading blank, tab, CR
// and LF are skipped, a NUL ends the name and trailing blanks go. An inner blank stays and letters
// are upper-cased. A name that begins with NUL is refused, and so is one of ten blanks, since byte
// 10 ends it.
TEST(FieldDescriptors, Names) {
  struct {
    std::string stored;
    std::string want;  // empty: refused
  } kCases[] = {
      {"descricao", "DESCRICAO"},        {std::string("  \t\r\nab\0zz", 11), "AB"},
      {"DRAINAGE910", "DRAINAGE91"},  // 11 bytes without a NUL
      {std::string("ab   \0", 6), "AB"}, {std::string("a b\0", 4), "A B"},
      {std::string("\0name", 5), ""},    {"          X", ""},  // byte 10 counts as NUL
      {"Identifier", "IDENTIFIER"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    Decoded1 d = DecodeOne(Slot(c.stored, 'C', 5));
    EXPECT_EQ(d.ok, !c.want.empty());
    if (d.ok) {
      EXPECT_EQ(d.field.name, c.want);
    }
  }
}

// 'C' takes decimals as the high byte of the length: stored 44 with decimals 1 gives 1 * 256 + 44
// = 300 and decimals 0. Some lengths are forced: L to 1, Y to 8, '2' to 2, '4' to 4, and D of 10
// to 8, while D of 3 or 4 stays. 'I' of 5 becomes 4, and M or G in an 0xE5 table becomes 10. Where
// a kind admits only certain lengths, any other length is refused: B other than 8, T other than 4
// or 8. X and lower-case 'c' are refused.
TEST(FieldDescriptors, TypeLettersAndLengths) {
  struct {
    char type;
    uint8_t stored;
    uint8_t decimals;
    int want_length;  // -1: refused
    int want_decimals;
    uint8_t version;
  } kCases[] = {
      {'C', 44, 1, 300, 0, 0x03},  {'C', 10, 0, 10, 0, 0x03}, {'N', 10, 2, 10, 2, 0x03},
      {'F', 19, 11, 19, 11, 0x03}, {'L', 2, 0, 1, 0, 0x03},   {'L', 1, 0, 1, 0, 0x03},
      {'D', 10, 0, 8, 0, 0x03},    {'D', 3, 0, 3, 0, 0x03},   {'D', 4, 0, 4, 0, 0x03},
      {'M', 10, 0, 10, 0, 0x83},   {'M', 4, 0, 4, 0, 0x30},   {'M', 4, 0, 10, 0, 0xE5},
      {'G', 4, 0, 10, 0, 0xE5},    {'P', 4, 0, 4, 0, 0xF5},   {'W', 4, 0, 4, 0, 0xF5},
      {'I', 4, 0, 4, 0, 0x30},     {'I', 3, 1, 3, 1, 0x30},   {'I', 8, 0, 8, 0, 0x30},
      {'I', 5, 0, 4, 0, 0x30},     {'Y', 8, 4, 8, 4, 0x30},   {'Y', 6, 0, 8, 0, 0x30},
      {'2', 9, 0, 2, 0, 0x03},     {'4', 1, 0, 4, 0, 0x03},   {'B', 8, 2, 8, 2, 0x30},
      {'B', 10, 0, -1, 0, 0x30},   {'8', 8, 0, 8, 0, 0x03},   {'T', 4, 0, 4, 0, 0x30},
      {'T', 8, 0, 8, 0, 0x30},     {'T', 6, 0, -1, 0, 0x30},  {'@', 8, 0, 8, 0, 0x03},
      {'@', 4, 0, -1, 0, 0x03},    {'=', 8, 0, 8, 0, 0x03},   {'^', 8, 0, 8, 0, 0x03},
      {'^', 7, 0, -1, 0, 0x03},    {'+', 4, 0, 4, 0, 0x03},   {'+', 8, 0, -1, 0, 0x03},
      {'Q', 20, 0, 20, 0, 0x30},   {'V', 20, 0, 20, 0, 0x30}, {'X', 10, 0, -1, 0, 0x03},
      {'c', 10, 0, -1, 0, 0x03},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << int(c.stored) << " v" << int(c.version));
    Decoded1 d = DecodeOne(Slot("F", c.type, c.stored, c.decimals), Plain(c.version));
    ASSERT_EQ(d.ok, c.want_length >= 0);
    if (!d.ok) continue;
    EXPECT_EQ(d.field.length, c.want_length);
    EXPECT_EQ(d.field.decimals, c.want_decimals);
  }
}

// Type '0' is accepted only when the stored name is exactly "_NullFlags"; the decoded name is
// upper-cased, yet a stored upper-case "_NULLFLAGS" is refused.
TEST(FieldDescriptors, NullFlagsOnlyUnderItsName) {
  EXPECT_TRUE(DecodeOne(Slot("_NullFlags", '0', 1), Plain(0x30)).ok);
  EXPECT_EQ(DecodeOne(Slot("_NullFlags", '0', 1), Plain(0x30)).field.name, "_NULLFLAGS");
  EXPECT_FALSE(DecodeOne(Slot("_NULLFLAGS", '0', 1), Plain(0x30)).ok);
  EXPECT_FALSE(DecodeOne(Slot("OTHER", '0', 1), Plain(0x30)).ok);
}

// The lengths 2, 10 and 3 are taken as L 1, D 8 and C 3. That gives offsets 1, 1 + 1 = 2 and 2 + 8
// = 10, and a record length of 1 + 1 + 8 + 3 = 13.
TEST(FieldDescriptors, OffsetsFlagsAndTheEnd) {
  std::vector<uint8_t> block;
  for (auto s : {Slot("A", 'L', 2, 0, 4), Slot("B", 'D', 10), Slot("C", 'C', 3)})
    block.insert(block.end(), s.begin(), s.end());
  std::vector<uint8_t> end = Slot("", 'C', 0);
  end[0] = kDescriptorEnd;
  block.insert(block.end(), end.begin(), end.end());
  // Type X is refused when read, so decoding passes only because reading stops at the 0x0D slot.
  auto garbage = Slot("", 'X', 0);  // after the end: not read
  block.insert(block.end(), garbage.begin(), garbage.end());

  for (uint8_t version : {uint8_t{0x03}, uint8_t{0x30}}) {
    std::vector<Field> fields;
    uint32_t length = 0;
    std::string why;
    ASSERT_TRUE(DecodeDescriptors(Plain(version), block, &fields, &length, &why)) << why;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].offset, 1);
    EXPECT_EQ(fields[1].offset, 2);  // one byte lower than a writer of length 2 meant
    EXPECT_EQ(fields[2].offset, 10);
    EXPECT_EQ(length, 13u);
    // Field flags survive only in the extended version 0x30; in 0x03 they read as 0.
    EXPECT_EQ(fields[0].flags, version == 0x30 ? 4 : 0);
  }
}

// Each slot is 'C' with length 0 and decimals 1, that is 256 bytes. 256 slots make 1 + 65,536 =
// 65,537, above the limit of 65,535. The Plain() header has only one slot, so the descriptor count
// here comes from the block's size.
TEST(FieldDescriptors, RecordLongerThan65535IsRefused) {
  std::vector<uint8_t> block;
  for (int i = 0; i < 256; ++i) {
    auto s = Slot("F" + std::to_string(i), 'C', 0, 1);  // 256 bytes each
    block.insert(block.end(), s.begin(), s.end());
  }
  std::vector<Field> fields;
  uint32_t length = 0;
  std::string why;
  EXPECT_FALSE(DecodeDescriptors(Plain(), block, &fields, &length, &why));
  block.resize(255 * 32);  // 1 + 255 * 256 = 65,281
  EXPECT_TRUE(DecodeDescriptors(Plain(), block, &fields, &length, &why));
  EXPECT_EQ(length, 65281u);
}

// The count is (size - header) div record, and 0 when the file is shorter than its header. For
// 104, 33 and 1 that is 71; 111 bytes with a 10-byte record still count one record.
TEST(Records, CountFromTheFileSize) {
  struct {
    uint64_t size;
    uint32_t header;
    uint32_t record;
    uint32_t want;
  } kCases[] = {
      {100, 100, 10, 0}, {109, 100, 10, 0},
      {110, 100, 10, 1}, {111, 100, 10, 1},  // a trailing 0x1A
      {50, 100, 10, 0},                      // shorter than its header
      {104, 33, 1, 71},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(RecordCountFromSize(c.size, c.header, c.record), c.want);
  }
}

// NormalizeDeletedMark rewrites the mark in place and returns whether the record is deleted: 'D'
// becomes '*' (deleted), 'E' becomes blank (live). Any other byte is left as it is.
TEST(Records, DeletedMarks) {
  struct {
    uint8_t mark;
    uint8_t becomes;
    bool deleted;
  } kCases[] = {
      {'*', '*', true}, {'D', '*', true}, {'E', ' ', false}, {' ', ' ', false}, {'x', 'x', false},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> r = {c.mark, 'a'};
    EXPECT_EQ(NormalizeDeletedMark(r), c.deleted);
    EXPECT_EQ(r[0], c.becomes);
  }
}

TEST(Records, BlankRecord) {
  std::vector<Field> fields = {{"C", 'C', 2, 0, 1},  {"L", 'L', 1, 0, 3},   {"N", 'N', 3, 0, 4},
                               {"D", 'D', 8, 0, 7},  {"M", 'M', 10, 0, 15}, {"M4", 'M', 4, 0, 25},
                               {"I", 'I', 4, 0, 29}, {"D3", 'D', 3, 0, 33}};
  std::vector<uint8_t> r = BlankRecord(fields, 36);
  std::string want = std::string(25, ' ') + std::string(11, '\0');
  EXPECT_EQ(std::string(r.begin(), r.end()), want);
}

// Puts the bytes after a blank deleted mark at offset 1 and takes the field length from the byte
// count. A result other than kValue fails the calling test.
Value Decode(const Field& f, const std::string& bytes, uint8_t version = 0x03) {
  std::string record = " " + bytes;
  Field at = f;
  at.offset = 1;
  at.length = static_cast<int>(bytes.size());
  Value v;
  std::vector<uint8_t> r(record.begin(), record.end());
  EXPECT_EQ(DecodeField(Plain(version), at, r, &v), Decoded::kValue);
  return v;
}

// L is true only for T, t, Y and y; blank and '?' read false. An impossible date such as
// 2023-02-29 gives an empty date. The 3-byte binary date has year byte 0x7C (124), which gives
// 2024, then month 1 and day 2.
TEST(FieldValues, ByKind) {
  // Character: exactly the bytes, trailing blanks kept.
  EXPECT_EQ(Decode({"C", 'C'}, "ab  ").string(), "ab  ");
  EXPECT_FALSE(Decode({"C", 'C'}, "ab").is_memo());
  // Logical.
  for (char c : std::string("TtYy")) EXPECT_TRUE(Decode({"L", 'L'}, std::string(1, c)).logical());
  for (char c : std::string("FfNn ?"))
    EXPECT_FALSE(Decode({"L", 'L'}, std::string(1, c)).logical());
  // Dates.
  EXPECT_EQ(Decode({"D", 'D'}, "20240229").date(), run::DateFromYmd(2024, 2, 29));
  EXPECT_TRUE(Decode({"D", 'D'}, "        ").date().empty());
  EXPECT_TRUE(Decode({"D", 'D'}, "20230229").date().empty());
  EXPECT_EQ(Decode({"D", 'D'}, std::string("\x7c\x01\x02", 3)).date(),
            run::DateFromYmd(2024, 1, 2));
}

// The width always equals the text length and the decimals come from the field. Reading stops at
// the first byte that does not continue the number: "1.2.3" gives 1.2, "12abc" gives 12. All
// blanks give 0. Nineteen nines with decimals 0 are not an integer, as the value is too large for
// one.
TEST(FieldValues, Numbers) {
  struct {
    std::string text;
    int decimals;
    bool integer;
    double want;
  } kCases[] = {
      {"       123", 0, true, 123},    {"      -123", 0, true, -123},
      {"          ", 0, true, 0},      {"    12.50 ", 2, false, 12.5},
      {"      +7.5", 1, false, 7.5},   {"    1.2.3 ", 1, false, 1.2},
      {"  12abc   ", 0, true, 12},     {"        12", 2, false, 12},
      {"     -0.25", 2, false, -0.25}, {"9999999999999999999", 0, false, 9999999999999999999.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Field f{"N", 'N', 0, c.decimals};
    Value v = Decode(f, c.text);
    ASSERT_TRUE(v.is_number());
    EXPECT_EQ(v.number().is_integer, c.integer);
    EXPECT_DOUBLE_EQ(v.number().AsDouble(), c.want);
    EXPECT_EQ(v.number().width, static_cast<int>(c.text.size()));
    EXPECT_EQ(v.number().decimals, c.decimals);
  }
}

// 'I' is a signed little-endian number scaled by the decimals, so 0x3039 = 12345 gives 123.45. 'Y'
// has four implied decimals, so 10,000 gives 1.0. 'B' is a raw double. 'T' takes its first four
// bytes as a day number, 2,460,311 giving 2024-01-01.
TEST(FieldValues, BinaryKinds) {
  EXPECT_EQ(Decode({"I", 'I'}, std::string("\xfe\xff\xff\xff", 4)).AsInteger(), -2);
  EXPECT_DOUBLE_EQ(Decode({"I", 'I', 0, 2}, std::string("\x39\x30\0\0", 4)).number().AsDouble(),
                   123.45);
  EXPECT_DOUBLE_EQ(Decode({"Y", 'Y'}, std::string("\x10\x27\0\0\0\0\0\0", 8)).number().AsDouble(),
                   1.0);
  double d = 2.5;
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &d, 8);
  EXPECT_DOUBLE_EQ(Decode({"B", 'B'}, bytes, 0x30).number().AsDouble(), 2.5);
  std::string stamp("\0\0\0\0\0\0\0\0", 8);
  StoreLe32(reinterpret_cast<uint8_t*>(stamp.data()), 2460311);
  EXPECT_EQ(Decode({"T", 'T'}, stamp, 0x30).date(), run::DateFromYmd(2024, 1, 1));
  EXPECT_TRUE(Decode({"V", 'V'}, "abc").is_nil());  // a variant is not read
}

// Q is always a data type error. V is one only in an extended table and elsewhere decodes to a
// value. M gives kMemo, which sends the caller to the memo file.
TEST(FieldValues, VariableLengthKindsAreDataTypeErrors) {
  std::vector<uint8_t> r(11, ' ');
  Value v;
  EXPECT_EQ(DecodeField(Plain(0x30), {"Q", 'Q', 10, 0, 1}, r, &v), Decoded::kDataTypeError);
  EXPECT_EQ(DecodeField(Plain(0x03), {"Q", 'Q', 10, 0, 1}, r, &v), Decoded::kDataTypeError);
  EXPECT_EQ(DecodeField(Plain(0x30), {"V", 'V', 10, 0, 1}, r, &v), Decoded::kDataTypeError);
  EXPECT_EQ(DecodeField(Plain(0x03), {"V", 'V', 10, 0, 1}, r, &v), Decoded::kValue);
  EXPECT_EQ(DecodeField(Plain(0x03), {"M", 'M', 10, 0, 1}, r, &v), Decoded::kMemo);
}

// M, P, W and G need the memo file even in an 0x03 table. V needs it only outside extended tables
// and only with a length of 6 or more.
TEST(FieldValues, WhichFieldsNeedTheMemoFile) {
  struct {
    char type;
    int length;
    uint8_t version;
    bool want;
  } kCases[] = {{'M', 10, 0x03, true}, {'P', 10, 0x03, true}, {'W', 10, 0x03, true},
                {'G', 10, 0x03, true}, {'V', 6, 0x03, true},  {'V', 5, 0x03, false},
                {'V', 6, 0x30, false}, {'C', 10, 0x83, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(FieldNeedsMemo(Plain(c.version), Field{"F", c.type, c.length}), c.want);
  }
}

// A DBT pointer is ten decimal digits, blank or zero padded; all blanks mean block 0. A 4-byte FPT
// pointer is a little-endian block number. SMT holds a 2-byte type, then block and length, each 4
// bytes little-endian.
TEST(MemoFormat, Pointers) {
  auto P = [](MemoKind k, const std::string& s) {
    return DecodeMemoPointer(
        k, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(P(MemoKind::kDbt, "        12").block, 12u);
  EXPECT_EQ(P(MemoKind::kDbt, "0000000012").block, 12u);
  EXPECT_EQ(P(MemoKind::kDbt, "          ").block, 0u);
  EXPECT_EQ(P(MemoKind::kFpt, std::string(10, '\0')).block, 0u);
  EXPECT_EQ(P(MemoKind::kFpt, std::string("\x0a\0\0\0", 4)).block, 10u);
  MemoPointer smt = P(MemoKind::kSmt, std::string("\x01\x00\x05\x00\x00\x00\x07\x00\x00\x00", 10));
  EXPECT_EQ(smt.block, 5u);
  EXPECT_EQ(smt.length, 7u);
}

// FPT keeps its block size big-endian at bytes 6-7 and SMT little-endian at 4-5. 512 bytes are
// enough and 511 are refused. Clearing byte 7 makes the FPT block size 0, which is refused.
TEST(MemoFormat, Headers) {
  std::vector<uint8_t> fpt(1024, 0);
  StoreBe16(&fpt[6], 64);
  std::vector<uint8_t> smt(1024, 0);
  StoreLe16(&smt[4], 32);
  uint32_t size = 0;
  std::string why;
  EXPECT_TRUE(DecodeMemoHeader(MemoKind::kFpt, fpt, &size, &why));
  EXPECT_EQ(size, 64u);
  EXPECT_TRUE(DecodeMemoHeader(MemoKind::kSmt, smt, &size, &why));
  EXPECT_EQ(size, 32u);
  EXPECT_TRUE(
      DecodeMemoHeader(MemoKind::kFpt, std::span<const uint8_t>(fpt).first(512), &size, &why));
  EXPECT_FALSE(
      DecodeMemoHeader(MemoKind::kFpt, std::span<const uint8_t>(fpt).first(511), &size, &why));
  fpt[7] = 0;
  EXPECT_FALSE(DecodeMemoHeader(MemoKind::kFpt, fpt, &size, &why));
}

// Memo contents through real files, as the test writer lays them out.
class MemoFiles : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX and creates a fresh directory; the ASSERT ends the test when it
  // fails.
  void SetUp() override {
    char tmpl[] = "/tmp/memo_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs_ = run::MakePosixFileSystem();
  }
  // Removes the directory and every table and memo file the test wrote there.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Opens a one-memo-field table of that version and reads each record's memo.
  std::vector<std::string> ReadAll(uint8_t version, const std::vector<RecordSpec>& records,
                                   testing::TableOptions options = {}, int length = 10) {
    // Without the FPT flag a 0x30 table would have no memo kind and no memo file to open.
    options.version = version;
    if (version == 0x30) options.table_flags = kTableFlagFpt;
    std::string path = testing::MakeTable(dir_, "t", {{"NOTE", 'M', length}}, records, options);
    TableFile t(*fs_);
    EXPECT_TRUE(t.OpenData({"t.dbf", path}, run::Access::kReadOnly, run::Share::kShared).ok());
    EXPECT_TRUE(t.ReadHeader().ok());
    EXPECT_TRUE(t.ReadDescriptors().ok());
    // The memo name is derived from the data file's name, then joined to the temporary directory
    // for the path.
    std::string memo = t.MemoFileName("");
    Status s = t.OpenMemo({memo, dir_ + "/" + memo});
    EXPECT_TRUE(s.ok()) << s.detail;
    EXPECT_TRUE(t.ComputeRecordCount().ok());
    std::vector<std::string> out;
    std::vector<uint8_t> rec;
    // Records are numbered from 1 to record_count() inclusive.
    for (uint32_t n = 1; n <= t.record_count(); ++n) {
      EXPECT_TRUE(t.ReadRecord(n, &rec).ok());
      Value v;
      Status fs = t.FieldValue(t.fields()[0], rec, &v);
      // A failure goes in as "<code>", so a mismatch shows in the vector comparison instead of
      // stopping the loop.
      out.push_back(fs.ok() ? v.string() : "<" + std::to_string(int(fs.failure)) + ">");
      if (fs.ok()) {
        EXPECT_TRUE(v.is_memo());
      }
    }
    return out;
  }

  std::string dir_;
  std::unique_ptr<run::FileSystem> fs_;
};

// One record set through DBT in both layouts and with zero-padded pointers, FPT with block size 1,
// 0x30 with 4-byte binary pointers, and SMT. The 1,503-byte text spans several 512-byte blocks,
// and an empty memo must read as "".
TEST_F(MemoFiles, EveryKindReadsItsText) {
  std::string long_text(1500, 'x');
  long_text += "end";
  std::vector<RecordSpec> records = {{{"first memo"}}, {{""}}, {{long_text}}, {{"ab"}}};
  std::vector<std::string> want = {"first memo", "", long_text, "ab"};
  testing::TableOptions dbase4;
  dbase4.dbt_style = testing::DbtStyle::kBlockHeader;
  testing::TableOptions zero_padded;
  zero_padded.zero_padded_pointers = true;
  testing::TableOptions block1;
  block1.memo_block_size = 1;
  EXPECT_EQ(ReadAll(0x83, records), want);
  EXPECT_EQ(ReadAll(0x83, records, zero_padded), want);
  EXPECT_EQ(ReadAll(0x83, records, dbase4), want);
  EXPECT_EQ(ReadAll(0xF5, records), want);
  EXPECT_EQ(ReadAll(0xF5, records, block1), want);
  EXPECT_EQ(ReadAll(0x30, records, {}, 4), want);
  EXPECT_EQ(ReadAll(0xE5, records), want);
}

// Rewrites record 1's memo pointer in the file's bytes, then expects a read failure that names the
// memo file.
TEST_F(MemoFiles, PointerPastTheEndIsAReadError) {
  std::string path =
      testing::MakeTable(dir_, "t", {{"NOTE", 'M', 10}}, {{{"abc"}}}, testing::WithVersion(0xF5));
  // Point record 1 at block 999.
  std::vector<uint8_t> bytes = testing::ReadBytes(path);
  // Ten characters, blank padded like a DBT pointer; 65 is the header length of one slot and the +
  // 1 skips the deleted mark.
  const char* far = "       999";
  std::copy_n(far, 10, bytes.begin() + 65 + 1);
  testing::WriteBytes(path, bytes);
  TableFile t(*fs_);
  ASSERT_TRUE(t.OpenData({"t.dbf", path}, run::Access::kReadOnly, run::Share::kShared).ok());
  ASSERT_TRUE(t.ReadHeader().ok());
  ASSERT_TRUE(t.ReadDescriptors().ok());
  ASSERT_TRUE(t.OpenMemo({"t.fpt", dir_ + "/t.fpt"}).ok());
  ASSERT_TRUE(t.ComputeRecordCount().ok());
  std::vector<uint8_t> rec;
  ASSERT_TRUE(t.ReadRecord(1, &rec).ok());
  Value v;
  Status s = t.FieldValue(t.fields()[0], rec, &v);
  EXPECT_EQ(s.failure, Failure::kRead);
  EXPECT_EQ(s.file_name, "t.fpt");
}

}  // namespace
}  // namespace platform::tables
