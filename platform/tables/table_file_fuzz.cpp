// libFuzzer target over the table reader: the header, the field descriptors,
// the memo file's header, the records and every field value, memos included.
//
// Input: a 4-byte little-endian length n, then n bytes of data file, then the
// memo file's bytes (whatever its kind). Files live in memory, so a run does
// not touch the disk. Every failure must be one of the Status failures the
// reader names; the sanitizers catch any read outside the bytes given. The
// table is read twice, opened exclusively (records read from the file's
// mapping) and shared (records read with ReadAt): both must read the same.
//
// Seed corpus: fuzz_corpus/ (the fixtures of testdata/ packed this way).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/run/file_system.h"
#include "platform/run/testing/memory_file_system.h"
#include "platform/tables/table_file.h"

namespace {

using platform::run::Access;
using platform::run::Share;

bool Named(const platform::tables::Status& s) {
  using platform::tables::Failure;
  switch (s.failure) {
    case Failure::kNone:
    case Failure::kCorruptHeader:
    case Failure::kShortDescriptors:
    case Failure::kBadDescriptor:
    case Failure::kNoMemoKind:
    case Failure::kOpenMemo:
    case Failure::kCorruptMemo:
    case Failure::kRead:
    case Failure::kDataType:
      return true;
    case Failure::kOpenData:
      return false;  // the data file always exists here
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::tables;
  if (size < 4) return 0;
  uint32_t n = LoadLe32(data);
  if (n > size - 4) n = static_cast<uint32_t>(size - 4);
  platform::run::MemoryFileSystem fs;
  const std::vector<uint8_t> dbf(data + 4, data + 4 + n);
  const std::vector<uint8_t> memo(data + 4 + n, data + size);
  fs.files["t.dbf"] = std::make_shared<std::vector<uint8_t>>(dbf);
  for (const char* name : {"t.dbt", "t.fpt", "t.smt"})
    fs.files[name] = std::make_shared<std::vector<uint8_t>>(memo);

  // What one open reads: each record's status and bytes, and a raw block.
  struct Reading {
    std::vector<bool> ok;
    std::vector<std::vector<uint8_t>> records;
    platform::run::IoResult raw;
    std::vector<uint8_t> raw_bytes;
  };
  auto read_table = [&](Share share, Reading* out) {
    TableFile table(fs);
    auto check = [](const Status& s) {
      if (!Named(s)) __builtin_trap();
      return s.ok();
    };
    if (!check(table.OpenData({"t.dbf", "t.dbf"}, Access::kReadWrite, share))) return;
    if (!check(table.ReadHeader())) return;
    if (!check(table.ReadDescriptors())) return;
    if (table.record_length() < 1 || table.record_length() > kMaxRecordLength) __builtin_trap();
    for (const Field& f : table.fields())
      if (f.offset + f.length > static_cast<int>(table.record_length())) __builtin_trap();
    if (table.needs_memo()) {
      if (!check(table.CheckMemoKind())) return;
      std::string memo_name = table.MemoFileName("");
      if (!check(table.OpenMemo({memo_name, memo_name}))) return;
    }
    if (!check(table.ComputeRecordCount())) return;

    std::vector<uint8_t> record;
    auto read_fields = [&](std::span<const uint8_t> bytes) {
      for (const Field& f : table.fields()) {
        platform::run::Value v;
        check(table.FieldValue(f, bytes, &v));
      }
    };
    read_fields(BlankRecord(table.fields(), table.record_length()));
    uint32_t last = std::min<uint32_t>(table.record_count(), 64);
    for (uint32_t r = 1; r <= last; ++r) {
      bool ok = check(table.ReadRecord(r, &record));
      out->ok.push_back(ok);
      out->records.push_back(ok ? record : std::vector<uint8_t>{});
      if (!ok) break;
      read_fields(record);
    }
    // A raw block from the first record on, past the end of the file when short.
    out->raw_bytes.assign(std::min<size_t>(n, 4096), 0);
    out->raw = table.ReadRaw(table.header_length(), out->raw_bytes);
    out->raw_bytes.resize(out->raw.bytes);
    table.Close();
  };
  Reading mapped, unmapped;
  read_table(Share::kExclusive, &mapped);
  read_table(Share::kShared, &unmapped);
  if (mapped.ok != unmapped.ok || mapped.records != unmapped.records ||
      mapped.raw.os_code != unmapped.raw.os_code || mapped.raw_bytes != unmapped.raw_bytes)
    __builtin_trap();
  // Reading writes nothing, and creates nothing.
  if (fs.files.size() != 4 || *fs.files["t.dbf"] != dbf) __builtin_trap();
  for (const char* name : {"t.dbt", "t.fpt", "t.smt"})
    if (*fs.files[name] != memo) __builtin_trap();
  return 0;
}
