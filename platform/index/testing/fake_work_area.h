// A work area for the index tests: a table held in memory as the bytes of a
// dBase data file (header, then records with their deleted mark), with the
// position, the flags and the index files a work area keeps, and counters of
// what was read. Reads can be made to fail.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/errors/error_record.h"
#include "platform/tables/tables.h"

namespace platform::index::testing {

using run::Value;

// Keeps the table as one byte image of a data file: a zeroed header of 32 bytes, 32 more per field
// and one more byte, then each record as its mark byte followed by its field bytes. GoTo moves the
// position and drops the record buffer, and Deleted and FieldValue then load the current record
// once from the image, or use bytes given through SetRecordBuffer. ReadRaw serves the same image
// by offset, so raw reads and record loads see the same bytes. Tests shape failures through
// fail_raw_read, unreadable and claimed_count, then check the counters.
class FakeWorkArea : public tables::WorkArea {
 public:
  // fields: name, type and length (decimals for N); records: one string of
  // field bytes per record (filled with blanks to the record length), and the
  // records in `deleted` (numbers from 1) marked deleted.
  FakeWorkArea(errors::ErrorSystem& errors, std::vector<tables::Field> fields,
               const std::vector<std::string>& records, const std::set<uint32_t>& deleted = {},
               std::string file_name = "m206.dbf")
      : errors_(errors), fields_(std::move(fields)), file_name_(std::move(file_name)) {
    // Offsets start at 1 because byte 0 of each record is the deleted mark: fields of 40 and 10
    // get offsets 1 and 41, and a record length of 51.
    int offset = 1;
    for (auto& f : fields_) {
      f.offset = offset;
      offset += f.length;
    }
    record_length_ = static_cast<uint32_t>(offset);
    // With the single key field of the tests this is 32 + 32 + 1 = 65 bytes.
    header_length_ = static_cast<uint32_t>(32 + 32 * fields_.size() + 1);
    image_.assign(header_length_, 0);
    for (size_t i = 0; i < records.size(); ++i) {
      std::string rec(record_length_, ' ');
      if (deleted.count(static_cast<uint32_t>(i + 1))) rec[0] = '*';
      // Record strings longer than the fields are cut at record_length_ - 1 bytes; shorter ones
      // keep the trailing blanks.
      std::memcpy(rec.data() + 1, records[i].data(),
                  std::min<size_t>(records[i].size(), record_length_ - 1));
      image_.insert(image_.end(), rec.begin(), rec.end());
    }
    count_ = static_cast<uint32_t>(records.size());
    // Construction counts as one GoTo and, for a non-empty table, one visit of record 1; an empty
    // table starts at recno 1 with both bof and eof set.
    GoTo(1);
  }

  // --- Failure injection and counters ---
  std::function<bool(uint64_t offset)> fail_raw_read;  // true: the read comes back short
  std::set<uint32_t> unreadable;                       // records whose read fails
  int raw_reads = 0;
  int record_reads = 0;
  int gotos = 0;
  std::vector<uint32_t> visited;          // records stood on, in order (GoTo)
  std::optional<uint32_t> claimed_count;  // a record count the table does not have

  // --- WorkArea ---
  int number() const override { return 1; }
  const std::string& alias() const override { return alias_; }
  const std::string& file_name() const override { return file_name_; }
  bool shared() const override { return false; }
  bool read_only() const override { return false; }
  uint32_t header_length() const override { return header_length_; }
  uint32_t record_length() const override { return record_length_; }
  // Only the reported count changes: GoTo, Deleted and FieldValue still bound positions by count_.
  uint32_t record_count() const override { return claimed_count.value_or(count_); }
  const std::vector<tables::Field>& fields() const override { return fields_; }
  const tables::Field* FindField(std::string_view name) const override {
    for (const auto& f : fields_) {
      if (run::EqualsIgnoreCaseAscii(f.name, name)) return &f;
    }
    return nullptr;
  }
  run::IoResult ReadRaw(uint64_t offset, std::span<uint8_t> out) override {
    ++raw_reads;
    run::IoResult r;
    // An offset past the image reads nothing; a read crossing the end returns the bytes that
    // remain.
    if (offset >= image_.size()) return r;
    r.bytes = std::min<size_t>(out.size(), image_.size() - offset);
    // An injected failure halves the length, e.g. 65 bytes become 32, so the caller sees a short
    // read.
    if (fail_raw_read && fail_raw_read(offset)) r.bytes = r.bytes / 2;
    std::memcpy(out.data(), image_.data() + offset, r.bytes);
    return r;
  }

  uint32_t recno() const override { return recno_; }
  bool bof() const override { return bof_; }
  bool eof() const override { return eof_; }
  bool found() const override { return found_; }
  void set_found(bool f) override { found_ = f; }
  void set_bof(bool f) override { bof_ = f; }
  void set_eof(bool f) override { eof_ = f; }

  void GoTo(uint32_t n) override {
    ++gotos;
    found_ = false;
    buffer_valid_ = false;
    // Any n outside 1..count_, 0 included, sets both bof and eof, parks at count_ + 1 and is left
    // out of visited.
    if (n >= 1 && n <= count_) {
      recno_ = n;
      bof_ = eof_ = false;
      visited.push_back(n);
    } else {
      recno_ = count_ + 1;
      bof_ = eof_ = true;
    }
  }
  // The buffer then serves loads until the next GoTo, without adding to record_reads.
  void SetRecordBuffer(std::span<const uint8_t> bytes) override {
    buffer_.assign(bytes.begin(), bytes.end());
    buffer_valid_ = true;
  }
  std::optional<bool> Deleted() override {
    // The position past the last record reads as not deleted, and nothing is loaded.
    if (recno_ > count_) return false;
    if (!Load()) return std::nullopt;
    return buffer_[0] == '*';
  }
  bool SkipHidden(int) override { return true; }
  std::optional<Value> FieldValue(const tables::Field& field) override {
    // Past the last record a field reads as blanks of its length, or numeric zero.
    if (recno_ > count_) {
      if (field.type == 'N') return Value::Integer(0, field.length);
      return Value::String(std::string(static_cast<size_t>(field.length), ' '));
    }
    if (!Load()) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(buffer_.data()) + field.offset,
                      static_cast<size_t>(field.length));
    if (field.type == 'N') {
      // atof takes the leading number of the bytes, so a blank field gives 0.
      return Value::Real(std::atof(bytes.c_str()), field.length, field.decimals);
    }
    return Value::String(bytes);
  }

  void AttachIndex(std::unique_ptr<tables::IndexFile> file) override {
    indexes_.push_back(std::move(file));
  }
  void CloseIndexes() override {
    indexes_.clear();
    // Closing the indexes also leaves no controlling order.
    order_ = 0;
  }
  std::vector<tables::Order*> orders() override {
    std::vector<tables::Order*> all;
    for (auto& f : indexes_) {
      for (auto* o : f->orders()) all.push_back(o);
    }
    return all;
  }
  int order_number() const override { return order_; }
  void set_order_number(int n) override { order_ = n; }

  size_t index_file_count() const { return indexes_.size(); }

 private:
  bool Load() {
    if (buffer_valid_) return true;
    ++record_reads;
    // A failing record raises the read error through the error system and returns false, which
    // Deleted and FieldValue turn into nullopt; the buffer stays invalid, so each retry counts
    // another read.
    if (unreadable.count(recno_)) {
      errors::ErrorSpec details;
      details.subsystem = "DBFNTX";
      details.gencode = 23;
      details.subcode = 1010;
      details.filename = file_name_;
      errors_.Raise(details);
      return false;
    }
    // With a header of 65 and records of 41 bytes, record 3 starts at 65 + 2 * 41 = 147.
    size_t at = header_length_ + static_cast<size_t>(recno_ - 1) * record_length_;
    buffer_.assign(image_.begin() + static_cast<long>(at),
                   image_.begin() + static_cast<long>(at + record_length_));
    buffer_valid_ = true;
    return true;
  }

  errors::ErrorSystem& errors_;
  std::vector<tables::Field> fields_;
  std::string file_name_;
  std::string alias_ = "IT";
  uint32_t header_length_ = 0;
  uint32_t record_length_ = 0;
  uint32_t count_ = 0;
  std::vector<uint8_t> image_;
  uint32_t recno_ = 1;
  bool bof_ = true, eof_ = true, found_ = false;
  std::vector<uint8_t> buffer_;
  bool buffer_valid_ = false;
  std::vector<std::unique_ptr<tables::IndexFile>> indexes_;
  int order_ = 0;
};

}  // namespace platform::index::testing
