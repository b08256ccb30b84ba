#include "platform/index/operations.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "platform/index/found_rule.h"
#include "platform/index/tree_writer.h"

namespace platform::index {

namespace {

constexpr char kDbCmd[] = "DBCMD";
// The unrecoverable error when not even the smallest sort buffer can be had.
constexpr int kNoSortMemory = 9006;

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const Value& Arg(std::span<const Value> args, size_t i) {
  static const Value kNil;
  return i < args.size() ? args[i] : kNil;
}

std::string StringArg(std::span<const Value> args, size_t i) {
  const Value& v = Arg(args, i);
  return v.is_string() ? v.string() : std::string();
}

// The field that a key text names: leading blanks, tabs, CR and LF passed
// over, the rest upper-cased and its trailing blanks removed.
std::string KeyFieldName(const std::string& key_text) {
  size_t start = key_text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return TrimRight(run::UpperAscii(key_text.substr(start)));
}

struct SplitName {
  std::string directory;  // with its trailing separator
  std::string base;
  std::string extension;  // with its dot
};

SplitName Split(const std::string& name) {
  SplitName s;
  size_t sep = name.find_last_of("/\\:");
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  s.directory = name.substr(0, start);
  std::string rest = name.substr(start);
  size_t dot = rest.find_last_of('.');
  if (dot == std::string::npos) {
    s.base = rest;
  } else {
    s.base = rest.substr(0, dot);
    s.extension = rest.substr(dot);
  }
  return s;
}

std::string OrderNameOf(const std::string& text) {
  std::string name = TrimRight(run::UpperAscii(text));
  if (name.size() > kMaxOrderNameLength) name.resize(kMaxOrderNameLength);
  return name;
}

// Every seek asks this of its order: NtxOrder is final, so the type's identity
// answers it without the search through the class tree of a dynamic_cast.
NtxOrder* AsNtx(tables::Order* order) {
  return order != nullptr && typeid(*order) == typeid(NtxOrder) ? static_cast<NtxOrder*>(order)
                                                                : nullptr;
}

}  // namespace

std::string KeyBytesOf(const Value& v, char type, int length, int decimals) {
  const size_t l = static_cast<size_t>(length);
  std::string key;
  if (v.is_string()) {
    key = v.string();
  } else if (v.is_number()) {
    key = run::FormatNumber(v.number(), length, type == 'N' ? decimals : v.number().decimals);
    bool negative = key.find('-') != std::string::npos;
    for (char& c : key) {
      if (c == ' ' || c == '-') c = '0';
    }
    // Negative numbers sort first: each digit d becomes the character 44 - d.
    if (negative) {
      for (char& c : key) {
        if (c >= '0' && c <= '9') c = static_cast<char>(44 - (c - '0'));
      }
    }
  } else if (v.is_date()) {
    key = run::DateToDigits(v.date());
  } else if (v.is_logical()) {
    key = v.logical() ? "T" : "F";
  }
  key.resize(l, ' ');
  return key;
}

Operations::Operations(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
                       AreaSource& areas, Options options)
    : run_(run),
      settings_(settings),
      errors_(errors),
      areas_(areas),
      options_(std::move(options)) {}

errors::Action Operations::RaiseDriver(const Status& st, int flags) {
  errors::ErrorSpec details;
  details.subsystem = kDriverName;
  details.gencode = st.gencode;
  details.subcode = st.subcode;
  details.filename = st.filename;
  details.oscode = st.oscode;
  details.flags = flags;
  return errors_.Raise(details);
}

errors::Action Operations::RaiseCommand(int64_t gencode, int64_t subcode,
                                        const std::string& operation) {
  errors::ErrorSpec details;
  details.subsystem = kDbCmd;
  details.gencode = gencode;
  details.subcode = subcode;
  details.operation = operation;
  details.flags = gencode == kNotInUse ? errors::kCanDefault : 0;
  return errors_.Raise(details);
}

Value Operations::CreateIndex(std::span<const Value> args) {
  run::FrameGuard frame(run_.stack(), "DBCREATEINDEX", 0, "");
  run_.Steps(kCreateIndexStepsBefore);
  if (run_.stop_pending()) return Value();
  // ORDCREATE takes them as file name, order name, key text, key block, unique.
  Value passed[5] = {Arg(args, 0), Arg(args, 4), Arg(args, 1), Arg(args, 2), Arg(args, 3)};
  Value result = OrdCreate(passed);
  run_.Steps(kCreateIndexStepsAfter);
  return result;
}

Value Operations::OrdCreate(std::span<const Value> args) {
  run::FrameGuard frame(run_.stack(), "ORDCREATE", 0, "");
  report_ = BuildReport{};
  tables::WorkArea* area = areas_.current();
  if (area == nullptr) {
    RaiseCommand(kNotInUse, 2001, "ORDCREATE");
    return Value();
  }
  std::string file_arg = StringArg(args, 0);
  std::string order_arg = StringArg(args, 1);
  const Value& key_text = Arg(args, 2);
  if ((TrimRight(file_arg).empty() && TrimRight(order_arg).empty()) || !key_text.is_string()) {
    RaiseCommand(1, 1006, "ORDCREATE");
    return Value();
  }
  const Value& unique_arg = Arg(args, 4);
  bool unique =
      unique_arg.is_logical() ? unique_arg.logical() : settings_.Logical(settings::kUnique);
  if (TrimRight(file_arg).empty()) file_arg = order_arg;
  Build(*area, file_arg, order_arg, key_text.string(), Arg(args, 3), unique);
  return Value();
}

// One build of an index file: the steps of Operations::Build and what they
// hand on to one another.
class Operations::Builder {
 public:
  Builder(Operations& ops, tables::WorkArea& area, const std::string& key_text,
          const Value& key_block, bool unique)
      : ops_(ops),
        area_(area),
        key_text_(key_text),
        key_block_(key_block),
        unique_(unique),
        key_field_(area.FindField(KeyFieldName(key_text))) {}

  // Key type and width: the key block once, on the empty record after the
  // last. False when the build ends before any file is touched.
  bool ProbeKey();
  // Page references are 32-bit byte offsets: a tree that would not fit below
  // 4 GiB is refused before any file is touched, rather than written wrong.
  bool FitsInFourGibibytes();
  // The file and the order's names, an index file of that name open in the
  // work area closed, the file created (Retry repeats). False when it was not.
  bool CreateFile(const std::string& file_arg, const std::string& order_arg);
  // Every record's key into the sort, and the deleted marks on the way.
  // False when the build stopped while reading.
  bool ReadRecords();
  // The pages, bottom-up in one pass, then the right edge rebalanced and the
  // header written.
  void WritePages();
  // The new file becomes the work area's only index file, its order the
  // controlling order, and the work area goes to the top of the order.
  void Attach();
  // Stopped after reading: the header is written; the file is closed,
  // incomplete, with no order (`keep_open`: it stays open, incomplete, with
  // the work area to the end of the run).
  void StopEarly(bool keep_open);

 private:
  // A failure of the build is raised, unless a stop is pending already.
  void Fail(const Status& st);
  void WriteHeader();
  // Passes the key of each record of the block into the sort.
  bool AddBlock(uint32_t first, uint32_t count, const uint8_t* records, bool raw_keys,
                size_t field_offset, size_t field_size);

  Operations& ops_;
  tables::WorkArea& area_;
  const std::string& key_text_;
  const Value& key_block_;
  const bool unique_;
  const tables::Field* key_field_;
  char key_type_ = 'C';
  int width_ = 0, decimals_ = 0;
  KeyLayout layout_;
  tables::ResolvedName resolved_;
  OrderInfo info_;
  HeaderFields header_;
  std::unique_ptr<NtxIndexFile> index_file_;
  // After a failed write to the index file its header page is not written:
  // it stays zero, so that the file does not look complete to anyone.
  bool index_write_failed_ = false;
  // One block serves first the record reads and then the page writes.
  std::vector<uint8_t> block_ = std::vector<uint8_t>(kBlockSize);
  std::unique_ptr<KeySorter> sorter_;
  // STRICTREAD on: each record read through the work area, not in blocks.
  bool strict_ = false;
  // The deleted mark of every record read, for the seeks resolved ahead;
  // none when the records are not read in blocks.
  std::vector<uint64_t> marks_;
};

void Operations::Builder::Fail(const Status& st) {
  if (st.gencode == kWriteError && st.subcode == kSubWritePage) index_write_failed_ = true;
  // While a stop is pending the build raises nothing more.
  if (!st.ok() && !ops_.run_.stop_pending()) ops_.RaiseDriver(st);
}

void Operations::Builder::WriteHeader() {
  if (!index_write_failed_) Fail(index::WriteHeader(index_file_->file(), resolved_.name, header_));
}

bool Operations::Builder::ProbeKey() {
  const uint32_t noted = area_.recno();
  area_.GoTo(0);
  Value probe;
  if (key_block_.is_block()) {
    probe = key_block_.block()->Eval({});
  } else if (key_field_ != nullptr) {
    probe = area_.FieldValue(*key_field_).value_or(Value());
  }
  if (ops_.run_.stop_pending()) {
    area_.GoTo(noted);
    return false;
  }
  // A memo is a character value too: on the empty record it is empty, so a
  // memo key field ends in "Data width error".
  if (probe.is_string()) {
    width_ = static_cast<int>(std::min<size_t>(probe.string().size(), kMaxKeyLength));
  } else if (probe.is_number()) {
    key_type_ = 'N';
    width_ = std::min(probe.number().width, kMaxKeyLength);
    decimals_ = probe.number().decimals;
  } else if (probe.is_date()) {
    key_type_ = 'D';
    width_ = 8;
  } else if (probe.is_logical()) {
    key_type_ = 'L';
    width_ = 1;
  } else {
    area_.GoTo(noted);
    Fail(Status::Error(kDataTypeError, kSubKeyType, ""));
    return false;
  }
  if (width_ <= 0) {
    area_.GoTo(noted);
    Fail(Status::Error(kDataWidthError, kSubKeyType, ""));
    return false;
  }
  area_.GoTo(noted);
  layout_ = KeyLayout::ForKeyLength(width_);
  return true;
}

bool Operations::Builder::FitsInFourGibibytes() {
  if ((static_cast<uint64_t>(PageCountFor(area_.record_count(), layout_)) + 1) * kPageSize >
      (uint64_t{1} << 32)) {
    Fail(Status::Error(kLimitExceeded, kSubTooManyPages, ""));
    return false;
  }
  return true;
}

bool Operations::Builder::CreateFile(const std::string& file_arg, const std::string& order_arg) {
  // The file name, and the order's name from its base name.
  SplitName split = Split(file_arg);
  std::string name = file_arg;
  if (split.extension.empty() && ops_.settings_.Logical(settings::kDefExtensions)) name += ".ntx";
  const std::string order_name = OrderNameOf(TrimRight(order_arg).empty() ? split.base : order_arg);
  resolved_ = ops_.areas_.ResolveName(name);

  // An index file of that name open in this work area is closed first.
  for (tables::Order* o : area_.orders()) {
    NtxOrder* ntx = AsNtx(o);
    if (ntx != nullptr && run::EqualsIgnoreCaseAscii(ntx->info().file_name, resolved_.name)) {
      area_.CloseIndexes();
      break;
    }
  }

  // Create the file; Retry repeats, anything else ends the build.
  run::FileSystem& fs = ops_.areas_.file_system();
  std::unique_ptr<run::File> file;
  for (;;) {
    int code = fs.Create(resolved_.os_path,
                         area_.shared() ? run::Share::kShared : run::Share::kExclusive, &file);
    if (code == run::kOsOk && file) break;
    if (ops_.run_.stop_pending()) return false;
    Status st = Status::Error(kCreateError, kSubCreateIndex, resolved_.name, code);
    if (ops_.RaiseDriver(st, errors::kCanRetry | errors::kCanDefault) != errors::Action::kRetry) {
      return false;
    }
  }
  ops_.report_.created = true;
  if (int code = file->Truncate(kPageSize); code != run::kOsOk) {
    Fail(Status::Error(kWriteError, kSubWritePage, resolved_.name, code));
  }

  info_.name = order_name;
  info_.key_text = key_text_;
  info_.key_type = key_type_;
  info_.decimals = decimals_;
  info_.layout = layout_;
  info_.unique = unique_;
  info_.file_name = resolved_.name;
  index_file_ =
      std::make_unique<NtxIndexFile>(resolved_.name, std::move(file), info_, ops_.options_.seek);
  header_.layout = layout_;
  header_.key_text = key_text_;
  header_.unique = unique_;
  if (!TrimRight(order_arg).empty()) header_.order_name = order_name;
  return true;
}

bool Operations::Builder::ReadRecords() {
  const uint32_t n = area_.record_count();
  if (n == 0) return true;
  const uint32_t record_length = area_.record_length();
  run::Run& run = ops_.run_;
  sorter_ = std::make_unique<KeySorter>(ops_.areas_.file_system(), layout_, n, ops_.options_.sort);
  if (!sorter_->Init()) {
    ops_.errors_.Unrecoverable(kNoSortMemory, "Not enough memory for the index sort buffer");
  }
  ops_.report_.run_size = sorter_->run_size();
  strict_ = ops_.settings_.Logical(settings::kStrictRead);
  const bool strict = strict_;
  const bool raw_keys =
      key_field_ != nullptr && key_field_->type == 'C' && key_type_ == 'C' && !strict;
  size_t field_offset = 0, field_size = 0;
  if (raw_keys) {
    field_offset = std::min<size_t>(static_cast<size_t>(key_field_->offset), record_length);
    field_size =
        std::min<size_t>(static_cast<size_t>(key_field_->length), record_length - field_offset);
  }
  if (!strict) {
    // Only the seeks resolved ahead use them: without the memory, those
    // seeks read the records themselves.
    try {
      marks_.assign((static_cast<size_t>(n) + 63) / 64, 0);
    } catch (const std::bad_alloc&) {
      marks_ = {};
    }
  }
  const uint32_t per_block = std::max<uint32_t>(
      1, static_cast<uint32_t>(kBlockSize) / std::max<uint32_t>(record_length, 1));
  bool stopped = false;
  for (uint32_t first = 1; first <= n;) {
    const uint32_t count = std::min(per_block, n - first + 1);
    if (run.stop_pending()) {
      stopped = true;
      break;
    }
    if (!strict) {
      const size_t bytes = static_cast<size_t>(count) * record_length;
      run::IoResult r =
          area_.ReadRaw(area_.header_length() + static_cast<uint64_t>(first - 1) * record_length,
                        std::span<uint8_t>(block_.data(), bytes));
      if (!r.ok(bytes)) {
        Fail(Status::Error(kReadError, kSubReadPage, area_.file_name(), r.os_code));
        stopped = true;
        break;
      }
    }
    if (!AddBlock(first, count, block_.data(), raw_keys, field_offset, field_size)) {
      stopped = true;
      break;
    }
    first += count;
  }
  area_.GoTo(0);
  if (!stopped) {
    Status st = sorter_->Finish();
    if (!st.ok()) Fail(st);
  }
  ops_.report_.run_count = sorter_->run_count();
  ops_.report_.temp_path = sorter_->temp_path();
  return !stopped;
}

bool Operations::Builder::AddBlock(uint32_t first, uint32_t count, const uint8_t* records,
                                   bool raw_keys, size_t field_offset, size_t field_size) {
  run::Run& run = ops_.run_;
  const bool strict = strict_;
  const uint32_t record_length = area_.record_length();
  auto add = [&](const uint8_t* key, size_t size, uint32_t record) {
    Status st = sorter_->Add(key, size, record);
    if (!st.ok()) {
      Fail(st);
      return false;
    }
    return true;
  };
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t record = first + j;
    if (run.stop_pending()) return false;
    const uint8_t* bytes = records + static_cast<size_t>(j) * record_length;
    if (!marks_.empty() && tables::IsDeletedMark(bytes[0])) {
      marks_[(record - 1) / 64] |= uint64_t{1} << ((record - 1) % 64);
    }
    if (raw_keys) {
      if (!add(bytes + field_offset, field_size, record)) return false;
      continue;
    }
    // Keys that are not a character field's bytes: the record becomes
    // current and the field (or the key block) gives the value.
    area_.GoTo(record);
    if (!strict) area_.SetRecordBuffer(std::span<const uint8_t>(bytes, record_length));
    std::optional<Value> v;
    if (key_field_ != nullptr) {
      v = area_.FieldValue(*key_field_);
    } else if (key_block_.is_block()) {
      v = key_block_.block()->Eval({});
    }
    if (!v || run.stop_pending()) return false;
    std::string key = KeyBytesOf(*v, key_type_, width_, decimals_);
    if (!add(reinterpret_cast<const uint8_t*>(key.data()), key.size(), record)) return false;
  }
  return true;
}

void Operations::Builder::StopEarly(bool keep_open) {
  sorter_.reset();
  WriteHeader();
  if (keep_open) area_.AttachIndex(std::move(index_file_));
}

void Operations::Builder::WritePages() {
  TreeWriter writer(index_file_->file(), resolved_.name, layout_, block_,
                    [this](const Status& st) { Fail(st); });
  if (sorter_) {
    const uint8_t* last = nullptr;
    std::vector<uint8_t> previous(static_cast<size_t>(layout_.key_length));
    for (;;) {
      Status st;
      const uint8_t* rec = sorter_->Next(&st);
      if (rec == nullptr) {
        if (!st.ok()) Fail(st);
        break;
      }
      if (unique_) {
        // A unique order keeps the first of equal keys.
        if (last != nullptr && CompareKeys(previous.data(), rec, previous.size()) == 0) continue;
        std::memcpy(previous.data(), rec, previous.size());
        last = previous.data();
      }
      writer.Add(rec);
    }
  }
  writer.Finish();
  sorter_.reset();  // the temporary sort file goes as soon as the pages are filled
  info_.root_offset = writer.root_offset();
  header_.root_offset = writer.root_offset();
  ops_.report_.page_count = writer.page_count();
  if (writer.needs_rebalancing()) {
    ops_.report_.rebalanced = true;
    Fail(RebalanceRightEdge(index_file_->cache(), layout_, writer.root_offset()));
  }
  WriteHeader();
  index_file_->SetRootOffset(writer.root_offset());
  if (ops_.options_.seek.use_mapping) index_file_->cache().UseMapping();
}

void Operations::Builder::Attach() {
  NtxOrder& order = index_file_->order();
  if (!marks_.empty()) order.set_build_marks(std::move(marks_), area_.record_count());
  area_.CloseIndexes();
  area_.AttachIndex(std::move(index_file_));
  area_.set_order_number(1);
  ops_.report_.attached = true;
  bool has = false;
  Status st = order.GoFirst(&has);
  if (!st.ok()) {
    Fail(st);
    area_.GoTo(0);
    return;
  }
  if (!has) {
    area_.GoTo(0);
    return;
  }
  area_.GoTo(order.current_record());
  if (!ops_.settings_.Logical(settings::kDeleted)) return;
  for (;;) {
    std::optional<bool> deleted = area_.Deleted();
    if (!deleted || !*deleted) return;
    st = order.Step(&has);
    if (!st.ok()) {
      Fail(st);
      return;
    }
    if (!has) {
      area_.GoTo(0);
      return;
    }
    area_.GoTo(order.current_record());
  }
}

void Operations::Build(tables::WorkArea& area, const std::string& file_arg,
                       const std::string& order_arg, const std::string& key_text,
                       const Value& key_block, bool unique) {
  Builder build(*this, area, key_text, key_block, unique);
  if (!build.ProbeKey() || !build.FitsInFourGibibytes()) return;
  if (!build.CreateFile(file_arg, order_arg)) return;
  if (!build.ReadRecords()) {
    build.StopEarly(false);  // the file is closed, incomplete; no order
    return;
  }
  if (run_.stop_pending()) {
    build.StopEarly(true);  // stopped before the pages
    return;
  }
  build.WritePages();
  build.Attach();
}

Value Operations::OrdSetFocus(std::span<const Value> args) {
  Value result;
  Focus(args, &result);
  return result;
}

void Operations::Focus(std::span<const Value> args, Value* previous) {
  run::FrameGuard frame(run_.stack(), "ORDSETFOCUS", 0, "");
  tables::WorkArea* area = areas_.current();
  if (area == nullptr) {
    RaiseCommand(kNotInUse, 2001, "ORDSETFOCUS");
    return;
  }
  if (previous != nullptr) {
    tables::Order* before = area->controlling_order();
    *previous = Value::String(before != nullptr ? before->name() : std::string());
  }

  const Value& which = Arg(args, 0);
  if (!which.is_number() && !which.is_string()) return;
  const int orders = static_cast<int>(area->order_count());
  if (which.is_number() && !Arg(args, 1).is_string()) {
    // Every order counts: the number is the order's place, if there is one.
    const int64_t p = which.AsInteger();
    area->set_order_number(p >= 1 && p <= orders ? static_cast<int>(p) : 0);
    return;
  }
  // The orders that the choice counts: all of them, or those of the index
  // file named by the second argument (compared by base name, without case).
  // They are looked at in place, one by one, up to the one chosen.
  const Value& file_arg = Arg(args, 1);
  const std::string file = file_arg.is_string() ? TrimRight(file_arg.string()) : std::string();
  auto counts = [&](tables::Order* order) {
    if (file.empty()) return true;
    NtxOrder* ntx = AsNtx(order);
    return ntx != nullptr &&
           run::EqualsIgnoreCaseAscii(Split(ntx->info().file_name).base, Split(file).base);
  };
  const int64_t p = which.is_number() ? which.AsInteger() : 0;
  const std::string wanted = which.is_string() ? OrderNameOf(which.string()) : std::string();
  int chosen = 0;
  int64_t seen = 0;
  for (int i = 1; i <= orders && chosen == 0 && (which.is_string() || seen < p); ++i) {
    tables::Order* order = area->order_at(i);
    if (!counts(order)) continue;
    if (which.is_number() ? ++seen == p : run::EqualsIgnoreCaseAscii(order->name(), wanted))
      chosen = i;
  }
  area->set_order_number(chosen);
}

Value Operations::Seek(std::span<const Value> args) {
  return Seek(Arg(args, 0), Arg(args, 1), Arg(args, 2));
}

Value Operations::Seek(const Value& value, const Value& soft, const Value&) {
  run::FrameGuard frame(run_.stack(), "DBSEEK", 0, "");
  tables::WorkArea* area = areas_.current();
  if (area == nullptr) {
    RaiseCommand(kNotInUse, 2001, "DBSEEK");
    return Value();
  }
  if (value.is_nil()) {
    RaiseCommand(1, 1001, "DBSEEK");
    return Value();
  }
  bool soft_seek = soft.is_logical() ? soft.logical() : settings_.Logical(settings::kSoftSeek);
  // The third argument (the last of equal keys) is accepted; the first is sought.
  if (!DoSeek(*area, value, soft_seek)) return Value::Logical(false);
  return Value::Logical(area->found());
}

bool Operations::DoSeek(tables::WorkArea& area, const Value& value, bool soft) {
  NtxOrder* order = AsNtx(area.controlling_order());
  if (order == nullptr) {
    errors::ErrorSpec details;
    details.subsystem = kDriverName;
    details.gencode = kNotIndexed;
    details.subcode = kSubNotIndexed;
    details.flags = errors::kCanDefault;
    errors_.Raise(details);
    return false;
  }
  area.set_eof(false);
  MakeSearchKey(*order, value);
  const bool hide_deleted = settings_.Logical(settings::kDeleted);
  SeekOutcome ahead;
  if (!soft && TakeResolvedAhead(*order, area, hide_deleted, &ahead)) {
    order->SetResolved(search_);
    if (ahead.found) area.GoTo(ahead.record);
    Leave(area, ahead.found, false);
    return true;
  }
  return SeekOnItsOwn(*order, area, soft, hide_deleted);
}

void Operations::MakeSearchKey(const NtxOrder& order, const Value& value) {
  // L bytes, compared over the value's own length when that is shorter.
  const OrderInfo& info = order.info();
  const size_t l = static_cast<size_t>(info.layout.key_length);
  search_.bytes.resize(l);
  if (value.is_string()) {
    const std::string& s = value.string();
    search_.n = std::min(s.size(), l);
    std::memcpy(search_.bytes.data(), s.data(), search_.n);
    std::memset(search_.bytes.data() + search_.n, ' ', l - search_.n);
  } else {
    std::string key = KeyBytesOf(value, info.key_type, info.layout.key_length, info.decimals);
    std::memcpy(search_.bytes.data(), key.data(), l);
    search_.n = l;
  }
}

bool Operations::TakeResolvedAhead(NtxOrder& order, const tables::WorkArea& area,
                                   bool hide_deleted, SeekOutcome* outcome) {
  if (forecast_ == nullptr || forecast_off_) return false;
  SeekAhead& ahead = order.ahead();
  if (ahead.empty()) {
    if (ahead.Fill(*forecast_, area, hide_deleted, batch_) == 0) {
      forecast_off_ = true;  // the forecast has nothing (more) to say
      return false;
    }
    batch_ = std::min(batch_ * 4, options_.seek.largest_batch);
  }
  switch (ahead.TakeFront(area, hide_deleted, search_, outcome)) {
    case SeekAhead::Take::kResolved:
      ++ahead_counts_.resolved;
      return true;
    case SeekAhead::Take::kUnresolved:
      ++ahead_counts_.unresolved;
      return false;
    case SeekAhead::Take::kMismatch:
      ++ahead_counts_.dropped;
      forecast_off_ = true;
      return false;
  }
  return false;
}

bool Operations::SeekOnItsOwn(NtxOrder& order, tables::WorkArea& area, bool soft,
                              bool hide_deleted) {
  bool has = false;
  Status st = order.SeekFirstNotLower(search_, &has);
  if (!st.ok()) {
    RaiseDriver(st);
    return false;
  }
  if (!has || (!soft && !order.CurrentMatches(search_))) {
    Leave(area, false, false);  // soft or not: every key is lower, or none matches
    return true;
  }
  area.GoTo(order.current_record());
  if (hide_deleted) {
    for (;;) {
      std::optional<bool> deleted = area.Deleted();
      if (!deleted) return false;
      if (!*deleted) break;
      st = order.Step(&has);
      if (!st.ok()) {
        RaiseDriver(st);
        return false;
      }
      if (!has) {
        // Every entry from the candidate on belonged to a deleted record.
        Leave(area, false, false);
        return true;
      }
      area.GoTo(order.current_record());
    }
  }
  // The passing over left the work area on a visible record, or on the empty
  // record after the last.
  const bool found = SeekFinds(order.CurrentMatches(search_), area.recno(), area.record_count(),
                               [&] { return VisibleForSeek(hide_deleted, area.Deleted()); });
  Leave(area, found, soft);
  return true;
}

void Operations::Leave(tables::WorkArea& area, bool found, bool soft) {
  if (found) {
    area.set_found(true);
  } else if (!soft) {
    area.GoTo(0);
  }
  // Beginning of file stays true only on the empty record of an empty table.
  if (!(area.recno() > area.record_count() && area.recno() == 1)) area.set_bof(false);
}

void Operations::SetSeekForecast(SeekForecast* forecast) {
  forecast_ = forecast;
  forecast_off_ = false;
  batch_ = options_.seek.first_batch;
  ahead_counts_ = SeekAheadCounts{};
}

bool Operations::Found() {
  tables::WorkArea* area = areas_.current();
  return area != nullptr && area->found();
}

}  // namespace platform::index
