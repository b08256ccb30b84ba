// Byte layout of a dBase table file and of its memo files, as the reader
// (table_file.cpp, memo.cpp) takes them and as the test writer
// (testing/table_writer.h) writes them. Numbers are little-endian unless a row
// says big-endian.
//
// Data file header, the first 32 bytes:
//
//   OFFSET  SIZE  CONTENT                         READER
//      0      1   version                         one of kVersions, else corrupt
//      1      3   date of the last update         not read
//      4      4   record count                    not trusted: the count comes from
//                                                 the file size (below)
//      8      2   header length = offset of       used; below 32 is corrupt
//                 record 1
//     10      2   record length                   not trusted: recomputed from the
//                                                 field descriptors
//     12     16   reserved                        not read
//     28      1   table flags                     bit 1 (0x02): an FPT memo file, in
//                                                 versions 0x30 and 0x31 only
//     29      3   reserved                        not read
//
// Field descriptors: (header length - 32) div 32 slots of 32 bytes from offset
// 32, ended early by a slot whose byte 0 is 0x0D:
//
//   OFFSET  SIZE  CONTENT                         READER
//      0     11   name, NUL-terminated            byte 10 counts as NUL (at most 10
//                                                 characters); leading blanks, tabs,
//                                                 CR, LF skipped; trailing blanks
//                                                 removed; a-z upper-cased; empty
//                                                 is corrupt
//     11      1   type letter                     kFieldKinds, else corrupt
//     12      4   field address                   not read
//     16      1   length                          for "C" the low byte of 16 bits
//     17      1   decimals                        for "C" the high byte of the length
//     18      1   field flags                     versions 0x30 and 0x31 only
//     19     13   reserved                        not read
//
// Records: record n (from 1) is record_length bytes at
// header_length + (n - 1) * record_length. Byte 0 is the deleted mark: "*"
// deleted, "D" deleted and "E" not deleted (the marks of an encrypted record,
// read as "*" and blank), anything else not deleted. The fields follow in
// descriptor order from offset 1; record_length = 1 + the sum of the lengths,
// at most 65,535. The record count is (file size - header length) div
// record_length; a trailing 0x1A or a partial last record is not counted.
//
// Memo files (block n at n * block size; block 0 is the file header):
//
//   DBT  block size 512, the file is not read at opening. A memo is either
//        plain text ended by 0x1A (dBase III), or a block that starts with
//        FF FF 08 00 followed by the length in bytes (4, little-endian) of the
//        memo including these 8 bytes (dBase IV).
//   FPT  bytes 6-7 of the file: block size, big-endian. A memo block starts
//        with its type (4 bytes, big-endian; 0 picture, 1 text, 2 object) and
//        the length of the data (4 bytes, big-endian) that follows.
//   SMT  bytes 4-5 of the file: block size, little-endian. The 10 bytes of a
//        memo field hold the value type (2 bytes), the first block (4 bytes)
//        and the length in bytes (4 bytes); the memo's bytes stand there as
//        they are.
//   FPT and SMT: the first 1,024 bytes are read at opening; a file shorter
//   than 512 bytes or a block size of 0 is corrupt.
//
// The memo pointer in a record: 10 bytes of decimal digits (blank or zero
// padded) giving the first block, or, in a field of length 4, the block as a
// 4-byte little-endian number. Blanks, zeros or block 0 mean an empty memo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::tables {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kVersionOffset = 0;
inline constexpr size_t kRecordCountOffset = 4;
inline constexpr size_t kHeaderLengthOffset = 8;
inline constexpr size_t kRecordLengthOffset = 10;
inline constexpr size_t kTableFlagsOffset = 28;
inline constexpr uint8_t kTableFlagFpt = 0x02;

inline constexpr size_t kDescriptorOffset = 32;
inline constexpr size_t kDescriptorSize = 32;
inline constexpr uint8_t kDescriptorEnd = 0x0D;
inline constexpr size_t kNameSize = 11;  // bytes 0-10, byte 10 read as NUL
inline constexpr size_t kNameMaxLength = 10;
inline constexpr size_t kTypeOffset = 11;
inline constexpr size_t kLengthOffset = 16;
inline constexpr size_t kDecimalsOffset = 17;
inline constexpr size_t kFieldFlagsOffset = 18;

inline constexpr uint32_t kMaxRecordLength = 65535;  // 16 bits, deleted mark included

inline constexpr uint8_t kDeletedMark = '*';
inline constexpr uint8_t kEncryptedDeletedMark = 'D';
inline constexpr uint8_t kEncryptedLiveMark = 'E';
inline constexpr uint8_t kEndOfFile = 0x1A;

inline constexpr uint32_t kDbtBlockSize = 512;
inline constexpr size_t kMemoHeaderRead = 1024;    // FPT and SMT: read at opening
inline constexpr size_t kMemoMinimumSize = 512;    // shorter is corrupt
inline constexpr size_t kFptBlockSizeOffset = 6;   // big-endian
inline constexpr size_t kSmtBlockSizeOffset = 4;   // little-endian
inline constexpr size_t kFptBlockHeaderSize = 8;   // type, length (big-endian)
inline constexpr size_t kDbt4BlockHeaderSize = 8;  // FF FF 08 00, length
inline constexpr uint8_t kDbt4Signature[4] = {0xFF, 0xFF, 0x08, 0x00};
inline constexpr size_t kSmtPointerSize = 10;  // type 2, block 4, length 4

enum class MemoKind { kNone, kDbt, kFpt, kSmt };

// The ten accepted versions.
struct VersionInfo {
  uint8_t version;
  MemoKind memo;   // for 0x30/0x31: FPT only when byte 28 has kTableFlagFpt
  bool encrypted;  // the encrypted-table mark (read without decryption)
  bool extended;   // 0x30 and 0x31: field flags, "V" is variable-length
};
inline constexpr VersionInfo kVersions[] = {
    {0x03, MemoKind::kNone, false, false}, {0x06, MemoKind::kNone, true, false},
    {0x30, MemoKind::kFpt, false, true},   {0x31, MemoKind::kFpt, false, true},
    {0x83, MemoKind::kDbt, false, false},  {0x86, MemoKind::kDbt, true, false},
    {0xE5, MemoKind::kSmt, false, false},  {0xE6, MemoKind::kSmt, true, false},
    {0xF5, MemoKind::kFpt, false, false},  {0xF6, MemoKind::kFpt, true, false},
};

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}
inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace platform::tables
