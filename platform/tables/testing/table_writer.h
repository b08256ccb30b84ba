// A small writer of dBase tables for tests, byte by byte in the layout of
// table_format.h (read by table_file.cpp and memo.cpp).
//
//   MakeTable(dir, "m206", {{"C030", 'C', 40}}, {{{"ABC"}}, {{"ABD"}, '*'}});
//
// writes dir/m206.dbf (version 0x03, two records, the second marked deleted).
// A field's `length` is the length as stored in the descriptor, so a writer
// that means something else than the reader takes (a logical field of length
// 2) can be written. Values are written as text: character fields left-aligned
// and filled with blanks, numeric fields right-aligned, everything else as
// given and filled with zero bytes; memo fields ("M", "P", "W", "G") go to the
// memo file and the record gets the memo's block number. Everything the writer
// does not know can be patched into the bytes afterwards (TableBytes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tables/table_format.h"

namespace platform::tables::testing {

struct FieldSpec {
  std::string name;  // up to 11 bytes, written as they are (NUL-filled)
  char type = 'C';
  int length = 10;  // as stored; for "C" above 255 the high byte goes to byte 17
  int decimals = 0;
  uint8_t flags = 0;  // byte 18
};

struct RecordSpec {
  std::vector<std::string> values;  // one per field; missing ones are blank
  char mark = ' ';                  // the deleted mark: ' ', '*', 'D', 'E'
};

enum class DbtStyle { kPlain, kBlockHeader };

struct TableOptions {
  uint8_t version = 0;                           // 0: 0x03, or 0x83 when a field needs a memo
  uint8_t table_flags = 0;                       // byte 28
  std::optional<uint32_t> header_count;          // the record count in the header; default right
  std::optional<uint16_t> header_record_length;  // bytes 10-11; default right
  std::string trailer = "\x1a";                  // bytes after the last record
  uint32_t memo_block_size = 64;                 // FPT and SMT (DBT is always 512)
  DbtStyle dbt_style = DbtStyle::kPlain;
  bool zero_padded_pointers = false;  // "0000000001" instead of "         1"
  std::string memo_extension;         // default by the version's memo kind
  bool write_memo = true;             // false: no memo file at all
};

// The options with only the version changed.
inline TableOptions WithVersion(uint8_t version) {
  TableOptions o;
  o.version = version;
  return o;
}

inline MemoKind MemoKindOf(uint8_t version, uint8_t table_flags) {
  for (const VersionInfo& v : kVersions)
    if (v.version == version)
      return v.extended && !(table_flags & kTableFlagFpt) ? MemoKind::kNone : v.memo;
  return MemoKind::kNone;
}

inline bool IsMemoType(char t) { return t == 'M' || t == 'P' || t == 'W' || t == 'G'; }

// Builds the memo file's bytes while records are written.
class MemoBuilder {
 public:
  MemoBuilder(MemoKind kind, uint32_t block_size, DbtStyle style)
      : kind_(kind),
        block_size_(kind == MemoKind::kDbt ? kDbtBlockSize : block_size),
        style_(style) {
    // Block 0 is the header; FPT files have their header in the first 512 bytes.
    size_t header = kind == MemoKind::kFpt ? std::max<size_t>(512, block_size_) : block_size_;
    header = (header + block_size_ - 1) / block_size_ * block_size_;
    bytes_.assign(std::max<size_t>(header, 512), 0);
  }

  // Appends a memo and returns its first block.
  uint32_t Add(const std::string& text) {
    uint32_t block = static_cast<uint32_t>(bytes_.size() / block_size_);
    std::vector<uint8_t> data;
    if (kind_ == MemoKind::kFpt) {
      data.resize(kFptBlockHeaderSize);
      StoreBe32(data.data(), 1);
      StoreBe32(data.data() + 4, static_cast<uint32_t>(text.size()));
      data.insert(data.end(), text.begin(), text.end());
    } else if (kind_ == MemoKind::kDbt && style_ == DbtStyle::kBlockHeader) {
      data.assign(std::begin(kDbt4Signature), std::end(kDbt4Signature));
      data.resize(kDbt4BlockHeaderSize);
      StoreLe32(data.data() + 4, static_cast<uint32_t>(text.size() + kDbt4BlockHeaderSize));
      data.insert(data.end(), text.begin(), text.end());
    } else if (kind_ == MemoKind::kDbt) {
      data.assign(text.begin(), text.end());
      data.push_back(kEndOfFile);
      data.push_back(kEndOfFile);
    } else {
      data.assign(text.begin(), text.end());
    }
    size_t blocks = (std::max<size_t>(data.size(), 1) + block_size_ - 1) / block_size_;
    data.resize(blocks * block_size_, 0);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return block;
  }

  std::vector<uint8_t> Finish() {
    std::vector<uint8_t> out = bytes_;
    uint32_t next = static_cast<uint32_t>(out.size() / block_size_);
    if (kind_ == MemoKind::kFpt) {
      StoreBe32(out.data(), next);
      StoreBe16(out.data() + kFptBlockSizeOffset, static_cast<uint16_t>(block_size_));
    } else if (kind_ == MemoKind::kSmt) {
      StoreLe32(out.data(), next);
      StoreLe16(out.data() + kSmtBlockSizeOffset, static_cast<uint16_t>(block_size_));
    } else {
      StoreLe32(out.data(), next);
    }
    return out;
  }

 private:
  MemoKind kind_;
  uint32_t block_size_;
  DbtStyle style_;
  std::vector<uint8_t> bytes_;
};

struct TableBytesResult {
  std::vector<uint8_t> dbf;
  std::vector<uint8_t> memo;  // empty when the table has no memo kind
  MemoKind memo_kind = MemoKind::kNone;
};

inline TableBytesResult TableBytes(const std::vector<FieldSpec>& fields,
                                   const std::vector<RecordSpec>& records,
                                   const TableOptions& options = {}) {
  TableBytesResult out;
  uint8_t version = options.version;
  if (version == 0) {
    bool memo = std::any_of(fields.begin(), fields.end(),
                            [](const FieldSpec& f) { return IsMemoType(f.type); });
    version = memo ? 0x83 : 0x03;
  }
  out.memo_kind = MemoKindOf(version, options.table_flags);
  MemoBuilder memo(out.memo_kind == MemoKind::kNone ? MemoKind::kDbt : out.memo_kind,
                   options.memo_block_size, options.dbt_style);

  uint32_t record_length = 1;
  for (const FieldSpec& f : fields) record_length += static_cast<uint32_t>(f.length);
  size_t header_length = kDescriptorOffset + fields.size() * kDescriptorSize + 1;
  std::vector<uint8_t>& b = out.dbf;
  b.assign(header_length, 0);
  b[kVersionOffset] = version;
  b[1] = 124;  // 2024-01-01
  b[2] = 1;
  b[3] = 1;
  StoreLe32(&b[kRecordCountOffset],
            options.header_count.value_or(static_cast<uint32_t>(records.size())));
  StoreLe16(&b[kHeaderLengthOffset], static_cast<uint16_t>(header_length));
  StoreLe16(&b[kRecordLengthOffset],
            options.header_record_length.value_or(static_cast<uint16_t>(record_length)));
  b[kTableFlagsOffset] = options.table_flags;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* slot = &b[kDescriptorOffset + i * kDescriptorSize];
    const FieldSpec& f = fields[i];
    std::copy_n(f.name.begin(), std::min<size_t>(f.name.size(), kNameSize), slot);
    slot[kTypeOffset] = static_cast<uint8_t>(f.type);
    slot[kLengthOffset] = static_cast<uint8_t>(f.length & 0xFF);
    slot[kDecimalsOffset] =
        static_cast<uint8_t>(f.type == 'C' ? (f.length >> 8) & 0xFF : f.decimals);
    slot[kFieldFlagsOffset] = f.flags;
  }
  b[header_length - 1] = kDescriptorEnd;

  for (const RecordSpec& r : records) {
    std::vector<uint8_t> rec(record_length, ' ');
    rec[0] = static_cast<uint8_t>(r.mark);
    size_t at = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
      const FieldSpec& f = fields[i];
      size_t len = static_cast<size_t>(f.length);
      std::string v = i < r.values.size() ? r.values[i] : std::string();
      std::string cell;
      if (f.type == 'C' || f.type == 'L' || f.type == 'D') {
        cell = v.substr(0, len);
        cell.resize(len, ' ');
      } else if (f.type == 'N' || f.type == 'F') {
        cell = v.size() >= len ? v.substr(0, len) : std::string(len - v.size(), ' ') + v;
      } else if (IsMemoType(f.type) && out.memo_kind != MemoKind::kNone) {
        if (v.empty()) {
          cell.assign(len, out.memo_kind == MemoKind::kSmt || len == 4 ? '\0' : ' ');
        } else if (out.memo_kind == MemoKind::kSmt) {
          uint32_t block = memo.Add(v);
          cell.assign(len, '\0');
          uint8_t p[kSmtPointerSize] = {};
          StoreLe16(p, 1);
          StoreLe32(p + 2, block);
          StoreLe32(p + 6, static_cast<uint32_t>(v.size()));
          cell.assign(reinterpret_cast<const char*>(p), std::min(len, kSmtPointerSize));
          cell.resize(len, '\0');
        } else if (len == 4) {
          uint8_t p[4];
          StoreLe32(p, memo.Add(v));
          cell.assign(reinterpret_cast<const char*>(p), 4);
        } else {
          std::string digits = std::to_string(memo.Add(v));
          char pad = options.zero_padded_pointers ? '0' : ' ';
          cell = digits.size() >= len ? digits.substr(0, len)
                                      : std::string(len - digits.size(), pad) + digits;
        }
      } else {
        cell = v.substr(0, len);
        cell.resize(len, '\0');
      }
      std::copy(cell.begin(), cell.end(), rec.begin() + static_cast<std::ptrdiff_t>(at));
      at += len;
    }
    b.insert(b.end(), rec.begin(), rec.end());
  }
  b.insert(b.end(), options.trailer.begin(), options.trailer.end());
  if (out.memo_kind != MemoKind::kNone) out.memo = memo.Finish();
  return out;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string MemoExtension(MemoKind kind) {
  switch (kind) {
    case MemoKind::kDbt:
      return ".dbt";
    case MemoKind::kFpt:
      return ".fpt";
    case MemoKind::kSmt:
      return ".smt";
    case MemoKind::kNone:
      break;
  }
  return "";
}

// Writes dir/name (".dbf" added when the name has no extension) and, when the
// version has a memo kind, the memo file beside it. Returns the table's path.
inline std::string MakeTable(const std::string& dir, const std::string& name,
                             const std::vector<FieldSpec>& fields,
                             const std::vector<RecordSpec>& records,
                             const TableOptions& options = {}) {
  std::string file = name.find('.') == std::string::npos ? name + ".dbf" : name;
  std::string path = dir + "/" + file;
  TableBytesResult t = TableBytes(fields, records, options);
  WriteBytes(path, t.dbf);
  if (t.memo_kind != MemoKind::kNone && options.write_memo) {
    std::string base = path.substr(0, path.find_last_of('.'));
    std::string ext =
        options.memo_extension.empty() ? MemoExtension(t.memo_kind) : options.memo_extension;
    WriteBytes(base + ext, t.memo);
  }
  return path;
}

// The check's pair of tables in `dir`: the item master m206 (C030) and the
// price table qvt_precos (DESCRICAO), one record a description, both fields
// of 40 characters.
inline void MakeCheckTables(const std::string& dir, const std::vector<std::string>& items,
                            const std::vector<std::string>& prices) {
  std::vector<RecordSpec> item_records;
  for (const std::string& d : items) item_records.push_back({{d}});
  std::vector<RecordSpec> price_records;
  for (const std::string& d : prices) price_records.push_back({{d}});
  MakeTable(dir, "m206", {{"C030", 'C', 40}}, item_records);
  MakeTable(dir, "qvt_precos", {{"DESCRICAO", 'C', 40}}, price_records);
}

// A table too large for MakeTable's record list (millions of records): one
// character field of 40 bytes named `field`, written in one piece to `file`;
// value(i) is the field of record i (from 0) and deleted(i) its mark. With
// `sparse` no record is written: the file is only made long enough to hold
// them, and they read as zero bytes, so that even a table of gigabytes costs
// nothing on the disk.
inline void MakeLargeTable(const std::filesystem::path& file, const std::string& field,
                           uint32_t count, const std::function<std::string(uint32_t)>& value,
                           const std::function<bool(uint32_t)>& deleted, bool sparse = false) {
  constexpr uint32_t kWidth = 40, kHeader = 32 + 32 + 1, kRecord = 1 + kWidth;
  std::string bytes(kHeader, '\0');
  bytes[0] = 0x03;
  bytes[1] = 126;
  bytes[2] = 12;
  bytes[3] = 16;
  auto le = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(4, count, 4);
  le(8, kHeader, 2);
  le(10, kRecord, 2);
  bytes.replace(32, field.size(), field);
  bytes[32 + 11] = 'C';
  bytes[32 + 16] = static_cast<char>(kWidth);
  bytes[64] = 0x0D;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (sparse) {
    out << bytes;
    out.close();
    std::filesystem::resize_file(file, kHeader + uint64_t{count} * kRecord + 1);
    return;
  }
  bytes.reserve(kHeader + size_t{count} * kRecord + 1);
  for (uint32_t i = 0; i < count; ++i) {
    std::string v = value(i);
    v.resize(kWidth, ' ');
    bytes += deleted(i) ? '*' : ' ';
    bytes += v;
  }
  bytes += '\x1a';
  out << bytes;
}

}  // namespace platform::tables::testing
