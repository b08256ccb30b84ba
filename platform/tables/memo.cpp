// Memo files as table_format.h lays them out; the test writer
// (testing/table_writer.h) writes the same layouts.
#include "platform/tables/memo.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::tables {

// FPT holds the block size big-endian and SMT little-endian, each at its own offset. A size of 0
// is refused because Read divides by the block size.
bool DecodeMemoHeader(MemoKind kind, std::span<const uint8_t> first, uint32_t* block_size,
                      std::string* why) {
  if (first.size() < kMemoMinimumSize) {
    *why = "memo file of " + std::to_string(first.size()) + " bytes, at least 512 expected";
    return false;
  }
  uint32_t size = kind == MemoKind::kFpt ? LoadBe16(first.data() + kFptBlockSizeOffset)
                                         : LoadLe16(first.data() + kSmtBlockSizeOffset);
  if (size == 0) {
    *why = "memo block size 0";
    return false;
  }
  *block_size = size;
  return true;
}

// SMT needs at least kSmtPointerSize bytes and keeps the block at bytes 2 to 5 and the length at 6
// to 9, little-endian. All blanks or zeros there mean no memo.
MemoPointer DecodeMemoPointer(MemoKind kind, std::span<const uint8_t> field_bytes) {
  MemoPointer p;
  if (kind == MemoKind::kSmt) {
    if (field_bytes.size() < kSmtPointerSize) return p;
    bool blank = std::all_of(field_bytes.begin(), field_bytes.end(),
                             [](uint8_t b) { return b == ' ' || b == 0; });
    if (blank) return p;
    p.block = LoadLe32(field_bytes.data() + 2);
    p.length = LoadLe32(field_bytes.data() + 6);
    return p;
  }
  // Four spaces read as 0x20202020, which is the blank field and not block 538976288.
  if (field_bytes.size() == 4) {  // a binary block number; blanks are no memo
    if (LoadLe32(field_bytes.data()) != 0x20202020) p.block = LoadLe32(field_bytes.data());
    return p;
  }
  // Decimal digits, blank or zero padded; reading stops at anything else.
  size_t i = 0;
  while (i < field_bytes.size() && (field_bytes[i] == ' ' || field_bytes[i] == 0)) ++i;
  uint64_t block = 0;
  for (; i < field_bytes.size() && field_bytes[i] >= '0' && field_bytes[i] <= '9'; ++i) {
    // This keeps block * 10 + 9 within 64 bits. A longer number gives block 0, the empty memo.
    if (block > (UINT64_MAX - 9) / 10) return MemoPointer{};
    block = block * 10 + (field_bytes[i] - '0');
  }
  p.block = block;
  return p;
}

Status MemoFile::Open(MemoKind kind, std::unique_ptr<run::File> file, const std::string& name,
                      std::unique_ptr<MemoFile>* out) {
  uint32_t block_size = kDbtBlockSize;
  if (kind != MemoKind::kDbt) {
    // A short read shrinks the span, so that DecodeMemoHeader judges the bytes that were actually
    // read. On failure *out is left unset.
    std::vector<uint8_t> first(kMemoHeaderRead);
    run::IoResult r = file->ReadAt(0, first);
    first.resize(r.bytes);
    std::string why;
    if (!DecodeMemoHeader(kind, first, &block_size, &why))
      return Status::Fail(Failure::kCorruptMemo, r.os_code, name, why);
  }
  *out = std::make_unique<MemoFile>(kind, std::move(file), name, block_size);
  return Status::Ok();
}

Status MemoFile::Read(std::span<const uint8_t> field_bytes, std::string* out) {
  out->clear();
  MemoPointer p = DecodeMemoPointer(kind_, field_bytes);
  // Block 0 is the empty memo, and nothing is read.
  if (p.block == 0) return Status::Ok();
  // Refused here, block * block_size_ would wrap past 64 bits.
  if (p.block > UINT64_MAX / block_size_) return ReadError(0, "memo block out of range");
  uint64_t offset = p.block * block_size_;
  switch (kind_) {
    case MemoKind::kDbt:
      return ReadDbt(offset, out);
    case MemoKind::kSmt:
      return ReadSized(offset, p.length, out);
    case MemoKind::kFpt: {
      uint8_t head[kFptBlockHeaderSize];
      run::IoResult r = file_->ReadAt(offset, head);
      if (!r.ok(sizeof head)) return ReadError(r.os_code, "FPT block header past the end");
      // An FPT block opens with a header whose big-endian length sits at bytes 4 to 7. The memo's
      // bytes follow that header.
      return ReadSized(offset + kFptBlockHeaderSize, LoadBe32(head + 4), out);
    }
    case MemoKind::kNone:
      break;
  }
  return Status::Ok();
}

// Reads exactly `length` bytes; a memo that would run past the end of the file
// is refused before anything is allocated for it.
Status MemoFile::ReadSized(uint64_t offset, uint64_t length, std::string* out) {
  // An empty memo is given without asking for the file's size.
  if (length == 0) return Status::Ok();
  int os_code = 0;
  uint64_t size = file_->Size(&os_code);
  if (os_code != 0) return ReadError(os_code, "memo file size unknown");
  // offset > size is tested first, so size - offset cannot wrap.
  if (length > kMaxMemoSize || offset > size || length > size - offset)
    return ReadError(0, "memo of " + std::to_string(length) + " bytes at " +
                            std::to_string(offset) + " runs past the end");
  out->resize(static_cast<size_t>(length));
  run::IoResult r = file_->ReadAt(
      offset, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out->data()), out->size()));
  // A short read leaves out empty, so the caller never sees part of a memo.
  if (!r.ok(out->size())) {
    out->clear();
    return ReadError(r.os_code, "short memo read");
  }
  return Status::Ok();
}

// A DBT memo: the dBase IV block with its length, or text up to the first 0x1A
// (or the end of the file, for a last memo written without its mark).
Status MemoFile::ReadDbt(uint64_t offset, std::string* out) {
  std::vector<uint8_t> chunk(kDbtBlockSize);
  run::IoResult r = file_->ReadAt(offset, chunk);
  if (r.os_code != 0 || r.bytes == 0) return ReadError(r.os_code, "DBT block past the end");
  // A dBase IV block starts with the signature and a little-endian length that counts the block
  // header. A length no larger than that header is the empty memo.
  if (r.bytes >= kDbt4BlockHeaderSize &&
      std::memcmp(chunk.data(), kDbt4Signature, sizeof kDbt4Signature) == 0) {
    uint32_t length = LoadLe32(chunk.data() + 4);
    if (length <= kDbt4BlockHeaderSize) return Status::Ok();
    return ReadSized(offset + kDbt4BlockHeaderSize, length - kDbt4BlockHeaderSize, out);
  }
  // Full chunks without 0x1A are appended and the next chunk is read. For example, a 512-byte
  // chunk with no mark leads to a read at offset + 512.
  for (;;) {
    auto end = chunk.begin() + static_cast<std::ptrdiff_t>(r.bytes);
    auto mark = std::find(chunk.begin(), end, kEndOfFile);
    out->append(chunk.begin(), mark);
    // A short chunk means the end of the file was reached, so a memo that lacks its mark ends
    // there.
    if (mark != end || r.bytes < chunk.size()) return Status::Ok();
    if (out->size() >= kMaxMemoSize) return ReadError(0, "DBT memo without an end");
    offset += r.bytes;
    r = file_->ReadAt(offset, chunk);
    if (r.os_code != 0) {
      out->clear();
      return ReadError(r.os_code, "DBT read failed");
    }
  }
}

}  // namespace platform::tables
