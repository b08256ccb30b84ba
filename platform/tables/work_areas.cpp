// Work areas: the slots that hold open tables, selecting them, opening a table
// into one, moving through it and reading its fields. Failures of the table
// files come back from table_file.cpp as a Status and are raised here, in one
// loop per step that can be repeated.
#include <algorithm>
#include <array>
#include <cassert>
#include <map>

#include "platform/tables/file_names.h"
#include "platform/tables/status.h"
#include "platform/tables/table_file.h"
#include "platform/tables/tables.h"

namespace platform::tables {

namespace {

using errors::Action;
using errors::ErrorSpec;

constexpr const char* kDriver = "DBFNTX";
// The registered drivers; every one of them reads tables the same way here.
constexpr const char* kDrivers[] = {"DBF", "DBFFPT", "DBFBLOB", "DBFNTX"};
constexpr size_t kMaxAliasLength = 32;
constexpr size_t kNameKeyLength = 63;

// Names compare upper-cased (a to z), by their first 63 characters up to the
// first blank or tab.
std::string NameKey(std::string_view name) {
  size_t end = std::min(name.find_first_of(" \t"), name.size());
  return run::UpperAscii(name.substr(0, std::min(end, kNameKeyLength)));
}

// Whether `name` compares equal to `key`, a name as NameKey gives it; the
// same answer as NameKey(name) == key without building the key, as every
// field read by name asks it.
bool MatchesKey(std::string_view name, std::string_view key) {
  const size_t counted = std::min(name.size(), kNameKeyLength);
  if (counted < key.size()) return false;
  // A key holds no blank or tab, so a name that ends early differs here.
  for (size_t n = 0; n < key.size(); ++n) {
    char c = name[n];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != key[n]) return false;
  }
  return counted == key.size() || name[key.size()] == ' ' || name[key.size()] == '\t';
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A letter or "_", then letters, digits and "_", then blanks only.
bool IsIdentifier(const std::string& alias) {
  if (alias.empty() || !(IsLetter(alias[0]) || alias[0] == '_')) return false;
  size_t i = 1;
  while (i < alias.size() && (IsLetter(alias[i]) || IsDigit(alias[i]) || alias[i] == '_')) ++i;
  while (i < alias.size() && alias[i] == ' ') ++i;
  return i == alias.size();
}

// "A" to "K" and "M", in either case, alone or followed by a blank.
bool IsReservedAlias(const std::string& alias) {
  if (alias.empty() || (alias.size() > 1 && alias[1] != ' ')) return false;
  char c = static_cast<char>(alias[0] >= 'a' && alias[0] <= 'z' ? alias[0] - 'a' + 'A' : alias[0]);
  return (c >= 'A' && c <= 'K') || c == 'M';
}

std::string StoredAlias(std::string alias) {
  while (!alias.empty() && alias.back() == ' ') alias.pop_back();
  alias = run::UpperAscii(alias);
  if (alias.size() > kMaxAliasLength) alias.resize(kMaxAliasLength);
  return alias;
}

bool HasExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("\\/");
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

std::string BaseName(const std::string& name) {
  size_t sep = name.find_last_of("\\/");
  std::string file = sep == std::string::npos ? name : name.substr(sep + 1);
  size_t dot = file.find_last_of('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

ErrorSpec Spec(const char* subsystem, int gencode, int subcode, std::string operation, int flags) {
  ErrorSpec details;
  details.subsystem = subsystem;
  details.gencode = gencode;
  details.subcode = subcode;
  details.operation = std::move(operation);
  details.flags = flags;
  return details;
}

// One failing step that may be repeated: the record is made at the first
// failure and launched again after each Retry, so that TRIES counts them.
class Retrier {
 public:
  explicit Retrier(errors::ErrorSystem& errors) : errors_(errors) {}
  Action Raise(const ErrorSpec& details) {
    if (record_ == nullptr) record_ = errors_.MakeRecord(details);
    return errors_.Launch(record_);
  }

 private:
  errors::ErrorSystem& errors_;
  std::shared_ptr<errors::ErrorRecord> record_;
};

// Restores the current work area number whatever happens in between.
class CurrentAreaGuard {
 public:
  explicit CurrentAreaGuard(int& current) : current_(current), saved_(current) {}
  ~CurrentAreaGuard() { current_ = saved_; }
  CurrentAreaGuard(const CurrentAreaGuard&) = delete;
  CurrentAreaGuard& operator=(const CurrentAreaGuard&) = delete;

 private:
  int& current_;
  int saved_;
};

// A work area that holds an open table.
class TableArea final : public WorkArea {
 public:
  TableArea(int number, std::string alias, std::string driver, std::unique_ptr<TableFile> table,
            settings::Settings& settings, errors::ErrorSystem& errors)
      : number_(number),
        alias_(std::move(alias)),
        driver_(std::move(driver)),
        table_(std::move(table)),
        settings_(settings),
        errors_(errors),
        blank_(BlankRecord(table_->fields(), table_->record_length())),
        alias_key_(NameKey(alias_)) {
    for (const Field& f : table_->fields()) field_keys_.push_back(NameKey(f.name));
    GoTo(0);
  }
  ~TableArea() override { Close(); }

  // Closing: the data file and the memo file, then the index files.
  void Close() {
    table_->Close();
    CloseIndexes();
  }

  int number() const override { return number_; }
  const std::string& alias() const override { return alias_; }
  const std::string& file_name() const override { return table_->file_name(); }
  bool shared() const override { return table_->shared(); }
  bool read_only() const override { return table_->read_only(); }
  uint32_t header_length() const override { return table_->header_length(); }
  uint32_t record_length() const override { return table_->record_length(); }
  uint32_t record_count() const override { return table_->record_count(); }
  const std::vector<Field>& fields() const override { return table_->fields(); }

  const Field* FindField(std::string_view name) const override {
    for (size_t i = 0; i < field_keys_.size(); ++i)
      if (MatchesKey(name, field_keys_[i])) return &table_->fields()[i];
    return nullptr;
  }
  const std::string& alias_key() const { return alias_key_; }

  run::IoResult ReadRaw(uint64_t offset, std::span<uint8_t> out) override {
    return table_->ReadRaw(offset, out);
  }

  uint32_t recno() const override { return recno_; }
  bool bof() const override { return bof_; }
  bool eof() const override { return eof_; }
  bool found() const override { return found_; }
  void set_found(bool f) override { found_ = f; }
  void set_bof(bool f) override { bof_ = f; }
  void set_eof(bool f) override { eof_ = f; }

  void GoTo(uint32_t n) override {
    found_ = false;
    if (n >= 1 && n <= record_count()) {
      recno_ = n;
      bof_ = eof_ = false;
      buffer_read_ = false;
      return;
    }
    recno_ = record_count() + 1;
    bof_ = eof_ = true;
    buffer_ = blank_;
    buffer_read_ = true;
    deleted_ = false;
  }

  void SetRecordBuffer(std::span<const uint8_t> bytes) override {
    assert(bytes.size() == record_length());
    buffer_.assign(record_length(), ' ');
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), buffer_.size()), buffer_.begin());
    deleted_ = NormalizeDeletedMark(buffer_);
    buffer_read_ = true;
  }

  std::optional<bool> Deleted() override {
    if (!EnsureRecord()) return std::nullopt;
    return deleted_;
  }

  bool SkipHidden(int direction) override {
    if (!settings_.Logical(settings::kDeleted)) return true;  // and no filter is ever set
    return PassOverDeleted(direction);
  }
  // SkipHidden with DELETED on, for a caller that has just asked the setting.
  bool PassOverDeleted(int direction) {
    if (!PassOver(direction)) return false;
    if (direction < 0 && bof_) {
      // A backward pass that ran into the beginning ends at the top.
      GoTo(1);
      if (!PassOver(+1)) return false;
      bof_ = true;
    }
    return true;
  }

  std::optional<Value> FieldValue(const Field& field) override {
    if (static_cast<uint64_t>(field.offset) + static_cast<uint64_t>(field.length) > record_length())
      return std::nullopt;
    if (!EnsureRecord()) return std::nullopt;
    Value v;
    Status s = table_->FieldValue(field, buffer_, &v);
    if (!s.ok()) {
      Raise(s);
      return std::nullopt;
    }
    return v;
  }

  // FieldValue into *into; a character field is read without a value made
  // for it. False when the read failed or the field lies outside the record.
  bool FieldInto(const Field& field, Value* into) {
    if (field.type != 'C' ||
        static_cast<uint64_t>(field.offset) + static_cast<uint64_t>(field.length) > record_length()) {
      std::optional<Value> v = FieldValue(field);
      if (!v) return false;
      *into = std::move(*v);
      return true;
    }
    if (!EnsureRecord()) return false;
    into->AssignString(std::string_view(reinterpret_cast<const char*>(buffer_.data()) + field.offset,
                                        static_cast<size_t>(field.length)));
    return true;
  }

  size_t PeekField(const Field& field, size_t max, size_t width,
                   std::vector<uint8_t>* out) override {
    const uint32_t count = record_count();
    if (field.type != 'C' || recno_ < 1 || recno_ > count || max == 0) return 0;
    const size_t rl = record_length();
    const size_t offset = static_cast<size_t>(field.offset);
    const size_t length = static_cast<size_t>(field.length);
    if (offset + length > rl) return 0;
    const size_t kept = std::min(length, width);
    const bool hide = settings_.Logical(settings::kDeleted);
    const size_t room = std::min<size_t>(max, count - recno_ + 1);
    const size_t start = out->size();
    out->resize(start + room * width);
    if (std::optional<size_t> given = table_->PeekFieldMapped(
            recno_, count, TableFile::FieldSlice{offset, kept, width}, hide, room,
            out->data() + start)) {
      out->resize(start + *given * width);
      return *given;
    }
    out->resize(start);
    const uint32_t per_block =
        static_cast<uint32_t>(std::max<size_t>(1, TableFile::kReadAheadBytes / rl));
    size_t given = 0;
    for (uint32_t first = recno_; first <= count && given < max;) {
      const uint32_t want = std::min(per_block, count - first + 1);
      peek_block_.resize(size_t{want} * rl);
      const uint32_t got = table_->PeekRecords(first, peek_block_);
      for (uint32_t j = 0; j < got && given < max; ++j) {
        const uint8_t* record = peek_block_.data() + size_t{j} * rl;
        // The current record is read whatever its mark; the skips pass over.
        if (hide && IsDeletedMark(record[0]) && first + j != recno_) continue;
        out->insert(out->end(), record + offset, record + offset + kept);
        out->resize(out->size() + (width - kept), ' ');
        ++given;
      }
      if (got < want) break;
      first += want;
    }
    return given;
  }

  void AttachIndex(std::unique_ptr<IndexFile> file) override {
    for (Order* o : file->orders()) orders_.push_back(o);
    indexes_.push_back(std::move(file));
  }
  void CloseIndexes() override {
    orders_.clear();
    indexes_.clear();
    order_number_ = 0;
  }
  std::vector<Order*> orders() override { return orders_; }
  size_t order_count() override { return orders_.size(); }
  Order* order_at(int n) override {
    return n >= 1 && n <= static_cast<int>(orders_.size()) ? orders_[static_cast<size_t>(n - 1)]
                                                           : nullptr;
  }
  int order_number() const override { return order_number_; }
  void set_order_number(int n) override { order_number_ = n; }

  // One raw step: from record r to r + direction; backwards from record 1 it
  // stays on record 1 with the beginning-of-file flag.
  void RawStep(int direction) {
    if (direction < 0 && recno_ <= 1) {
      GoTo(1);
      bof_ = true;
      return;
    }
    GoTo(direction < 0 ? recno_ - 1 : recno_ + 1);
  }

  bool GoTop() {
    GoTo(1);
    return SkipHidden(+1);
  }

 private:
  bool EnsureRecord() {
    if (buffer_read_) return true;
    Status s = table_->ReadRecord(recno_, &buffer_);
    if (!s.ok()) {
      Raise(s);
      return false;
    }
    deleted_ = buffer_[0] == kDeletedMark;
    buffer_read_ = true;
    return true;
  }

  // While on a record of the table, steps over records marked deleted.
  bool PassOver(int direction) {
    while (!bof_ && !eof_) {
      std::optional<bool> deleted = Deleted();
      if (!deleted) return false;
      if (!*deleted) break;
      RawStep(direction);
    }
    return true;
  }

  void Raise(const Status& s) { errors_.Raise(DriverErrorSpec(s, driver_)); }

  int number_;
  std::string alias_;
  std::string driver_;
  std::unique_ptr<TableFile> table_;
  settings::Settings& settings_;
  errors::ErrorSystem& errors_;
  std::vector<uint8_t> blank_;
  std::string alias_key_;                // the alias as names compare
  std::vector<std::string> field_keys_;  // the field names as names compare

  uint32_t recno_ = 0;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  std::vector<uint8_t> buffer_;
  bool buffer_read_ = false;
  std::vector<uint8_t> peek_block_;  // PeekField's block, kept between calls
  bool deleted_ = false;

  std::vector<std::unique_ptr<IndexFile>> indexes_;
  std::vector<Order*> orders_;  // of the files in indexes_, in order (asked at every seek)
  int order_number_ = 0;
};

}  // namespace

struct WorkAreas::Impl {
  Impl(run::Run& r, settings::Settings& s, errors::ErrorSystem& e, run::FileSystem& f)
      : run(r), settings(s), errors(e), fs(f) {}

  run::Run& run;
  settings::Settings& settings;
  errors::ErrorSystem& errors;
  run::FileSystem& fs;
  std::map<int, std::unique_ptr<TableArea>> slots;
  int current = 0;
  bool neterr = false;
  uint64_t version = 1;  // raised whenever slots gains or loses a table
  struct Selected {
    uint64_t version = 0;  // 0: nothing remembered
    std::string text;
    int64_t number = 0;
  };
  std::array<Selected, 2> selected;
  size_t selected_older = 0;  // the one the next text replaces

  TableArea* Area(int n) {
    auto it = slots.find(n);
    return it == slots.end() ? nullptr : it->second.get();
  }
  TableArea* Current() { return Area(current); }
  const TableArea* Current() const {
    auto it = slots.find(current);
    return it == slots.end() ? nullptr : it->second.get();
  }

  // The lowest empty slot becomes current; with every slot taken nothing changes.
  void SelectLowestFree() {
    int n = 1;
    for (const auto& [number, area] : slots) {
      if (number != n) break;
      ++n;
    }
    if (n <= kMaxArea) current = n;
  }

  // The work area that carries the alias, or 0.
  int FindAlias(std::string_view alias) const {
    for (const auto& [number, area] : slots)
      if (MatchesKey(alias, area->alias_key())) return number;
    return 0;
  }

  void Close(int n) {
    auto it = slots.find(n);
    if (it == slots.end()) return;
    it->second->Close();
    slots.erase(it);
    ++version;
  }

  // The work area that ALIAS->FIELD reads, or 0.
  int AliasedNumber(std::string_view alias) const {
    if (int number = FindAlias(alias); number != 0) return number;
    if (alias.size() == 1) {
      char c =
          static_cast<char>(alias[0] >= 'a' && alias[0] <= 'z' ? alias[0] - 'a' + 'A' : alias[0]);
      if (c >= 'A' && c <= 'K') return c - 'A' + 1;
      if (c == 'M') return kMemoArea;
    }
    return 0;
  }

  // The number of a text (DBSELECTAREA with a string), or nullopt when the
  // text names an alias that no open table carries.
  std::optional<int64_t> NumberOfText(const std::string& text) const {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && IsDigit(text[i])) {
      int64_t n = 0;
      for (; i < text.size() && IsDigit(text[i]); ++i)
        n = std::min<int64_t>(n * 10 + (text[i] - '0'), 1 << 20);
      return n;
    }
    bool one_letter = i < text.size() && (i + 1 == text.size() || text[i + 1] == ' ');
    if (one_letter) {
      char c = static_cast<char>(text[i] >= 'a' && text[i] <= 'z' ? text[i] - 'a' + 'A' : text[i]);
      if (c >= 'A' && c <= 'K') return c - 'A' + 1;
      if (c == 'M') return kMemoArea;
    }
    int n = FindAlias(std::string_view(text).substr(i));
    if (n == 0) return std::nullopt;
    return n;
  }

  // NumberOfText, remembered for the last two texts that named a work area:
  // a run that goes back and forth between two work areas names them again
  // and again, and what a text names changes only when a table is opened or
  // closed.
  std::optional<int64_t> SelectedNumberOfText(const std::string& text) {
    for (const Selected& s : selected)
      if (s.version == version && s.text == text) return s.number;
    std::optional<int64_t> n = NumberOfText(text);
    if (n) {
      Selected& s = selected[selected_older];
      selected_older = 1 - selected_older;
      s = Selected{version, text, *n};
    }
    return n;
  }

  void SelectNumber(int64_t n) {
    if (n < 1 || n > kMemoArea) {
      SelectLowestFree();
      return;
    }
    current = static_cast<int>(n);
    if (current == kMemoArea) SelectLowestFree();
  }

  bool UseArea(std::span<const Value> args);
};

WorkAreas::WorkAreas(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
                     run::FileSystem& fs)
    : impl_(std::make_unique<Impl>(run, settings, errors, fs)), fs_(fs) {}

WorkAreas::~WorkAreas() = default;

void WorkAreas::SelectArea(const Value& area) {
  run::FrameGuard frame(impl_->run.stack(), "DBSELECTAREA");
  if (!area.is_string()) {
    int64_t n = area.is_number() ? area.AsInteger() : 0;
    if (n >= 1 && n <= kMaxArea) {
      impl_->current = static_cast<int>(n);
    } else {
      impl_->SelectLowestFree();
    }
    return;
  }
  if (std::optional<int64_t> n = impl_->SelectedNumberOfText(area.string())) {
    impl_->SelectNumber(*n);
    return;
  }
  Retrier retry(impl_->errors);
  for (;;) {
    std::optional<int64_t> n = impl_->NumberOfText(area.string());
    if (n) {
      impl_->SelectNumber(*n);
      return;
    }
    if (retry.Raise(Spec("BASE", 15, 1002, area.string(), errors::kCanRetry)) != Action::kRetry)
      return;
  }
}

Value WorkAreas::UseArea(std::span<const Value> args) {
  run::FrameGuard frame(impl_->run.stack(), "DBUSEAREA");
  return Value::Logical(impl_->UseArea(args));
}

bool WorkAreas::Impl::UseArea(std::span<const Value> args) {
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Value(); };

  // 1. The target work area.
  Value new_area = arg(0);
  if ((new_area.is_logical() && new_area.logical()) || current == 0 || current == kMemoArea) {
    SelectLowestFree();
  } else {
    Close(current);
  }
  if (current == 0 || current == kMemoArea) return false;  // every slot is taken
  // 2.
  neterr = false;
  // 3. The driver.
  std::string driver = kDriver;
  if (Value d = arg(1); d.is_string() && !d.string().empty()) {
    driver = run::UpperAscii(d.string().substr(0, kMaxAliasLength));
    if (std::find(std::begin(kDrivers), std::end(kDrivers), driver) == std::end(kDrivers)) {
      errors.Raise(Spec("DBCMD", 1, 1015, "DBUSEAREA", 0));
      return false;
    }
  }
  // 4. The name.
  Value name = arg(2);
  if (!name.is_string()) {
    errors.Raise(Spec("DBCMD", 1, 1005, "DBUSEAREA", 0));
    return false;
  }
  // 5. The mode.
  Value shared_arg = arg(4);
  bool shared =
      shared_arg.is_logical() ? shared_arg.logical() : !settings.Logical(settings::kExclusive);
  if (settings.Number(settings::kAutoShare) == 2) shared = false;
  bool read_only = arg(5).is_logical() && arg(5).logical();
  const run::Access access = read_only ? run::Access::kReadOnly : run::Access::kReadWrite;
  const run::Share share = shared ? run::Share::kShared : run::Share::kExclusive;
  // 6. The file name and the alias.
  std::string file = name.string();
  if (!HasExtension(file) && settings.Logical(settings::kDefExtensions)) file += ".dbf";
  Value alias_arg = arg(3);
  std::string alias = alias_arg.is_string() ? alias_arg.string() : BaseName(name.string());
  if (!alias_arg.is_string()) alias = StoredAlias(alias);

  auto table = std::make_unique<TableFile>(fs);
  // 7. The data file; Retry opens again.
  Retrier open_retry(errors);
  for (;;) {
    ResolvedName resolved = ResolveFileName(file, NameRulesFrom(settings), fs);
    Status s = table->OpenData(resolved, access, share);
    if (s.ok()) break;
    if (open_retry.Raise(DriverErrorSpec(s, driver)) != Action::kRetry) return false;
  }
  // 8. The header and 9. the field descriptors; Retry reads again.
  for (Status (TableFile::*step)() : {&TableFile::ReadHeader, &TableFile::ReadDescriptors}) {
    Retrier retry(errors);
    for (;;) {
      Status s = (table.get()->*step)();
      if (s.ok()) break;
      if (retry.Raise(DriverErrorSpec(s, driver)) != Action::kRetry ||
          s.failure == Failure::kBadDescriptor) {
        table->Close();
        return false;
      }
    }
  }
  // 10. The memo file.
  if (table->needs_memo()) {
    if (Status s = table->CheckMemoKind(); !s.ok()) {
      errors.Raise(DriverErrorSpec(s, driver));
      table->Close();
      return false;
    }
    Retrier retry(errors);
    for (;;) {
      std::string memo_name = table->MemoFileName(settings.Text(settings::kMFileExt));
      Status s = table->OpenMemo(ResolveFileName(memo_name, NameRulesFrom(settings), fs));
      if (s.ok()) break;
      if (retry.Raise(DriverErrorSpec(s, driver)) != Action::kRetry ||
          s.failure != Failure::kOpenMemo) {
        table->Close();
        return false;
      }
    }
  }
  // 11. The alias, looked at only now that both files are open.
  if (!IsIdentifier(alias)) {
    errors.Raise(Spec("DBCMD", 17, 1010, alias, errors::kCanDefault));
    table->Close();
    return false;
  }
  if (IsReservedAlias(alias) || FindAlias(alias) != 0) {
    errors.Raise(Spec("DBCMD", 18, 1011, alias, errors::kCanDefault));
    table->Close();
    return false;
  }
  // 12. The record count.
  if (Status s = table->ComputeRecordCount(); !s.ok()) {
    errors.Raise(DriverErrorSpec(s, driver));
    table->Close();
    return false;
  }
  // 13. The top.
  int number = current;
  auto area = std::make_unique<TableArea>(number, StoredAlias(alias), driver, std::move(table),
                                          settings, errors);
  TableArea* opened = area.get();
  slots[number] = std::move(area);
  ++version;
  if (!opened->GoTop()) {
    Close(number);
    return false;
  }
  return true;
}

void WorkAreas::GoTop() {
  run::FrameGuard frame(impl_->run.stack(), "DBGOTOP");
  TableArea* area = impl_->Current();
  if (area == nullptr) {
    impl_->errors.Raise(Spec("DBCMD", 35, 2001, "DBGOTOP", errors::kCanDefault));
    return;
  }
  area->GoTop();
}

void WorkAreas::Skip(std::span<const Value> args) {
  run::FrameGuard frame(impl_->run.stack(), "DBSKIP");
  TableArea* area = impl_->Current();
  if (area == nullptr) {
    impl_->errors.Raise(Spec("DBCMD", 35, 2001, "DBSKIP", errors::kCanDefault));
    return;
  }
  int64_t n = !args.empty() && args[0].is_number() ? args[0].AsInteger() : 1;
  if (n == 0) {
    bool bof = area->bof(), eof = area->eof();
    area->GoTo(area->recno());
    area->set_bof(bof);
    area->set_eof(eof);
    return;
  }
  const int direction = n > 0 ? 1 : -1;
  if (impl_->settings.Logical(settings::kDeleted)) {
    for (int64_t i = 0; i < (n > 0 ? n : -n); ++i) {
      area->RawStep(direction);
      if (!area->PassOverDeleted(direction)) break;
      if (area->bof() || area->eof()) break;
    }
  } else {
    int64_t target = static_cast<int64_t>(area->recno()) + n;
    if (target < 1) {
      area->GoTo(1);
      area->set_bof(true);
    } else {
      area->GoTo(static_cast<uint32_t>(std::min<int64_t>(target, int64_t{UINT32_MAX})));
    }
  }
  if (direction > 0) area->set_bof(false);
  if (direction < 0) area->set_eof(false);
}

bool WorkAreas::Eof() const {
  const TableArea* area = impl_->Current();
  return area == nullptr || area->eof();
}

bool WorkAreas::Bof() const {
  const TableArea* area = impl_->Current();
  return area == nullptr || area->bof();
}

uint32_t WorkAreas::Recno() const {
  const TableArea* area = impl_->Current();
  return area == nullptr ? 0 : area->recno();
}

uint32_t WorkAreas::LastRec() const {
  const TableArea* area = impl_->Current();
  return area == nullptr ? 0 : area->record_count();
}

std::string WorkAreas::Alias(int area) const {
  int n = area == 0 ? impl_->current : area;
  auto it = impl_->slots.find(n);
  return it == impl_->slots.end() ? std::string() : it->second->alias();
}

bool WorkAreas::NetErr() const { return impl_->neterr; }
void WorkAreas::set_neterr(bool on) { impl_->neterr = on; }
int WorkAreas::current_number() const { return impl_->current; }
void WorkAreas::set_current_number(int n) { impl_->current = n; }
WorkArea* WorkAreas::current() { return impl_->Current(); }
WorkArea* WorkAreas::area(int number) { return impl_->Area(number); }
WorkArea* WorkAreas::AreaByAlias(std::string_view alias) {
  int n = impl_->FindAlias(alias);
  return n == 0 ? nullptr : impl_->Area(n);
}

Value WorkAreas::AliasedField(std::string_view alias, std::string_view field) {
  CurrentAreaGuard restore(impl_->current);
  int number = 0;
  Retrier alias_retry(impl_->errors);
  for (;;) {
    number = impl_->AliasedNumber(alias);
    if (number != 0) break;
    Action a = alias_retry.Raise(Spec("BASE", 15, 1002, std::string(alias), errors::kCanRetry));
    if (a != Action::kRetry) return Value();
  }
  impl_->current = number;
  Retrier field_retry(impl_->errors);
  for (;;) {
    TableArea* area = impl_->Area(number);
    const Field* f = area == nullptr ? nullptr : area->FindField(field);
    if (f != nullptr) return area->FieldValue(*f).value_or(Value());
    Action a = field_retry.Raise(Spec("BASE", 14, 1003, std::string(field), errors::kCanRetry));
    if (a != Action::kRetry) return Value();
  }
}

uint64_t WorkAreas::tables_version() const { return impl_->version; }

int WorkAreas::AliasedAreaNumber(std::string_view alias) const {
  return impl_->AliasedNumber(alias);
}

int WorkAreas::FieldIndex(int area, std::string_view name) const {
  auto it = impl_->slots.find(area);
  if (it == impl_->slots.end()) return -1;
  const Field* field = it->second->FindField(name);
  return field == nullptr ? -1 : static_cast<int>(field - it->second->fields().data());
}

Value WorkAreas::FieldAt(int area, int index) {
  CurrentAreaGuard restore(impl_->current);
  impl_->current = area;
  TableArea* table = impl_->Area(area);
  assert(table != nullptr && index >= 0 && static_cast<size_t>(index) < table->fields().size());
  return table->FieldValue(table->fields()[static_cast<size_t>(index)]).value_or(Value());
}

bool WorkAreas::FieldInto(int area, int index, Value* into) {
  CurrentAreaGuard restore(impl_->current);
  impl_->current = area;
  TableArea* table = impl_->Area(area);
  assert(table != nullptr && index >= 0 && static_cast<size_t>(index) < table->fields().size());
  return table->FieldInto(table->fields()[static_cast<size_t>(index)], into);
}

void WorkAreas::CloseAll() {
  while (!impl_->slots.empty()) impl_->Close(impl_->slots.begin()->first);
  impl_->current = 1;
}

ResolvedName WorkAreas::ResolveName(const std::string& name) const {
  return ResolveFileName(name, NameRulesFrom(impl_->settings), fs_);
}

}  // namespace platform::tables
