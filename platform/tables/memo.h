// An open memo file (DBT, FPT or SMT) and the reading of a memo's contents in
// the block layouts of table_format.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/run/file_system.h"
#include "platform/tables/status.h"
#include "platform/tables/table_format.h"
#include "platform/tables/tables.h"

namespace platform::tables {

// The block size from the first bytes of an FPT or SMT file (up to 1,024 of
// them, as read). False, with *why, for a file shorter than 512 bytes or a
// block size of 0.
bool DecodeMemoHeader(MemoKind kind, std::span<const uint8_t> first, uint32_t* block_size,
                      std::string* why);

// Where a memo starts, from the memo field's bytes in the record.
struct MemoPointer {
  uint64_t block = 0;   // 0: the memo is empty
  uint32_t length = 0;  // SMT only: the memo's length in bytes
};
MemoPointer DecodeMemoPointer(MemoKind kind, std::span<const uint8_t> field_bytes);

class MemoFile {
 public:
  MemoFile(MemoKind kind, std::unique_ptr<run::File> file, std::string name, uint32_t block_size)
      : kind_(kind), file_(std::move(file)), name_(std::move(name)), block_size_(block_size) {}

  // Opens an FPT or SMT file's header, or takes a DBT as it is (not read).
  static Status Open(MemoKind kind, std::unique_ptr<run::File> file, const std::string& name,
                     std::unique_ptr<MemoFile>* out);

  // The memo's contents. A pointer to block 0 (blank or zero bytes) is the
  // empty memo; a memo that runs past the end of the file is "Read error".
  Status Read(std::span<const uint8_t> field_bytes, std::string* out);

  MemoKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  uint32_t block_size() const { return block_size_; }

  // The longest memo read; a longer one is refused as a read past the file.
  static constexpr uint64_t kMaxMemoSize = uint64_t{1} << 30;

 private:
  Status ReadError(int os_code, std::string detail) const {
    return Status::Fail(Failure::kRead, os_code, name_, std::move(detail));
  }
  Status ReadDbt(uint64_t offset, std::string* out);
  Status ReadSized(uint64_t offset, uint64_t length, std::string* out);

  MemoKind kind_;
  std::unique_ptr<run::File> file_;
  std::string name_;
  uint32_t block_size_;
};

}  // namespace platform::tables
