// Reads the data file as table_format.h lays it out; testing/table_writer.h
// writes the same layout for the tests.
#include "platform/tables/table_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/run/guarded_copy.h"

namespace platform::tables {

namespace {

using run::Value;

bool IsLeadingSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string DecodeName(const uint8_t* slot) {
  size_t i = 0;
  while (i < kNameMaxLength && IsLeadingSpace(slot[i])) ++i;
  size_t end = i;
  while (end < kNameMaxLength && slot[end] != 0) ++end;
  while (end > i && slot[end - 1] == ' ') --end;
  std::string name;
  for (size_t k = i; k < end; ++k) {
    char c = static_cast<char>(slot[k]);
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name;
}

bool OneOf(int value, std::initializer_list<int> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The length the reader takes for a type letter, or -1 when the descriptor is
// refused (an unknown letter or a fixed length not met).
int TakenLength(char type, int stored, int high_byte, MemoKind memo_kind) {
  switch (type) {
    case 'C':
      return stored | (high_byte << 8);
    case 'N':
    case 'F':
    case 'Q':
    case 'V':
    case '0':
      return stored;
    case 'L':
      return 1;
    case 'D':
      return stored == 3 || stored == 4 ? stored : 8;
    case 'M':
    case 'P':
    case 'W':
    case 'G':
      return memo_kind == MemoKind::kSmt ? 10 : stored;
    case 'I':
      return OneOf(stored, {1, 2, 3, 4, 8}) ? stored : 4;
    case 'Y':
      return OneOf(stored, {1, 2, 3, 4, 8}) ? stored : 8;
    case '2':
      return 2;
    case '4':
      return 4;
    case 'B':
    case '8':
    case '@':
    case '=':
    case '^':
      return stored == 8 ? 8 : -1;
    case 'T':
      return stored == 4 || stored == 8 ? stored : -1;
    case '+':
      return stored == 4 ? 4 : -1;
    default:
      return -1;
  }
}

bool TakesDecimals(char type) { return OneOf(type, {'N', 'F', 'I', 'Y', 'B', '8'}); }

int64_t LoadSignedLe(std::span<const uint8_t> bytes) {
  uint64_t u = 0;
  for (size_t i = 0; i < bytes.size(); ++i) u |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  if (bytes.size() < 8 && !bytes.empty() && (bytes.back() & 0x80))
    u |= ~uint64_t{0} << (8 * bytes.size());  // sign extension
  return static_cast<int64_t>(u);
}

double Pow10(int n) { return std::pow(10.0, n); }

// The bytes as they are, copied at once (from a range of uint8_t the string
// would be built one character at a time).
std::string Text(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Numeric text: leading blanks, an optional sign, digits with at most one
// decimal point; reading stops at anything else. Blanks read as 0.
Value DecodeNumeric(std::span<const uint8_t> bytes, int width, int decimals) {
  std::string text;
  size_t i = 0;
  while (i < bytes.size() && bytes[i] == ' ') ++i;
  if (i < bytes.size() && (bytes[i] == '-' || bytes[i] == '+')) {
    if (bytes[i] == '-') text += '-';
    ++i;
  }
  bool point = false;
  size_t digits = 0;
  for (; i < bytes.size(); ++i) {
    uint8_t c = bytes[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    text += static_cast<char>(c);
  }
  if (digits == 0) text.assign(1, '0');  // = "0" draws a false -Wrestrict from GCC 12
  if (decimals == 0 && !point && digits <= 18) {
    return Value::Integer(std::strtoll(text.c_str(), nullptr, 10), width);
  }
  return Value::Real(std::strtod(text.c_str(), nullptr), width, decimals);
}

Value DecodeDate8(std::span<const uint8_t> bytes) {
  int n[8];
  for (size_t i = 0; i < 8; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return Value::FromDate(run::Date{});
    n[i] = bytes[i] - '0';
  }
  int year = n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3];
  int month = n[4] * 10 + n[5];
  int day = n[6] * 10 + n[7];
  if (month < 1 || month > 12 || day < 1 || day > 31) return Value::FromDate(run::Date{});
  run::Date d = run::DateFromYmd(year, month, day);
  int y, m, dd;
  run::YmdFromDate(d, &y, &m, &dd);
  if (m != month || dd != day) return Value::FromDate(run::Date{});  // 31 April and the like
  return Value::FromDate(d);
}

// The system code of a read from something that is not a file (device not
// functioning).
constexpr int kNotAFileCode = 31;

// A table file that may not be written fails like one another program holds
// open: access denied is reported as a sharing violation.
int OpenCode(int os_code) {
  return os_code == run::kOsAccessDenied ? run::kOsSharingViolation : os_code;
}

Value ScaledInteger(int64_t n, int width, int decimals) {
  if (decimals <= 0) return Value::Integer(n, width);
  return Value::Real(static_cast<double>(n) / Pow10(decimals), width, decimals);
}

}  // namespace

bool DecodeHeader(std::span<const uint8_t> bytes, TableHeader* out, std::string* why) {
  if (bytes.size() < kHeaderSize) {
    *why = "header of " + std::to_string(bytes.size()) + " bytes, 32 expected";
    return false;
  }
  const VersionInfo* info = nullptr;
  for (const VersionInfo& v : kVersions)
    if (v.version == bytes[kVersionOffset]) info = &v;
  if (info == nullptr) {
    *why = "version " + std::to_string(bytes[kVersionOffset]) + " is not a table version";
    return false;
  }
  uint16_t header_length = LoadLe16(bytes.data() + kHeaderLengthOffset);
  if (header_length < kHeaderSize) {
    *why = "header length " + std::to_string(header_length) + ", at least 32 expected";
    return false;
  }
  TableHeader h;
  h.version = info->version;
  h.header_length = header_length;
  h.encrypted = info->encrypted;
  h.extended = info->extended;
  h.memo_kind = info->memo;
  if (h.extended && !(bytes[kTableFlagsOffset] & kTableFlagFpt)) h.memo_kind = MemoKind::kNone;
  *out = h;
  return true;
}

size_t DescriptorSlotCount(uint16_t header_length) {
  if (header_length < kDescriptorOffset) return 0;
  return static_cast<uint16_t>((header_length - kDescriptorOffset) / kDescriptorSize);
}

bool DecodeDescriptors(const TableHeader& header, std::span<const uint8_t> slots,
                       std::vector<Field>* fields, uint32_t* record_length, std::string* why) {
  fields->clear();
  uint32_t length = 1;
  for (size_t at = 0; at + kDescriptorSize <= slots.size(); at += kDescriptorSize) {
    const uint8_t* slot = slots.data() + at;
    if (slot[0] == kDescriptorEnd) break;
    size_t number = at / kDescriptorSize + 1;
    Field f;
    f.name = DecodeName(slot);
    f.type = static_cast<char>(slot[kTypeOffset]);
    if (f.name.empty()) {
      *why = "field " + std::to_string(number) + ": empty name";
      return false;
    }
    if (f.type == '0' && std::memcmp(slot, "_NullFlags", 10) != 0) {
      *why = "field " + std::to_string(number) + ": type 0 under the name " + f.name;
      return false;
    }
    f.length = TakenLength(f.type, slot[kLengthOffset], slot[kDecimalsOffset], header.memo_kind);
    if (f.length < 0) {
      *why = "field " + f.name + ": type '" + std::string(1, f.type) + "' with length " +
             std::to_string(slot[kLengthOffset]) + " is not accepted";
      return false;
    }
    f.decimals = TakesDecimals(f.type) ? slot[kDecimalsOffset] : 0;
    f.flags = header.extended ? slot[kFieldFlagsOffset] : 0;
    f.offset = static_cast<int>(length);
    length += static_cast<uint32_t>(f.length);
    if (length > kMaxRecordLength) {
      *why = "fields add up to more than 65,534 bytes at field " + f.name;
      return false;
    }
    fields->push_back(std::move(f));
  }
  *record_length = length;
  return true;
}

bool FieldNeedsMemo(const TableHeader& header, const Field& field) {
  switch (field.type) {
    case 'M':
    case 'P':
    case 'W':
    case 'G':
      return true;
    case 'V':
      return !header.extended && field.length >= 6;
    default:
      return false;
  }
}

uint32_t RecordCountFromSize(uint64_t file_size, uint32_t header_length, uint32_t record_length) {
  if (record_length == 0 || file_size <= header_length) return 0;
  uint64_t count = (file_size - header_length) / record_length;
  // The empty record after the last is record count + 1: keep it in 32 bits.
  return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX - 1));
}

std::vector<uint8_t> BlankRecord(const std::vector<Field>& fields, uint32_t record_length) {
  std::vector<uint8_t> record(record_length, 0);
  record[0] = ' ';
  for (const Field& f : fields) {
    bool blanks = false;
    switch (f.type) {
      case 'C':
      case 'L':
      case 'N':
      case 'F':
        blanks = true;
        break;
      case 'D':
        blanks = f.length == 8;
        break;
      case 'M':
      case 'P':
      case 'W':
      case 'G':
        blanks = f.length == 10;
        break;
      default:
        break;
    }
    if (blanks) std::fill_n(record.begin() + f.offset, f.length, ' ');
  }
  return record;
}

bool IsDeletedMark(uint8_t mark) { return mark == kDeletedMark || mark == kEncryptedDeletedMark; }

bool NormalizeDeletedMark(std::span<uint8_t> record) {
  if (record[0] == kEncryptedDeletedMark) record[0] = kDeletedMark;
  if (record[0] == kEncryptedLiveMark) record[0] = ' ';
  return record[0] == kDeletedMark;
}

Decoded DecodeField(const TableHeader& header, const Field& field, std::span<const uint8_t> record,
                    Value* out) {
  std::span<const uint8_t> bytes =
      record.subspan(static_cast<size_t>(field.offset), static_cast<size_t>(field.length));
  const int width = field.length;
  switch (field.type) {
    case 'C':
      *out = Value::String(Text(bytes));
      return Decoded::kValue;
    case 'L': {
      uint8_t c = bytes.empty() ? ' ' : bytes[0];
      *out = Value::Logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
      return Decoded::kValue;
    }
    case 'N':
    case 'F':
      *out = DecodeNumeric(bytes, width, field.decimals);
      return Decoded::kValue;
    case 'D':
      if (field.length == 8) {
        *out = DecodeDate8(bytes);
      } else if (field.length == 3) {  // year - 1900, month, day
        bool zero = bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0;
        *out = Value::FromDate(zero ? run::Date{}
                                    : run::DateFromYmd(1900 + bytes[0], bytes[1], bytes[2]));
      } else {  // a day number
        *out = Value::FromDate(run::Date{static_cast<int64_t>(LoadLe32(bytes.data()))});
      }
      return Decoded::kValue;
    case 'M':
    case 'P':
    case 'W':
    case 'G':
      return Decoded::kMemo;
    case 'Q':
      return Decoded::kDataTypeError;
    case 'V':
      if (header.extended) return Decoded::kDataTypeError;
      *out = Value();  // the variant kind is not read
      return Decoded::kValue;
    case 'I':
    case '2':
    case '4':
    case '+':
      *out = ScaledInteger(LoadSignedLe(bytes), field.length == 8 ? 20 : 10, field.decimals);
      return Decoded::kValue;
    case 'Y':
      // Currency of 8 bytes is a whole number of ten-thousandths.
      *out = field.length == 8 ? ScaledInteger(LoadSignedLe(bytes), 20, 4)
                               : ScaledInteger(LoadSignedLe(bytes), 10, field.decimals);
      return Decoded::kValue;
    case 'B':
    case '8': {
      uint64_t bits = LoadLe64(bytes.data());
      double d;
      std::memcpy(&d, &bits, sizeof d);
      *out = Value::Real(d, 20, field.decimals);
      return Decoded::kValue;
    }
    case 'T':
    case '@':
      if (field.length == 4) {  // time of day in milliseconds
        *out = Value::Integer(LoadLe32(bytes.data()));
      } else {  // day number and milliseconds: the day is read
        *out = Value::FromDate(run::Date{static_cast<int64_t>(LoadLe32(bytes.data()))});
      }
      return Decoded::kValue;
    case '=':
    case '^':
      *out = Value::Integer(LoadSignedLe(bytes), 20);
      return Decoded::kValue;
    default:  // "0", the null flags
      *out = Value::String(Text(bytes));
      return Decoded::kValue;
  }
}

Status TableFile::OpenData(const ResolvedName& name, run::Access access, run::Share share) {
  Close();
  name_ = name;
  access_ = access;
  share_ = share;
  int code = OpenCode(fs_.Open(name.os_path, access, share, &data_));
  if (code != run::kOsOk) {
    data_.reset();
    return Status::Fail(Failure::kOpenData, code, name.name);
  }
  if (!data_->regular()) {
    // A FIFO, a socket or a device: its header cannot be read, as a read of
    // it fails (device not functioning).
    data_.reset();
    return Status::Fail(Failure::kCorruptHeader, kNotAFileCode, name.name, "not a regular file");
  }
  return Status::Ok();
}

Status TableFile::ReadHeader() {
  uint8_t bytes[kHeaderSize];
  run::IoResult r = data_->ReadAt(0, bytes);
  std::string why;
  if (r.os_code != 0) why = "header read failed";
  if (r.os_code != 0 || !DecodeHeader(std::span<const uint8_t>(bytes, r.bytes), &header_, &why))
    return Status::Fail(Failure::kCorruptHeader, r.os_code, name_.name, why);
  return Status::Ok();
}

Status TableFile::ReadDescriptors() {
  fields_.clear();
  record_length_ = 1;
  size_t slots = DescriptorSlotCount(header_.header_length);
  if (slots == 0) return Status::Ok();
  std::vector<uint8_t> block(slots * kDescriptorSize);
  run::IoResult r = data_->ReadAt(kDescriptorOffset, block);
  if (!r.ok(block.size()))
    return Status::Fail(Failure::kShortDescriptors, 0, name_.name,
                        "descriptor block of " + std::to_string(r.bytes) + " bytes, " +
                            std::to_string(block.size()) + " expected");
  std::string why;
  if (!DecodeDescriptors(header_, block, &fields_, &record_length_, &why)) {
    fields_.clear();
    record_length_ = 1;
    return Status::Fail(Failure::kBadDescriptor, 0, name_.name, why);
  }
  return Status::Ok();
}

bool TableFile::needs_memo() const {
  if (header_.memo_kind != MemoKind::kNone) return true;
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return FieldNeedsMemo(header_, f); });
}

namespace {
// The position of the extension's "." in the last part of a name, or npos.
size_t ExtensionAt(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("\\/");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string::npos;
  return dot;
}
}  // namespace

Status TableFile::CheckMemoKind() const {
  if (header_.memo_kind != MemoKind::kNone || !needs_memo()) return Status::Ok();
  std::string base = name_.name.substr(0, ExtensionAt(name_.name));
  return Status::Fail(Failure::kNoMemoKind, 0, base, "a field needs a memo file");
}

std::string TableFile::MemoFileName(const std::string& mfileext) const {
  std::string ext;
  switch (header_.memo_kind) {
    case MemoKind::kDbt:
      ext = ".dbt";
      break;
    case MemoKind::kSmt:
      ext = ".smt";
      break;
    case MemoKind::kFpt:
      ext = mfileext.empty() ? ".fpt" : (mfileext[0] == '.' ? mfileext : "." + mfileext);
      break;
    case MemoKind::kNone:
      break;
  }
  return name_.name.substr(0, ExtensionAt(name_.name)) + ext;
}

Status TableFile::OpenMemo(const ResolvedName& name) {
  memo_.reset();
  std::unique_ptr<run::File> file;
  int code = OpenCode(fs_.Open(name.os_path, access_, share_, &file));
  if (code != run::kOsOk) return Status::Fail(Failure::kOpenMemo, code, name.name);
  if (!file->regular())
    return Status::Fail(Failure::kRead, kNotAFileCode, name.name, "memo file not a regular file");
  return MemoFile::Open(header_.memo_kind, std::move(file), name.name, &memo_);
}

Status TableFile::ComputeRecordCount() {
  int code = 0;
  uint64_t size = data_->Size(&code);
  if (code != 0) return ReadError(code, "the data file's size cannot be read");
  record_count_ = RecordCountFromSize(size, header_.header_length, record_length_);
  // The mapping covers the file as it is now; records past its end (the file
  // grew meanwhile) and any failure to map are read with ReadAt.
  map_ = {};
  if (share_ == run::Share::kExclusive && record_count_ > 0) map_ = data_->MapReadOnly();
  return Status::Ok();
}

void TableFile::Close() {
  map_ = {};  // the file's mapping goes with the file
  memo_.reset();
  data_.reset();
  block_.clear();
  block_count_ = 0;
  last_read_ = 0;
  record_count_ = 0;
}

Status TableFile::ReadError(int os_code, std::string detail) const {
  return Status::Fail(Failure::kRead, os_code, name_.name, std::move(detail));
}

namespace {

// The copy of CopyFromMap, run under the guard. The last byte is looked at
// in the mapping, not in the copy just written, where the read would wait
// for the copy's stores.
struct MapCopyJob {
  uint8_t* dst;
  const uint8_t* src;
  size_t n;
  bool last_byte_set = false;
};

void CopyMapped(void* arg) {
  auto* job = static_cast<MapCopyJob*>(arg);
  std::memcpy(job->dst, job->src, job->n);
  job->last_byte_set = job->src[job->n - 1] != 0;
}

}  // namespace

bool TableFile::CopyFromMap(uint64_t offset, std::span<uint8_t> out) {
  if (map_.empty() || out.empty() || offset > map_.size() || map_.size() - offset < out.size())
    return false;
  MapCopyJob job{out.data(), map_.data() + offset, out.size()};
  if (!run::GuardedRun(CopyMapped, &job)) {
    map_ = {};  // the file lost mapped pages: ReadAt from now on
    return false;
  }
  // Past the end of a file that was cut, the rest of its last page reads as
  // zero bytes where ReadAt would stop short. A cut takes the end of the range
  // first, so a last byte that is not zero was in the file.
  return job.last_byte_set;
}

bool TableFile::ReadRecordMapped(uint32_t n, std::vector<uint8_t>* out) {
  if (map_.empty()) return false;
  out->resize(record_length_);
  if (!CopyFromMap(header_.header_length + uint64_t{n - 1} * record_length_, *out)) return false;
  last_read_ = n;
  NormalizeDeletedMark(*out);
  return true;
}

Status TableFile::ReadRecord(uint32_t n, std::vector<uint8_t>* out) {
  if (ReadRecordMapped(n, out)) return Status::Ok();
  const uint64_t offset = header_.header_length + uint64_t{n - 1} * record_length_;
  out->resize(record_length_);
  const bool sequential = n == last_read_ + 1;
  last_read_ = n;
  if (share_ == run::Share::kExclusive) {
    if (n >= block_first_ && n - block_first_ < block_count_) {
      auto from =
          block_.begin() + static_cast<std::ptrdiff_t>(uint64_t{n - block_first_} * record_length_);
      std::copy_n(from, record_length_, out->begin());
      NormalizeDeletedMark(*out);
      return Status::Ok();
    }
    uint32_t ahead = std::min<uint32_t>(static_cast<uint32_t>(kReadAheadBytes / record_length_),
                                        record_count_ - n + 1);
    if (sequential && ahead > 1) {
      block_.resize(size_t{ahead} * record_length_);
      run::IoResult r = data_->ReadAt(offset, block_);
      block_first_ = n;
      block_count_ = static_cast<uint32_t>(r.bytes / record_length_);
      if (r.os_code != 0 || block_count_ == 0) {
        block_count_ = 0;
        return ReadError(r.os_code, "record " + std::to_string(n) + " cannot be read in full");
      }
      std::copy_n(block_.begin(), record_length_, out->begin());
      NormalizeDeletedMark(*out);
      return Status::Ok();
    }
  }
  run::IoResult r = data_->ReadAt(offset, *out);
  if (!r.ok(record_length_))
    return ReadError(r.os_code, "record " + std::to_string(n) + " cannot be read in full");
  NormalizeDeletedMark(*out);
  return Status::Ok();
}

Status TableFile::FieldValue(const Field& field, std::span<const uint8_t> record, Value* out) {
  switch (DecodeField(header_, field, record, out)) {
    case Decoded::kValue:
      return Status::Ok();
    case Decoded::kDataTypeError: {
      Status s =
          Status::Fail(Failure::kDataType, 0, {}, "field type " + std::string(1, field.type));
      s.operation = field.name;
      return s;
    }
    case Decoded::kMemo:
      break;
  }
  std::string text;
  if (memo_ != nullptr) {
    std::span<const uint8_t> bytes =
        record.subspan(static_cast<size_t>(field.offset), static_cast<size_t>(field.length));
    Status s = memo_->Read(bytes, &text);
    if (!s.ok()) return s;
  }
  *out = Value::Memo(std::move(text));
  return Status::Ok();
}

uint32_t TableFile::PeekRecords(uint32_t first, std::span<uint8_t> out) {
  if (data_ == nullptr || out.empty()) return 0;
  const uint64_t offset = header_.header_length + uint64_t{first - 1} * record_length_;
  if (CopyFromMap(offset, out)) return static_cast<uint32_t>(out.size() / record_length_);
  run::IoResult r = data_->ReadAt(offset, out);
  return static_cast<uint32_t>(std::min(r.bytes, out.size()) / record_length_);
}

namespace {

// The work of PeekFieldMapped, run under the guard: it creates nothing and
// writes only through the job.
struct FieldPeekJob {
  const uint8_t* records;  // the first record, in the mapping
  size_t record_length;
  uint32_t available;  // records from the first on that may be looked at
  TableFile::FieldSlice slice;
  bool hide_deleted;
  size_t max;
  uint8_t* dst;
  size_t given = 0;
  bool last_byte_set = false;  // the last byte looked at is not zero
};

void PeekFields(void* arg) {
  auto* job = static_cast<FieldPeekJob*>(arg);
  const TableFile::FieldSlice& slice = job->slice;
  uint32_t looked = 0;
  for (; looked < job->available && job->given < job->max; ++looked) {
    const uint8_t* record = job->records + size_t{looked} * job->record_length;
    // The current record is read whatever its mark; the skips pass over.
    if (job->hide_deleted && looked != 0 && IsDeletedMark(record[0])) continue;
    uint8_t* to = job->dst + job->given * slice.width;
    std::memcpy(to, record + slice.offset, slice.kept);
    std::memset(to + slice.kept, ' ', slice.width - slice.kept);
    ++job->given;
  }
  job->last_byte_set = looked == 0 || job->records[size_t{looked} * job->record_length - 1] != 0;
}

}  // namespace

std::optional<size_t> TableFile::PeekFieldMapped(uint32_t first, uint32_t last,
                                                 const FieldSlice& slice, bool hide_deleted,
                                                 size_t max, uint8_t* dst) {
  const uint64_t offset = header_.header_length + uint64_t{first - 1} * record_length_;
  const uint64_t bytes = uint64_t{last - first + 1} * record_length_;
  if (map_.empty() || offset > map_.size() || map_.size() - offset < bytes) return std::nullopt;
  FieldPeekJob job{map_.data() + offset, record_length_, last - first + 1, slice, hide_deleted,
                   max, dst};
  if (!run::GuardedRun(PeekFields, &job)) {
    map_ = {};  // the file lost mapped pages: ReadAt from now on
    return std::nullopt;
  }
  // As for CopyFromMap: a zero last byte may lie past the end of a cut file.
  if (!job.last_byte_set) return std::nullopt;
  return job.given;
}

run::IoResult TableFile::ReadRaw(uint64_t offset, std::span<uint8_t> out) {
  if (CopyFromMap(offset, out)) return run::IoResult{run::kOsOk, out.size()};
  return data_->ReadAt(offset, out);
}

}  // namespace platform::tables
