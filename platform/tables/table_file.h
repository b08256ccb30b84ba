// The open table file of a work area: the data file, its memo file, the header,
// the fields and the records, read as table_format.h lays them out.
//
// Everything here returns a Status; work_areas.cpp turns a failed Status into
// the driver's error record (driver_errors.h) and decides whether to repeat the
// step. The decoders are pure functions over bytes so that they can be tested
// and fuzzed without files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/run/file_system.h"
#include "platform/run/value.h"
#include "platform/tables/memo.h"
#include "platform/tables/status.h"
#include "platform/tables/table_format.h"
#include "platform/tables/tables.h"

namespace platform::tables {

struct TableHeader {
  uint8_t version = 0;
  uint16_t header_length = 0;  // offset of record 1
  MemoKind memo_kind = MemoKind::kNone;
  bool encrypted = false;  // the encrypted-table mark
  bool extended = false;   // versions 0x30 and 0x31
};

// The first 32 bytes. False, with *why, when fewer bytes are given, the version
// is not one of the ten, or the header length is below 32 (no field slots and
// records overlapping the header: taken as a damaged header).
bool DecodeHeader(std::span<const uint8_t> bytes, TableHeader* out, std::string* why);

// (header_length - 32) div 32.
size_t DescriptorSlotCount(uint16_t header_length);

// The fields from the descriptor slots (the whole block read from offset 32),
// each with its offset, and the record length. False, with *why, for a rejected
// descriptor: an unknown type letter, a fixed length not met, type "0" under
// another name, an empty name, or fields adding up to more than 65,534 bytes.
bool DecodeDescriptors(const TableHeader& header, std::span<const uint8_t> slots,
                       std::vector<Field>* fields, uint32_t* record_length, std::string* why);

// Whether the field's contents live in the memo file (M, P, W, G, and the
// variant "V" of length 6 or more outside the extended versions).
bool FieldNeedsMemo(const TableHeader& header, const Field& field);

// Whole records in a file of that size; 0 when it is shorter than the header.
uint32_t RecordCountFromSize(uint64_t file_size, uint32_t header_length, uint32_t record_length);

// The empty record after the last: blanks in the deleted mark and in character,
// logical, numeric, eight-byte date and ten-byte memo fields, zero bytes in all
// others.
std::vector<uint8_t> BlankRecord(const std::vector<Field>& fields, uint32_t record_length);

// Turns the encrypted marks "D" and "E" into "*" and a blank; true when the
// record is marked deleted. REQUIRES: !record.empty().
bool NormalizeDeletedMark(std::span<uint8_t> record);

// How a field's bytes read, without the memo file.
enum class Decoded { kValue, kMemo, kDataTypeError };
// REQUIRES: field lies within record. For kMemo the caller reads the memo file.
Decoded DecodeField(const TableHeader& header, const Field& field, std::span<const uint8_t> record,
                    run::Value* out);

class TableFile {
 public:
  explicit TableFile(run::FileSystem& fs) : fs_(fs) {}

  // Opens the data file (the name as resolved) in the mode asked for.
  Status OpenData(const ResolvedName& name, run::Access access, run::Share share);
  Status ReadHeader();
  Status ReadDescriptors();
  // Whether the memo file must be opened: the version announces a memo kind or
  // a field needs it.
  bool needs_memo() const;
  // "Open error" 1056 when a field needs the memo file but the version
  // announces none.
  Status CheckMemoKind() const;
  // The memo file's name before resolution: the data file's name with its
  // extension replaced ("mfileext" replaces ".fpt" when not empty).
  std::string MemoFileName(const std::string& mfileext) const;
  Status OpenMemo(const ResolvedName& name);
  // The record count from the data file's size; an exclusive open then maps
  // the data file for its record reads.
  Status ComputeRecordCount();
  // Closes the memo file and the data file; the locks go with them.
  void Close();

  // Record n into *out (record_length bytes, the deleted mark normalised).
  // REQUIRES: 1 <= n <= record_count().
  Status ReadRecord(uint32_t n, std::vector<uint8_t>* out);
  // The value of a field of the record held in `record`.
  Status FieldValue(const Field& field, std::span<const uint8_t> record, run::Value* out);
  // Bytes of the data file at an offset, as ReadAt gives them.
  run::IoResult ReadRaw(uint64_t offset, std::span<uint8_t> out);
  // Records first, first + 1, ... into out (a whole number of records, each
  // as stored, the deleted mark not normalised), without touching the forward
  // walk's read-ahead: the number of whole records read, short when the file
  // no longer has them. REQUIRES: 1 <= first and the records within
  // record_count().
  uint32_t PeekRecords(uint32_t first, std::span<uint8_t> out);
  // One field of records first, first + 1, ... read straight out of the
  // mapping, without copying the records: for each record, `kept` bytes at
  // `offset` filled with blanks up to `width`, into dst (room for `max`
  // values), passing over the records after the first that are marked
  // deleted when `hide_deleted`; at most `max` values, and none of records
  // beyond `last`. The number of values, or nullopt when the mapping does not
  // serve them all (no mapping, or the file was cut meanwhile): the caller
  // then reads the records with PeekRecords, which tells what the file still
  // holds. REQUIRES: 1 <= first <= last <= record_count(), offset + kept <=
  // record_length(), kept <= width.
  struct FieldSlice {
    size_t offset = 0;
    size_t kept = 0;
    size_t width = 0;
  };
  std::optional<size_t> PeekFieldMapped(uint32_t first, uint32_t last, const FieldSlice& slice,
                                        bool hide_deleted, size_t max, uint8_t* dst);
  // Whether record reads are served from a mapping of the data file.
  bool mapped() const { return !map_.empty(); }

  bool is_open() const { return data_ != nullptr; }
  const std::string& file_name() const { return name_.name; }
  const TableHeader& header() const { return header_; }
  uint32_t header_length() const { return header_.header_length; }
  uint32_t record_length() const { return record_length_; }
  uint32_t record_count() const { return record_count_; }
  const std::vector<Field>& fields() const { return fields_; }
  const MemoFile* memo() const { return memo_.get(); }
  bool shared() const { return share_ == run::Share::kShared; }
  bool read_only() const { return access_ == run::Access::kReadOnly; }

  // Records read by one read when the walk goes forward one record at a time.
  static constexpr size_t kReadAheadBytes = 65536;

 private:
  // ReadRecord's read out of the mapping alone: true when it served the
  // record; false when it did not (no mapping, or the file was cut
  // meanwhile), with nothing read, and ReadRecord reads the file itself.
  bool ReadRecordMapped(uint32_t n, std::vector<uint8_t>* out);
  Status ReadError(int os_code, std::string detail) const;
  // Copies the bytes at `offset` out of the mapping. False when the mapping
  // does not reach that far, when it no longer has them because the file was
  // cut meanwhile by a program that ignores the lock (every later read then
  // goes through ReadAt too), or when the last byte copied is zero, which the
  // mapping shows past the end of a cut file as well: the read then goes
  // through ReadAt, which tells what the file still holds, and a short read
  // is "Read error" as before.
  bool CopyFromMap(uint64_t offset, std::span<uint8_t> out);

  run::FileSystem& fs_;
  ResolvedName name_;
  run::Access access_ = run::Access::kReadWrite;
  run::Share share_ = run::Share::kExclusive;
  std::unique_ptr<run::File> data_;
  std::unique_ptr<MemoFile> memo_;
  TableHeader header_;
  std::vector<Field> fields_;
  uint32_t record_length_ = 1;
  uint32_t record_count_ = 0;

  // An exclusive open reads records from a read-only mapping of the data file
  // (the file's pages, not a copy of them), mapped at opening: the lock keeps
  // cooperating programs from changing the file meanwhile. Empty for a shared
  // open, when the file could not be mapped, or once a read found it cut.
  std::span<const uint8_t> map_;

  // Read-ahead for forward walks when no mapping serves: records
  // [block_first_, block_first_ + block_count_) are held in block_. Only an
  // exclusive open keeps it, since nobody else can change the records meanwhile.
  std::vector<uint8_t> block_;
  uint32_t block_first_ = 0;
  uint32_t block_count_ = 0;
  uint32_t last_read_ = 0;
};

}  // namespace platform::tables
