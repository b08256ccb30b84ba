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
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/run/file_system.h"
#include "platform/tables/table_file.h"

namespace {

using platform::run::Access;
using platform::run::File;
using platform::run::IoResult;
using platform::run::Share;

class MemoryFile : public File {
 public:
  explicit MemoryFile(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  IoResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= bytes_.size()) return {};
    size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return IoResult{0, n};
  }
  IoResult WriteAt(uint64_t, std::span<const uint8_t>) override { __builtin_trap(); }
  int Truncate(uint64_t) override { __builtin_trap(); }
  uint64_t Size(int* os_code) override {
    if (os_code) *os_code = 0;
    return bytes_.size();
  }
  std::span<const uint8_t> MapReadOnly() override { return bytes_; }

 private:
  const std::vector<uint8_t>& bytes_;
};

class MemoryFileSystem : public platform::run::FileSystem {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  int Open(const std::string& path, Access, Share, std::unique_ptr<File>* out) override {
    auto it = files.find(path);
    if (it == files.end()) return platform::run::kOsFileNotFound;
    *out = std::make_unique<MemoryFile>(it->second);
    return 0;
  }
  int Create(const std::string&, Share, std::unique_ptr<File>*) override { __builtin_trap(); }
  int OpenForAppend(const std::string&, std::unique_ptr<File>*) override { __builtin_trap(); }
  int CreateTemporary(const std::string&, std::string*, std::unique_ptr<File>*) override {
    __builtin_trap();
  }
  int Delete(const std::string&) override { __builtin_trap(); }
  int Rename(const std::string&, const std::string&) override { __builtin_trap(); }
  bool Exists(const std::string& path) override { return files.count(path) != 0; }
  bool IsRegularFile(const std::string& path) override { return Exists(path); }
  std::optional<std::string> FindIgnoringCase(const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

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
  MemoryFileSystem fs;
  fs.files["t.dbf"].assign(data + 4, data + 4 + n);
  std::vector<uint8_t> memo(data + 4 + n, data + size);
  for (const char* name : {"t.dbt", "t.fpt", "t.smt"}) fs.files[name] = memo;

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
  return 0;
}
